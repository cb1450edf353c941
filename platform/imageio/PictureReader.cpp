// Picture files are read by modules of their own, loaded on the first read: libvorlent_imageio
// reads PNG, JPEG and WebP on their own small libraries, and libvorlent_imageio_vips, on libvips
// and the dozens of libraries it brings, the rest. A process pays for a reader only when it
// reads a picture, and for libvips only when a picture needs it. That matters to the frei0r
// filter, loaded by every ffmpeg run that names it, and to every piece of a farm run.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/imageio/ImageIO.h"

namespace plat {
namespace {

using ReadCommon = int (*)(const char* path, int32_t fitWidth, int32_t fitHeight, CGImageRef* image,
                           const char** whyNot, int32_t* width, int32_t* height);
using ReadAny = CGImageRef (*)(const char* path, const char** whyNot);

// Found beside this library by its full path: a bare name would be searched with the run path of
// whoever calls dlopen, which is the sanitizer runtime when it intercepts the call.
std::string ModulePath(const char* name) {
  static const char anchor = 0;
  Dl_info self{};
  if (dladdr(&anchor, &self) == 0 || !self.dli_fname) return name;
  return (std::filesystem::path(self.dli_fname).parent_path() / name).string();
}

void* Entry(const char* module, const char* name) {
  void* handle = dlopen(ModulePath(module).c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* entry = handle ? dlsym(handle, name) : nullptr;
  if (!entry) std::fprintf(stderr, "vorlent: cannot load the picture reader: %s\n", dlerror());
  return entry;
}

ReadCommon CommonReader() {
  static const auto reader =
      reinterpret_cast<ReadCommon>(Entry("libvorlent_imageio.so", "vorlent_read_common_picture"));
  return reader;
}

ReadAny GeneralReader() {
  static const auto reader = reinterpret_cast<ReadAny>(Entry("libvorlent_imageio_vips.so", "vorlent_read_any_picture"));
  return reader;
}

std::mutex gReadMutex;
std::vector<std::filesystem::path> gRead;
std::map<std::filesystem::path, std::string> gFailed;  // why each file's last read failed
PictureFit gLargestFrame;

std::filesystem::path Full(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full;
}

// The file itself, however its name was spelt ("..", links): the key failures are kept by.
std::filesystem::path Canonical(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  return ec ? Full(path).lexically_normal() : file;
}

void NoteOutcome(const std::filesystem::path& path, const char* whyNot) {
  const std::filesystem::path full = Full(path), file = Canonical(path);
  const std::lock_guard lock(gReadMutex);
  if (whyNot) {
    gFailed[file] = whyNot;
  } else {
    gFailed.erase(file);
    if (std::find(gRead.begin(), gRead.end(), full) == gRead.end()) gRead.push_back(full);
  }
}

}  // namespace

CGImageRef ReadPictureFile(const std::filesystem::path& path, std::string* whyNot, PictureFit fit, PictureFit* size) {
  const char* why = "the picture reader could not be loaded";
  CGImageRef image = nullptr;
  const ReadCommon common = CommonReader();
  int32_t width = 0, height = 0;
  if (!common || common(path.c_str(), fit.width, fit.height, &image, &why, &width, &height) == 0) {
    const ReadAny any = GeneralReader();
    why = "the picture reader could not be loaded";
    image = any ? any(path.c_str(), &why) : nullptr;
    if (image) width = int32_t(CGImageGetWidth(image)), height = int32_t(CGImageGetHeight(image));
  }
  if (size) *size = image ? PictureFit{width, height} : PictureFit{};
  if (!why) why = "";
  if (whyNot) *whyNot = why;
  NoteOutcome(path, image ? nullptr : why);
  return image;
}

std::optional<PictureFit> ReadPictureSize(const std::filesystem::path& path, std::string* whyNot) {
  const char* why = "the picture reader could not be loaded";
  CGImageRef image = nullptr;
  int32_t width = 0, height = 0;
  const ReadCommon common = CommonReader();
  if (common && common(path.c_str(), -1, -1, &image, &why, &width, &height) != 0) {
    if (whyNot) *whyNot = why ? why : "";
    if (width > 0 && height > 0 && (!why || !*why)) return PictureFit{width, height};
    return std::nullopt;
  }
  // The other formats are measured by reading them.
  const ReadAny any = GeneralReader();
  why = "the picture reader could not be loaded";
  image = any ? any(path.c_str(), &why) : nullptr;
  if (whyNot) *whyNot = why ? why : "";
  if (!image) return std::nullopt;
  const PictureFit size{int32_t(CGImageGetWidth(image)), int32_t(CGImageGetHeight(image))};
  CGImageRelease(image);
  return size;
}

std::optional<std::string> PictureReadFailure(const std::filesystem::path& path) {
  const std::filesystem::path file = Canonical(path);
  const std::lock_guard lock(gReadMutex);
  const auto it = gFailed.find(file);
  return it == gFailed.end() ? std::nullopt : std::optional(it->second);
}

void SetLargestFrame(PictureFit frame) {
  const std::lock_guard lock(gReadMutex);
  gLargestFrame = frame;
}

PictureFit LargestFrame() {
  const std::lock_guard lock(gReadMutex);
  return gLargestFrame;
}

std::vector<std::filesystem::path> PicturesRead() {
  const std::lock_guard lock(gReadMutex);
  return gRead;
}

}  // namespace plat
