// Picture files as images. The caller owns an image returned here; nil means no picture.
#pragma once

#include <filesystem>

#include "platform/files/Files.h"
#include "platform/image/Image.h"
#include "platform/imageio/ImageIO.h"
#include "platform/text/Str255.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/engine/PluginDefines.h"

namespace tamrik {

constexpr int16_t cMaxFilesInList = 4;

// The files chosen, from 1; count may exceed cMaxFilesInList, of which only the first are kept.
struct FileList {
  int16_t count = 0;
  OneBased<plat::FSSpec, cMaxFilesInList> spec{};
};

// Asks for one file with the open-file chooser, inMessage as its title. Linux files carry no
// type or creator codes, so every file is offered whatever inType and inCreator say, and one
// file is chosen whatever inAllowMultiple says. False on a cancel, with outFile left alone.
bool EasyNavGetFile(const plat::Str255& inMessage, plat::OSType inType, plat::OSType inCreator, bool inAllowMultiple,
                    plat::FSSpec& outFile);
// The list's files as FSSpecs; 0, or the status of the first item that could not be read.
int16_t AEDescListToFileList(const plat::AEDescList& inList, FileList& outFileList);

// The first image of the file, whatever its format; nil for a missing file or one that is no
// picture. A picture far larger than `fit` is reduced to cover it (see plat::ReadPictureFile).
plat::CGImageRef GetCGImageFromFSSUsingCG(const plat::FSSpec& theFSS, plat::PictureFit fit = {});
plat::CGImageRef GetCGImageFromFSRefUsingCG(const plat::FSRef& theFSRef, plat::PictureFit fit = {});
plat::CGImageRef GetCGImageFromURLUsingCG(const std::filesystem::path& theURL, plat::PictureFit fit = {});

}  // namespace tamrik
