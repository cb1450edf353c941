// The reader of the commonest picture files, PNG, JPEG and WebP, each on its own small library,
// built as a module the platform loads on the first picture it reads (see PictureReader.cpp).
// Other formats, animated WebP and CMYK JPEG (which needs a colour profile to come out as the
// general reader gives it) are left to the general reader on libvips.
//
// Pixels come out as the general reader gives them: 16-bit samples keep their high byte, grey
// is copied to red, green and blue, a picture without alpha gets 255, colour profiles are not
// applied, and the EXIF orientation turns camera pictures upright.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

// After <cstdio>: the JPEG library's header uses FILE and size_t without including them.
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "platform/gfx/Gfx.h"
#include "platform/gfx/PixelRows.h"
#include "platform/image/Image.h"
#include "platform/imageio/ImageIO.h"

namespace plat {
namespace {

constexpr const char* kTooLarge = "it is too large (over 32767 pixels a side or 100 million pixels)";
constexpr const char* kDamaged = "it is damaged or cut short";
constexpr const char* kNoMemory = "there is not enough memory for it";
// Progressive JPEGs may hold any number of scans, each a pass over the whole picture: a small
// file of many scans would keep a process busy for minutes.
constexpr int kMaxJpegScans = 1000;
constexpr long kMaxWebpFile = long(512) << 20;
// What a measuring read gives in place of a picture: the size was found.
constexpr const char* kMeasured = "measured";

bool SizeAllowed(uint32_t w, uint32_t h) {
  return w >= 1 && h >= 1 && w <= uint32_t(kMaxPictureSide) && h <= uint32_t(kMaxPictureSide) &&
         int64_t(w) * h <= kMaxPicturePixels;
}

enum class Kind { kOther, kPng, kJpeg, kWebp };

Kind Sniff(const uint8_t* head, std::size_t n) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(head, png, 8) == 0) return Kind::kPng;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Kind::kJpeg;
  if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return Kind::kWebp;
  return Kind::kOther;
}

// The EXIF orientation (1 to 8, 1 when absent or not understood) from a TIFF block as EXIF
// stores it: byte order, IFD0, the Orientation entry.
int OrientationFromTiff(const uint8_t* t, std::size_t n) {
  if (n < 8) return 1;
  const bool big = t[0] == 'M' && t[1] == 'M';
  if (!big && !(t[0] == 'I' && t[1] == 'I')) return 1;
  auto u16 = [&](std::size_t at) { return big ? uint32_t(t[at] << 8 | t[at + 1]) : uint32_t(t[at + 1] << 8 | t[at]); };
  auto u32 = [&](std::size_t at) { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
  const std::size_t ifd = u32(4);
  if (ifd > n - 2) return 1;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    if (e > n - 12) break;
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      const uint32_t v = u16(e + 8);
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

// An EXIF block as JPEG's APP1 holds it, after its "Exif\0\0" signature.
int OrientationFromExif(const uint8_t* p, std::size_t n) {
  if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) return OrientationFromTiff(p + 6, n - 6);
  return OrientationFromTiff(p, n);
}

// What a read asks for, and the size of the picture it found (upright, before any reduction).
struct Request {
  PictureFit fit;
  bool measureOnly = false;  // stop once the size is known, decoding nothing
  int32_t width = 0, height = 0;
  void Found(uint32_t w, uint32_t h, int orientation) {
    width = int32_t(orientation >= 5 ? h : w), height = int32_t(orientation >= 5 ? w : h);
  }
};

// How many times a stored picture of w x h can be reduced, by a whole factor, and still cover
// `fit` (upright) in both directions: 1 when it cannot or need not.
int32_t ShrinkFor(uint32_t w, uint32_t h, int orientation, PictureFit fit) {
  if (fit.width < 1 || fit.height < 1) return 1;
  if (orientation >= 5) std::swap(w, h);
  const uint32_t k = std::min(w / uint32_t(fit.width), h / uint32_t(fit.height));
  // Sums of 255 over k x k pixels stay within 32 bits.
  return int32_t(std::clamp(k, 1u, 4096u));
}

// The picture being built: straight R, G, B, A rows in stored order go in, premultiplied,
// averaged over `shrink` x `shrink` blocks when the picture is reduced, and placed where the
// orientation turns them, straight into the image's own pixels.
class Canvas {
 public:
  ~Canvas() {
    if (world_) DisposeGWorld(world_);
  }

  // False when memory is short.
  bool Start(int32_t storedWidth, int32_t storedHeight, int orientation, int32_t shrink = 1) {
    inWidth_ = storedWidth, inHeight_ = storedHeight, shrink_ = shrink, orientation_ = orientation;
    sw_ = (storedWidth + shrink - 1) / shrink, sh_ = (storedHeight + shrink - 1) / shrink;
    const bool swaps = orientation >= 5;
    const int32_t w = swaps ? sh_ : sw_, h = swaps ? sw_ : sh_;
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    if (NewGWorld(&world_, 32, &bounds, nullptr, nullptr, noClearPixels) != noErr) return false;
    PixMapHandle pm = GetGWorldPixMap(world_);
    base_ = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
    rowBytes_ = GetPixRowBytes(pm);
    if (shrink_ > 1) {
      sums_.assign(std::size_t(sw_) * 4, 0);
      reduced_.resize(std::size_t(sw_) * 4);
    }
    return true;
  }

  // Row y of the stored picture, straight R, G, B, A; the row may be overwritten.
  void Put(int32_t y, uint8_t* rgba) {
    if (orientation_ == 1 && shrink_ == 1) {
      PremultiplyRow(rgba, base_ + std::ptrdiff_t(y) * rowBytes_, std::size_t(sw_));
      return;
    }
    PremultiplyRow(rgba, rgba, std::size_t(inWidth_));
    if (shrink_ == 1) {
      Place(y, rgba);
      return;
    }
    for (int32_t x = 0; x < inWidth_; ++x)
      for (int c = 0; c < 4; ++c)
        sums_[std::size_t(x / shrink_) * 4 + std::size_t(c)] += rgba[std::size_t(x) * 4 + std::size_t(c)];
    if ((y + 1) % shrink_ != 0 && y + 1 != inHeight_) return;
    const uint32_t rows = uint32_t(y % shrink_ + 1);
    for (int32_t x = 0; x < sw_; ++x) {
      const uint32_t n = rows * uint32_t(std::min(shrink_, inWidth_ - x * shrink_));
      for (int c = 0; c < 4; ++c) {
        uint32_t& sum = sums_[std::size_t(x) * 4 + std::size_t(c)];
        reduced_[std::size_t(x) * 4 + std::size_t(c)] = uint8_t((sum + n / 2) / n);
        sum = 0;
      }
    }
    Place(y / shrink_, reduced_.data());
  }

  CGImageRef Finish() {
    CGImageRef image = CGImageCreateFromGWorld(world_);
    if (image) world_ = nullptr;
    return image;
  }

 private:
  // Row y of the (reduced) stored picture, premultiplied, to where the orientation puts it.
  void Place(int32_t y, const uint8_t* argb) {
    const auto* src = reinterpret_cast<const uint32_t*>(argb);
    // Stored pixel (x, y) goes to output (ox, oy) + x * (dx, dy).
    int32_t ox = 0, oy = 0, dx = 0, dy = 0;
    switch (orientation_) {
      case 1:  // upright as stored
        ox = 0, oy = y, dx = 1;
        break;
      case 2:  // mirrored left to right
        ox = sw_ - 1, oy = y, dx = -1;
        break;
      case 3:  // upside down
        ox = sw_ - 1, oy = sh_ - 1 - y, dx = -1;
        break;
      case 4:  // mirrored top to bottom
        ox = 0, oy = sh_ - 1 - y, dx = 1;
        break;
      case 5:  // transposed
        ox = y, oy = 0, dy = 1;
        break;
      case 6:  // a quarter turn clockwise
        ox = sh_ - 1 - y, oy = 0, dy = 1;
        break;
      case 7:  // transposed the other way
        ox = sh_ - 1 - y, oy = sw_ - 1, dy = -1;
        break;
      default:  // 8: a quarter turn counter-clockwise
        ox = y, oy = sw_ - 1, dy = -1;
        break;
    }
    if (dy == 0) {
      auto* row = reinterpret_cast<uint32_t*>(base_ + std::ptrdiff_t(oy) * rowBytes_);
      if (dx == 1) {
        std::memcpy(row, src, std::size_t(sw_) * 4);
      } else {
        for (int32_t x = 0; x < sw_; ++x) row[sw_ - 1 - x] = src[x];
      }
      return;
    }
    uint8_t* at = base_ + std::ptrdiff_t(oy) * rowBytes_ + std::ptrdiff_t(ox) * 4;
    const std::ptrdiff_t step = dy * std::ptrdiff_t(rowBytes_);
    for (int32_t x = 0; x < sw_; ++x, at += step) std::memcpy(at, &src[x], 4);
  }

  GWorldPtr world_ = nullptr;
  uint8_t* base_ = nullptr;
  int32_t rowBytes_ = 0;
  int32_t inWidth_ = 0, inHeight_ = 0, shrink_ = 1, sw_ = 0, sh_ = 0;
  int orientation_ = 1;
  std::vector<uint32_t> sums_;
  std::vector<uint8_t> reduced_;
};

// Decoded samples of one row (1 to 4 channels, 8 or 16 bits, big-endian) to straight R, G, B, A.
void ToRgba(const uint8_t* in, int channels, bool sixteen, int32_t width, uint8_t* out) {
  const int step = sixteen ? 2 : 1;  // the high byte of a 16-bit sample comes first
  for (int32_t x = 0; x < width; ++x, out += 4) {
    const uint8_t* s = in + std::ptrdiff_t(x) * channels * step;
    switch (channels) {
      case 1:
        out[0] = out[1] = out[2] = s[0], out[3] = 255;
        break;
      case 2:
        out[0] = out[1] = out[2] = s[0], out[3] = s[step];
        break;
      case 3:
        out[0] = s[0], out[1] = s[step], out[2] = s[2 * step], out[3] = 255;
        break;
      default:
        out[0] = s[0], out[1] = s[step], out[2] = s[2 * step], out[3] = s[3 * step];
        break;
    }
  }
}

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// --- PNG ---

struct PngState {
  jmp_buf jump;
};

void PngError(png_structp png, png_const_charp) { longjmp(static_cast<PngState*>(png_get_error_ptr(png))->jump, 1); }
void PngWarning(png_structp, png_const_charp) {}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Everything that lives across the error jump is made before it and owned outside it.
struct PngJob {
  PngRead read;
  PngState state;
  Canvas canvas;
  std::vector<uint8_t> samples, rgba;
  std::vector<png_bytep> rows;
};

CGImageRef ReadPng(std::FILE* file, Request& request, const char*& why) {
  auto job = std::make_unique<PngJob>();
  PngJob& j = *job;
  why = kDamaged;
  j.read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j.state, PngError, PngWarning);
  if (!j.read.png) return nullptr;
  j.read.info = png_create_info_struct(j.read.png);
  if (!j.read.info) return nullptr;
  png_structp png = j.read.png;
  png_infop info = j.read.info;
  if (setjmp(j.state.jump)) return nullptr;
  png_init_io(png, file);
  png_set_user_limits(png, uint32_t(kMaxPictureSide), uint32_t(kMaxPictureSide));
  // Text and profile chunks are inflated into memory; a few megabytes is more than any holds.
  png_set_chunk_malloc_max(png, 8u << 20);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!SizeAllowed(w, h)) {
    why = kTooLarge;
    return nullptr;
  }
  png_set_expand(png);  // palette to R, G, B; low bit depths to 8; transparency to alpha
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const bool sixteen = png_get_bit_depth(png, info) == 16;
  int orientation = 1;
#ifdef PNG_eXIf_SUPPORTED
  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif) orientation = OrientationFromExif(exif, exifSize);
#endif
  const std::size_t rowSize = png_get_rowbytes(png, info);
  request.Found(w, h, orientation);
  if (request.measureOnly) {
    why = kMeasured;
    return nullptr;
  }
  if (!j.canvas.Start(int32_t(w), int32_t(h), orientation, ShrinkFor(w, h, orientation, request.fit))) {
    why = kNoMemory;
    return nullptr;
  }
  j.rgba.resize(std::size_t(w) * 4);
  if (passes > 1) {
    // Interlaced rows are filled in over seven passes: the whole picture is needed at hand.
    j.samples.resize(rowSize * h);
    j.rows.resize(h);
    for (uint32_t y = 0; y < h; ++y) j.rows[y] = j.samples.data() + rowSize * y;
    png_read_image(png, j.rows.data());
    for (uint32_t y = 0; y < h; ++y) {
      ToRgba(j.rows[y], channels, sixteen, int32_t(w), j.rgba.data());
      j.canvas.Put(int32_t(y), j.rgba.data());
    }
  } else {
    j.samples.resize(rowSize);
    for (uint32_t y = 0; y < h; ++y) {
      png_read_row(png, j.samples.data(), nullptr);
      ToRgba(j.samples.data(), channels, sixteen, int32_t(w), j.rgba.data());
      j.canvas.Put(int32_t(y), j.rgba.data());
    }
  }
  png_read_end(png, nullptr);
  why = kNoMemory;
  CGImageRef image = j.canvas.Finish();
  if (image) why = "";
  return image;
}

// --- JPEG ---

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// A warning (data cut short, corrupt data skipped) fails the read: a damaged file gives no
// picture rather than part of one.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegExit(cinfo);
}

void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) JpegExit(cinfo);
  }
}

struct JpegJob {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  jpeg_progress_mgr progress{};
  bool created = false;
  Canvas canvas;
  std::vector<uint8_t> samples, rgba;
  ~JpegJob() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

int JpegOrientation(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return OrientationFromExif(m->data, m->data_length);
  return 1;
}

// Nil with `why` empty: not for this reader (CMYK).
CGImageRef ReadJpeg(std::FILE* file, Request& request, const char*& why) {
  auto job = std::make_unique<JpegJob>();
  JpegJob& j = *job;
  why = kDamaged;
  j_decompress_ptr cinfo = &j.cinfo;
  cinfo->err = jpeg_std_error(&j.err.mgr);
  j.err.mgr.error_exit = JpegExit;
  j.err.mgr.emit_message = JpegMessage;
  if (setjmp(j.err.jump)) return nullptr;
  jpeg_create_decompress(cinfo);
  j.created = true;
  j.progress.progress_monitor = JpegProgress;
  cinfo->progress = &j.progress;
  jpeg_stdio_src(cinfo, file);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  if (!SizeAllowed(cinfo->image_width, cinfo->image_height)) {
    why = kTooLarge;
    return nullptr;
  }
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
    why = "";
    return nullptr;
  }
  cinfo->out_color_space = cinfo->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // A reduced picture is decoded at 1/2, 1/4 or 1/8 of its size straight from its DCT blocks
  // where the factor allows, and averaged on from there (row by row: a large photograph never
  // exists at full size in memory).
  const int orientation = JpegOrientation(cinfo);
  request.Found(cinfo->image_width, cinfo->image_height, orientation);
  if (request.measureOnly) {
    why = kMeasured;
    return nullptr;
  }
  const int32_t shrink = ShrinkFor(cinfo->image_width, cinfo->image_height, orientation, request.fit);
  cinfo->scale_num = 1;
  cinfo->scale_denom = shrink % 8 == 0 ? 8 : shrink % 4 == 0 ? 4 : shrink % 2 == 0 ? 2 : 1;
  jpeg_start_decompress(cinfo);
  const int32_t w = int32_t(cinfo->output_width), h = int32_t(cinfo->output_height);
  const int channels = cinfo->output_components;
  if (!j.canvas.Start(w, h, orientation, shrink / int32_t(cinfo->scale_denom))) {
    why = kNoMemory;
    return nullptr;
  }
  j.samples.resize(std::size_t(w) * std::size_t(channels));
  j.rgba.resize(std::size_t(w) * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    const int32_t y = int32_t(cinfo->output_scanline);
    JSAMPROW row = j.samples.data();
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return nullptr;
    ToRgba(j.samples.data(), channels, false, w, j.rgba.data());
    j.canvas.Put(y, j.rgba.data());
  }
  jpeg_finish_decompress(cinfo);
  why = kNoMemory;
  CGImageRef image = j.canvas.Finish();
  if (image) why = "";
  return image;
}

// --- WebP ---

// The EXIF chunk of an extended WebP file, if any.
int WebpOrientation(const std::vector<uint8_t>& data) {
  for (std::size_t at = 12; at + 8 <= data.size();) {
    const uint8_t* c = data.data() + at;
    const std::size_t size =
        std::size_t(c[4]) | std::size_t(c[5]) << 8 | std::size_t(c[6]) << 16 | std::size_t(c[7]) << 24;
    if (size > data.size() - at - 8) break;
    if (std::memcmp(c, "EXIF", 4) == 0) return OrientationFromExif(c + 8, size);
    at += 8 + size + (size & 1);
  }
  return 1;
}

// Nil with `why` empty: not for this reader (animated).
CGImageRef ReadWebp(std::FILE* file, Request& request, const char*& why) {
  why = kDamaged;
  std::vector<uint8_t> data;
  if (std::fseek(file, 0, SEEK_END) != 0) return nullptr;
  const long size = std::ftell(file);
  if (size <= 0 || std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
  // WebP is decoded from memory: a file far beyond what the largest allowed picture compresses
  // to is refused before it is read in.
  if (size > kMaxWebpFile) {
    why = "it is too large (a WebP file over 512 MB)";
    return nullptr;
  }
  data.resize(std::size_t(size));
  if (std::fread(data.data(), 1, data.size(), file) != data.size()) return nullptr;

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return nullptr;
  if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) return nullptr;
  if (config.input.has_animation) {
    why = "";
    return nullptr;
  }
  const int w = config.input.width, h = config.input.height;
  if (!SizeAllowed(uint32_t(w), uint32_t(h))) {
    why = kTooLarge;
    return nullptr;
  }
  const int orientation = WebpOrientation(data);
  request.Found(uint32_t(w), uint32_t(h), orientation);
  if (request.measureOnly) {
    why = kMeasured;
    return nullptr;
  }
  std::vector<uint8_t> rgba;
  if (config.input.has_alpha) {
    config.output.colorspace = MODE_RGBA;
  } else {
    config.output.colorspace = MODE_RGB;
  }
  const int channels = config.input.has_alpha ? 4 : 3;
  rgba.resize(std::size_t(w) * std::size_t(h) * std::size_t(channels));
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.data();
  config.output.u.RGBA.stride = w * channels;
  config.output.u.RGBA.size = rgba.size();
  if (WebPDecode(data.data(), data.size(), &config) != VP8_STATUS_OK) return nullptr;
  data.clear();
  data.shrink_to_fit();

  // The library's own scaling averages colour without weighting it by alpha, so transparent
  // pixels' colour would bleed into the edges: the picture is decoded whole and reduced here.
  Canvas canvas;
  if (!canvas.Start(w, h, orientation, ShrinkFor(uint32_t(w), uint32_t(h), orientation, request.fit))) {
    why = kNoMemory;
    return nullptr;
  }
  std::vector<uint8_t> row(std::size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    ToRgba(rgba.data() + std::size_t(y) * std::size_t(w) * std::size_t(channels), channels, false, w, row.data());
    canvas.Put(y, row.data());
  }
  why = kNoMemory;
  CGImageRef image = canvas.Finish();
  if (image) why = "";
  return image;
}

}  // namespace
}  // namespace plat

// 0: not a file for this reader, to be read by the general one. 1: read, or refused (`*image`
// nil and `*whyNot` saying why). A picture more than twice the fit in both directions is
// reduced (see ReadPictureFile); a fit of 0 keeps every picture's size. `*width` and `*height`
// get the picture's own size, upright, before it was reduced. A fit of -1 x -1 only measures:
// the header is read, no pixel decoded, and 1 with `*image` nil and `*whyNot` empty says it was.
extern "C" __attribute__((visibility("default"))) int vorlent_read_common_picture(const char* path, int32_t fitWidth,
                                                                                  int32_t fitHeight,
                                                                                  plat::CGImageRef* image,
                                                                                  const char** whyNot, int32_t* width,
                                                                                  int32_t* height) {
  using namespace plat;
  *image = nullptr;
  *whyNot = "it is missing or not a file";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 1;
  File file{std::fopen(path, "rb")};
  if (!file.f) return 1;
  uint8_t head[16];
  const std::size_t n = std::fread(head, 1, sizeof head, file.f);
  const Kind kind = Sniff(head, n);
  if (kind == Kind::kOther || std::fseek(file.f, 0, SEEK_SET) != 0) return 0;
  const char* why = "";
  Request request{{fitWidth, fitHeight}, fitWidth < 0};
  CGImageRef read = kind == Kind::kPng    ? ReadPng(file.f, request, why)
                    : kind == Kind::kJpeg ? ReadJpeg(file.f, request, why)
                                          : ReadWebp(file.f, request, why);
  if (!read && *why == 0) return 0;
  if (why == kMeasured) why = "";
  *image = read;
  *whyNot = why;
  *width = request.width, *height = request.height;
  return 1;
}
