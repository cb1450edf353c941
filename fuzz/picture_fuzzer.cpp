// Any bytes given as a picture file to the reader of PNG, JPEG and WebP: it leaves the file to
// the general reader, or refuses it with a reason, or gives a picture within the size limits
// whose size is the one measuring the file gives; a reduced read still covers its fit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/image/Image.h"
#include "platform/imageio/ImageIO.h"

extern "C" int vorlent_read_common_picture(const char* path, int32_t fitWidth, int32_t fitHeight,
                                           plat::CGImageRef* image, const char** whyNot, int32_t* width,
                                           int32_t* height);

namespace {

constexpr int64_t kMaxDecodedPixels = int64_t(4) << 20;

// The reader takes a file name: each input is written to one file in memory.
const std::string& InputPath() {
  static const std::string path = [] {
    const int fd = memfd_create("picture", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

struct Read {
  int handled = 0;
  plat::CGImageRef image = nullptr;
  const char* why = nullptr;
  int32_t width = 0, height = 0;
};

Read ReadAt(int32_t fitWidth, int32_t fitHeight) {
  Read r;
  r.handled =
      vorlent_read_common_picture(InputPath().c_str(), fitWidth, fitHeight, &r.image, &r.why, &r.width, &r.height);
  if (r.handled && !r.why) std::abort();  // a refusal always says why
  return r;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = std::stoi(InputPath().substr(InputPath().rfind('/') + 1));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();

  const Read measured = ReadAt(-1, -1);
  Check(!measured.image);
  const bool sized = measured.handled && *measured.why == 0;
  if (sized)
    Check(measured.width >= 1 && measured.height >= 1 && measured.width <= plat::kMaxPictureSide &&
          measured.height <= plat::kMaxPictureSide &&
          int64_t(measured.width) * measured.height <= plat::kMaxPicturePixels);

  // Decoding is linear in a picture's pixels, and a few hundred bytes may claim the largest
  // allowed (an arithmetic-coded JPEG, a lossless WebP of one colour), which the sanitizers
  // decode slower than the timeout: larger pictures are only measured, and the time goes to
  // what parses the file.
  if (sized && int64_t(measured.width) * measured.height > kMaxDecodedPixels) return 0;
  const Read whole = ReadAt(0, 0);
  Check(whole.handled == measured.handled);
  if (whole.image) {
    Check(sized && *whole.why == 0);
    Check(int32_t(plat::CGImageGetWidth(whole.image)) == measured.width &&
          int32_t(plat::CGImageGetHeight(whole.image)) == measured.height);
    Check(whole.width == measured.width && whole.height == measured.height);
    plat::CGImageRelease(whole.image);

    // Reduced by a whole factor, never below the fit nor above its own size.
    const int32_t fitWidth = 5, fitHeight = 3;
    const Read reduced = ReadAt(fitWidth, fitHeight);
    Check(reduced.image != nullptr);
    const auto w = int32_t(plat::CGImageGetWidth(reduced.image)), h = int32_t(plat::CGImageGetHeight(reduced.image));
    Check(w <= measured.width && h <= measured.height);
    Check(w >= std::min(fitWidth, measured.width) && h >= std::min(fitHeight, measured.height));
    plat::CGImageRelease(reduced.image);
  }
  return 0;
}
