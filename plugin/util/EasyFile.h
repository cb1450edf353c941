// Picture files as images. The caller owns an image returned here; nil means no picture.
#pragma once

#include <filesystem>

#include "platform/files/Files.h"
#include "platform/image/Image.h"

namespace tamrik {

plat::CGImageRef GetCGImageFromFSSUsingCG(const plat::FSSpec& theFSS);
plat::CGImageRef GetCGImageFromFSRefUsingCG(const plat::FSRef& theFSRef);
// The first image of the file, whatever its format; nil for a missing file or one that is no picture.
plat::CGImageRef GetCGImageFromURLUsingCG(const std::filesystem::path& theURL);

}  // namespace tamrik
