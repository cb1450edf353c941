#include "plugin/util/EasyFile.h"

#include "platform/imageio/ImageIO.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

plat::CGImageRef GetCGImageFromFSSUsingCG(const plat::FSSpec& theFSS) {
  return GetCGImageFromFSRefUsingCG(FSSpec2FSRef(theFSS));
}

plat::CGImageRef GetCGImageFromFSRefUsingCG(const plat::FSRef& theFSRef) {
  const auto path = plat::FSRefPath(theFSRef);
  return path ? GetCGImageFromURLUsingCG(*path) : nullptr;
}

plat::CGImageRef GetCGImageFromURLUsingCG(const std::filesystem::path& theURL) { return plat::ReadPictureFile(theURL); }

}  // namespace tamrik
