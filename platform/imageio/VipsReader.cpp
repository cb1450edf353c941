// The general picture-file reader on libvips, built as a module of its own that the platform
// loads for the first picture the reader of common files leaves to it (see PictureReader.cpp).
#include "platform/imageio/ImageIO.h"

#include <vips/vips.h>

#include <mutex>
#include <vector>

#include "platform/gfx/PixelRows.h"

namespace plat {
namespace {

// Only the loaders of common picture formats run: the others (other libraries' general
// readers, scientific and document formats) are not meant for files from anywhere.
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadPng", "VipsForeignLoadJpeg",  "VipsForeignLoadWebp", "VipsForeignLoadTiff",
    "VipsForeignLoadGif", "VipsForeignLoadNsgif", "VipsForeignLoadHeif", "VipsForeignLoadSvg",
};

// The libraries' own warnings would reach the terminal raw (hundreds of lines for one damaged
// file); a failed read is said once, by the caller, with the file's name.
void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool StartVips() {
  static const bool started = [] {
    if (VIPS_INIT("vorlent") != 0) return false;
    // Files are read once and kept as images; the operation cache would only hold memory.
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
    const auto levels =
        GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
      g_log_set_handler(domain, levels, Quiet, nullptr);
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

bool SizeAllowed(VipsImage* image) {
  const int32_t w = vips_image_get_width(image), h = vips_image_get_height(image);
  return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide && int64_t(w) * h <= kMaxPicturePixels;
}

}  // namespace

// `why` is set to a constant text saying why no image came back.
CGImageRef ReadWithVips(const std::filesystem::path& path, const char*& why) {
  why = "the picture reader could not start";
  if (!StartVips()) return nullptr;
  std::error_code ec;
  why = "it is missing or not a file";
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  // Opening reads the header only; pixels come when they are asked for. The file is opened as
  // a source, so that its name is only a name: never split into a file and loader options
  // ("a.png[page=2]"), and the loader is chosen by the file's contents. A damaged or cut-short
  // file fails instead of giving part of a picture.
  VipsSource* source = vips_source_new_from_file(path.c_str());
  ImagePtr image(source ? vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                     VIPS_FAIL_ON_ERROR, nullptr)
                        : nullptr);
  if (source) g_object_unref(source);
  vips_error_clear();
  why = "it is not a picture in a format read here (PNG, JPEG, WebP, TIFF, GIF, HEIF, AVIF, SVG)";
  if (!image) return nullptr;
  why = "it is too large (over 32767 pixels a side or 100 million pixels)";
  if (!SizeAllowed(image.get())) return nullptr;

  why = "it is damaged or cut short";
  image = Apply(image, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (image && !vips_image_hasalpha(image.get()))
    image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_addalpha(in, out, nullptr); });
  if (image && vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
    image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  if (image && vips_image_get_bands(image.get()) > 4)
    image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); });
  // Cameras and phones store a picture as the sensor read it and say how to turn it upright;
  // the turn needs the whole picture at hand, so a turned picture is decoded into memory first.
  if (image && vips_image_get_orientation(image.get()) > 1) {
    image = Apply(image, [](VipsImage* in, VipsImage** out) {
      *out = vips_image_copy_memory(in);
      return *out ? 0 : -1;
    });
    if (image) image = Apply(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
  }
  if (!image || vips_image_get_bands(image.get()) != 4) {
    vips_error_clear();
    return nullptr;
  }
  const int32_t w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());

  std::size_t size = 0;
  void* rgba = vips_image_write_to_memory(image.get(), &size);
  vips_error_clear();
  if (!rgba || size != std::size_t(w) * std::size_t(h) * 4) {
    g_free(rgba);
    return nullptr;
  }
  auto* p = static_cast<uint8_t*>(rgba);
  PremultiplyRow(p, p, size / 4);
  CGImageRef result = CGImageCreateWithARGB(w, h, p, std::ptrdiff_t(w) * 4);
  g_free(rgba);
  why = result ? "" : "there is not enough memory for it";
  return result;
}

}  // namespace plat

extern "C" __attribute__((visibility("default"))) plat::CGImageRef vorlent_read_any_picture(const char* path,
                                                                                            const char** whyNot) {
  const char* why = nullptr;
  plat::CGImageRef image = plat::ReadWithVips(path, why);
  if (whyNot) *whyNot = why;
  return image;
}
