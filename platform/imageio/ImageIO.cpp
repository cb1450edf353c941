// The picture-file reader on libvips, built as a module of its own that the platform loads when
// it reads its first picture (see PictureReader.cpp).
#include "platform/imageio/ImageIO.h"

#include <vips/vips.h>

#include <mutex>
#include <vector>

#include "platform/gfx/PixelRows.h"

namespace plat {
namespace {

bool StartVips() {
  static const bool started = [] {
    if (VIPS_INIT("vorlent") != 0) return false;
    // Files are read once and kept as images; the operation cache would only hold memory.
    vips_cache_set_max(0);
    return true;
  }();
  return started;
}

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// Runs a vips operation that makes one new image from `in`; nil when it fails.
template <class Op>
ImagePtr Apply(const ImagePtr& in, Op op) {
  VipsImage* out = nullptr;
  if (op(in.get(), &out) != 0) return nullptr;
  return ImagePtr(out);
}

}  // namespace

CGImageRef ReadWithVips(const std::filesystem::path& path) {
  if (!StartVips()) return nullptr;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  // Opening reads the header only; pixels come when they are asked for. The file is opened as
  // a source, so that its name is only a name: never split into a file and loader options
  // ("a.png[page=2]"), and the loader is chosen by the file's contents.
  VipsSource* source = vips_source_new_from_file(path.c_str());
  ImagePtr image(source ? vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr) : nullptr);
  if (source) g_object_unref(source);
  if (!image) {
    vips_error_clear();
    return nullptr;
  }
  const int32_t w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
  if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide || int64_t(w) * h > kMaxPicturePixels)
    return nullptr;

  image = Apply(image, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (image && !vips_image_hasalpha(image.get()))
    image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_addalpha(in, out, nullptr); });
  if (image && vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
    image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  if (image && vips_image_get_bands(image.get()) > 4)
    image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); });
  if (!image || vips_image_get_bands(image.get()) != 4) {
    vips_error_clear();
    return nullptr;
  }

  std::size_t size = 0;
  void* rgba = vips_image_write_to_memory(image.get(), &size);
  if (!rgba || size != std::size_t(w) * std::size_t(h) * 4) {
    g_free(rgba);
    vips_error_clear();
    return nullptr;
  }
  auto* p = static_cast<uint8_t*>(rgba);
  PremultiplyRow(p, p, size / 4);
  CGImageRef result = CGImageCreateWithARGB(w, h, p, std::ptrdiff_t(w) * 4);
  g_free(rgba);
  return result;
}

}  // namespace plat

extern "C" __attribute__((visibility("default"))) plat::CGImageRef vorlent_read_picture_file(const char* path) {
  return plat::ReadWithVips(path);
}
