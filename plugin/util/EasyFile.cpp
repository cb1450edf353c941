/*
 * Turns a chosen or referenced file into something the plug-in can use. The chooser's reply passes
 * through a FileList, whose first entry becomes the answer. The image readers form a chain, FSSpec
 * to FSRef to path, and only the last of them reads the file.
 */
#include "plugin/util/EasyFile.h"

#include "platform/imageio/ImageIO.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

bool EasyNavGetFile(const plat::Str255& inMessage, plat::OSType, plat::OSType, bool, plat::FSSpec& outFile) {
  plat::NavReplyRecord theReply;
  if (plat::NavChooseFile(MakeCFString(inMessage), &theReply) != plat::noErr) return false;
  FileList theList;
  // The status is not needed here: a failure on item 1 leaves count at 0, which gives false below.
  AEDescListToFileList(theReply.selection, theList);
  const bool result = theReply.validRecord && theList.count >= 1;
  if (result) outFile = theList.spec[1];
  return result;
}

int16_t AEDescListToFileList(const plat::AEDescList& inList, FileList& outFileList) {
  outFileList.count = 0;
  int32_t items = 0;
  if (const plat::OSErr err = plat::AECountItems(&inList, &items); err != plat::noErr) return err;
  for (int32_t i = 1; i <= items; ++i) {
    plat::FSSpec theSpec{};
    if (const plat::OSErr err = plat::AEGetNthPtr(&inList, i, plat::typeFSS, &theSpec, sizeof theSpec, nullptr);
        err != plat::noErr)
      return err;
    // With six items only four are stored, yet count ends at 6, so a reader of spec must stop at
    // cMaxFilesInList.
    if (i <= cMaxFilesInList) outFileList.spec[std::size_t(i)] = theSpec;
    outFileList.count = int16_t(i);
  }
  return plat::noErr;
}

plat::CGImageRef GetCGImageFromFSSUsingCG(const plat::FSSpec& theFSS, plat::PictureFit fit) {
  return GetCGImageFromFSRefUsingCG(FSSpec2FSRef(theFSS), fit);
}

plat::CGImageRef GetCGImageFromFSRefUsingCG(const plat::FSRef& theFSRef, plat::PictureFit fit) {
  const auto path = plat::FSRefPath(theFSRef);
  return path ? GetCGImageFromURLUsingCG(*path, fit) : nullptr;
}

plat::CGImageRef GetCGImageFromURLUsingCG(const std::filesystem::path& theURL, plat::PictureFit fit) {
  return plat::ReadPictureFile(theURL, nullptr, fit);
}

}  // namespace tamrik
