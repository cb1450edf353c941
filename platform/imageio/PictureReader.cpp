// Picture files are read by a module of their own (libvorlent_imageio, on libvips), loaded on
// the first read: libvips and the dozens of libraries it brings cost a process nothing until it
// reads a picture. That matters to the frei0r filter, loaded by every ffmpeg run that names it.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/imageio/ImageIO.h"

namespace plat {
namespace {

using ReadPicture = CGImageRef (*)(const char* path, const char** whyNot);

// Found beside this library by its full path: a bare name would be searched with the run path of
// whoever calls dlopen, which is the sanitizer runtime when it intercepts the call.
std::string ModulePath() {
  static const char anchor = 0;
  Dl_info self{};
  if (dladdr(&anchor, &self) == 0 || !self.dli_fname) return "libvorlent_imageio.so";
  return (std::filesystem::path(self.dli_fname).parent_path() / "libvorlent_imageio.so").string();
}

ReadPicture Reader() {
  static const ReadPicture reader = []() -> ReadPicture {
    void* module = dlopen(ModulePath().c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* entry = module ? dlsym(module, "vorlent_read_picture_file") : nullptr;
    if (!entry) std::fprintf(stderr, "vorlent: cannot load the picture reader: %s\n", dlerror());
    return reinterpret_cast<ReadPicture>(entry);
  }();
  return reader;
}

}  // namespace

CGImageRef ReadPictureFile(const std::filesystem::path& path, std::string* whyNot) {
  const ReadPicture read = Reader();
  const char* why = "the picture reader could not be loaded";
  CGImageRef image = read ? read(path.c_str(), &why) : nullptr;
  if (whyNot) *whyNot = why ? why : "";
  return image;
}

}  // namespace plat
