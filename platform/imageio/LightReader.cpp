// The reader of the commonest picture files, PNG, JPEG and WebP, each on its own small library,
// built as a module the platform loads on the first picture it reads (see PictureReader.cpp).
// Other formats, animated WebP and CMYK JPEG (which needs a colour profile to come out as the
// general reader gives it) are left to the general reader on libvips.
//
// Pixels come out as the general reader gives them: 16-bit samples keep their high byte, grey
// is copied to red, green and blue, a picture without alpha gets 255, colour profiles are not
// applied, and the EXIF orientation turns camera pictures upright.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// After <cstdio>: the JPEG library's header uses FILE and size_t without including them.
#include <jpeglib.h>
// After <jpeglib.h>, which it completes.
#include <jerror.h>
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
    if (e + 12 > n) break;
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

// Decoded 8-bit samples of one row (1 to 4 channels) to straight R, G, B, A.
void ToRgba(const uint8_t* in, int channels, int32_t width, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x, out += 4) {
    const uint8_t* s = in + std::ptrdiff_t(x) * channels;
    switch (channels) {
      case 1:
        out[0] = out[1] = out[2] = s[0], out[3] = 255;
        break;
      case 2:
        out[0] = out[1] = out[2] = s[0], out[3] = s[1];
        break;
      case 3:
        out[0] = s[0], out[1] = s[1], out[2] = s[2], out[3] = 255;
        break;
      default:
        out[0] = s[0], out[1] = s[1], out[2] = s[2], out[3] = s[3];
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

// The bytes in a file, or -1 when it cannot be measured; the file is left at its start.
long FileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  return std::fseek(file, 0, SEEK_SET) == 0 ? size : -1;
}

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
  std::vector<uint8_t> samples, row, rgba;
  std::array<std::vector<uint8_t>, 6> passes;  // an interlaced picture's first six passes
};

// Where a PNG's pixel data starts, once each chunk before it is found to lie within the file
// (libpng allocates what those chunks claim before reading them). Nothing when one does not.
// The file is left at its start.
std::optional<uint64_t> PngPixelDataStart(std::FILE* file, long size) {
  if (size < 8 || std::fseek(file, 8, SEEK_SET) != 0) return std::nullopt;
  for (uint64_t at = 8;;) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, file) != 8) return std::nullopt;
    if (std::memcmp(head + 4, "IDAT", 4) == 0)
      return std::fseek(file, 0, SEEK_SET) == 0 ? std::optional(at) : std::nullopt;
    const uint64_t length = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
    at += 12 + length;  // length, type, data, CRC
    if (at > uint64_t(size) || std::fseek(file, long(at), SEEK_SET) != 0) return std::nullopt;
  }
}

// Adam7 gives an interlaced picture in seven passes, each a smaller picture of some of its
// pixels: the first six hold the even rows, the seventh the odd rows whole. The first six are
// kept as they come (half the picture's samples) and each even row is put together from them
// as the seventh reaches it, so that the canvas gets the rows in order.
void ReadInterlacedPng(PngJob& j, uint32_t w, uint32_t h, std::size_t pixelBytes) {
  png_structp png = j.read.png;
  // libpng copies a whole row's bytes even for the shorter rows of a pass: they are read into
  // `samples`, a full row, and the pass's own part kept.
  for (int pass = 0; pass < 6; ++pass) {
    const std::size_t cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
    if (cols == 0 || rows == 0) continue;
    std::vector<uint8_t>& kept = j.passes[std::size_t(pass)];
    kept.reserve(cols * rows * pixelBytes);
    for (std::size_t r = 0; r < rows; ++r) {
      png_read_row(png, j.samples.data(), nullptr);
      kept.insert(kept.end(), j.samples.begin(), j.samples.begin() + std::ptrdiff_t(cols * pixelBytes));
    }
  }
  int passOf[8][8];  // the pass of each pixel of an 8 x 8 block
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int pass = 0; pass < 7; ++pass)
        if (PNG_ROW_IN_INTERLACE_PASS(y, pass) && PNG_COL_IN_INTERLACE_PASS(x, pass)) passOf[y][x] = pass;
  const auto putEvenRow = [&](uint32_t y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int pass = passOf[y & 7][x & 7];
      const std::size_t r = (y - PNG_PASS_START_ROW(pass)) >> PNG_PASS_ROW_SHIFT(pass);
      const std::size_t c = (x - PNG_PASS_START_COL(pass)) >> PNG_PASS_COL_SHIFT(pass);
      const uint8_t* from = j.passes[std::size_t(pass)].data() + (r * PNG_PASS_COLS(w, pass) + c) * pixelBytes;
      std::memcpy(j.row.data() + x * pixelBytes, from, pixelBytes);
    }
    ToRgba(j.row.data(), int(pixelBytes), int32_t(w), j.rgba.data());
    j.canvas.Put(int32_t(y), j.rgba.data());
  };
  for (uint32_t y = 0; y < h; y += 2) {
    putEvenRow(y);
    if (y + 1 < h) {
      png_read_row(png, j.samples.data(), nullptr);
      ToRgba(j.samples.data(), int(pixelBytes), int32_t(w), j.rgba.data());
      j.canvas.Put(int32_t(y + 1), j.rgba.data());
    }
  }
}

CGImageRef ReadPng(std::FILE* file, Request& request, const char*& why) {
  auto job = std::make_unique<PngJob>();
  PngJob& j = *job;
  why = kDamaged;
  const long fileSize = FileSize(file);
  const std::optional<uint64_t> dataStart = PngPixelDataStart(file, fileSize);
  if (!dataStart) return nullptr;
  j.read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j.state, PngError, PngWarning);
  if (!j.read.png) return nullptr;
  j.read.info = png_create_info_struct(j.read.png);
  if (!j.read.info) return nullptr;
  png_structp png = j.read.png;
  png_infop info = j.read.info;
  if (setjmp(j.state.jump)) return nullptr;
  png_init_io(png, file);
  png_set_user_limits(png, uint32_t(kMaxPictureSide), uint32_t(kMaxPictureSide));
  // Only the chunks that make the picture are read (and eXIf, for its orientation): text,
  // profiles and the rest are skipped unread, whatever they claim and however many there are.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kExif[] = {'e', 'X', 'I', 'f', 0};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kExif, 1);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!SizeAllowed(w, h)) {
    why = kTooLarge;
    return nullptr;
  }
  // Deflate packs at most 1032 bytes into one: a file with less room for pixel data than that
  // share of the rows its header claims is damaged, and found so before anything is allocated.
  const uint64_t storedRow = (uint64_t(w) * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 + 1;
  const bool dataFits = (uint64_t(fileSize) - *dataStart) * 1032 >= storedRow * h;
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_set_expand(png);    // palette to R, G, B; low bit depths to 8; transparency to alpha
  png_set_strip_16(png);  // the high byte of 16-bit samples, as the general reader keeps
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  int orientation = 1;
#ifdef PNG_eXIf_SUPPORTED
  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif) orientation = OrientationFromExif(exif, exifSize);
#endif
  request.Found(w, h, orientation);
  if (request.measureOnly) {
    why = kMeasured;
    return nullptr;
  }
  if (!dataFits) return nullptr;
  if (!j.canvas.Start(int32_t(w), int32_t(h), orientation, ShrinkFor(w, h, orientation, request.fit))) {
    why = kNoMemory;
    return nullptr;
  }
  j.samples.resize(png_get_rowbytes(png, info));
  j.rgba.resize(std::size_t(w) * 4);
  if (interlaced) {
    j.row.resize(std::size_t(w) * std::size_t(channels));
    ReadInterlacedPng(j, w, h, std::size_t(channels));
  } else {
    for (uint32_t y = 0; y < h; ++y) {
      png_read_row(png, j.samples.data(), nullptr);
      ToRgba(j.samples.data(), channels, int32_t(w), j.rgba.data());
      j.canvas.Put(int32_t(y), j.rgba.data());
    }
  }
  // Without the info record: chunks after the pixels (an eXIf there too) are skipped.
  png_read_end(png, nullptr);
  why = kNoMemory;
  CGImageRef image = j.canvas.Finish();
  if (image) why = "";
  return image;
}

// --- JPEG ---

// Progressive JPEGs may hold any number of scans, each a pass over the blocks of one or more
// of its components: a small file of many scans would keep a process busy for minutes. A read
// does at most this many blocks' worth of scans (about three seconds), every scan costing at
// least kScanCost: more than the usual ten scans of a 100-million-pixel photograph take.
constexpr uint64_t kMaxJpegScanWork = uint64_t(32) << 20;
constexpr uint64_t kScanCost = 1024;

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  const char* why = kDamaged;
};

void JpegExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (err->mgr.msg_code == JERR_OUT_OF_MEMORY) err->why = kNoMemory;
  longjmp(err->jump, 1);
}

// Warnings (extraneous bytes before a marker, corrupt data skipped), which camera files often
// give, leave the picture as the general reader shows it; a file cut short fails, as there.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegExit(cinfo);
}

struct JpegJob {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  jpeg_progress_mgr progress{};
  int scan = 0;  // the last scan counted in `work`
  uint64_t work = 0;
  bool created = false;
  Canvas canvas;
  std::vector<uint8_t> samples, rgba;
  ~JpegJob() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Called while the scans are read: each new scan's blocks are counted against the limit before
// it is decoded.
void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* job = static_cast<JpegJob*>(d->client_data);
  if (d->input_scan_number == job->scan) return;
  job->scan = d->input_scan_number;
  job->work += kScanCost;
  for (int i = 0; i < d->comps_in_scan; ++i)
    job->work += uint64_t(d->cur_comp_info[i]->width_in_blocks) * d->cur_comp_info[i]->height_in_blocks;
  if (job->work > kMaxJpegScanWork) {
    job->err.why = "it has too many progressive scans for its size";
    longjmp(job->err.jump, 1);
  }
}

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
  j_decompress_ptr cinfo = &j.cinfo;
  cinfo->err = jpeg_std_error(&j.err.mgr);
  j.err.mgr.error_exit = JpegExit;
  j.err.mgr.emit_message = JpegMessage;
  const long fileSize = FileSize(file);
  if (setjmp(j.err.jump)) {
    why = j.err.why;
    return nullptr;
  }
  why = kDamaged;
  jpeg_create_decompress(cinfo);
  j.created = true;
  cinfo->client_data = &j;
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
  // Huffman coding spends at least a bit on each block: a file too small for the blocks its
  // header claims is damaged, and found so before libjpeg allocates for them (a progressive
  // file's coefficients are all kept). Arithmetic coding has no such floor.
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo->num_components; ++i)
    blocks += uint64_t(cinfo->comp_info[i].width_in_blocks) * cinfo->comp_info[i].height_in_blocks;
  if (!cinfo->arith_code && uint64_t(fileSize) * 8 < blocks) return nullptr;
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
    ToRgba(j.samples.data(), channels, w, j.rgba.data());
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
  config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
  const int channels = config.input.has_alpha ? 4 : 3;
  const auto decode = [&](uint8_t* into, int rows) {
    WebPDecoderConfig part = config;
    part.options.use_cropping = rows < h;
    part.options.crop_width = w, part.options.crop_height = rows;
    part.output.is_external_memory = 1;
    part.output.u.RGBA.rgba = into;
    part.output.u.RGBA.stride = w * channels;
    part.output.u.RGBA.size = std::size_t(w) * std::size_t(rows) * std::size_t(channels);
    return WebPDecode(data.data(), data.size(), &part) == VP8_STATUS_OK;
  };
  // A header alone can claim a large canvas: its first rows are decoded on their own first, so
  // that a file without the data is found damaged before the whole picture is allocated.
  if (h > 16) {
    std::vector<uint8_t> firstRows(std::size_t(w) * 16 * std::size_t(channels));
    if (!decode(firstRows.data(), 16)) return nullptr;
  }
  // Not cleared: the decoder writes every byte.
  const std::unique_ptr<uint8_t[]> rgba(new (std::nothrow)
                                            uint8_t[std::size_t(w) * std::size_t(h) * std::size_t(channels)]);
  if (!rgba) {
    why = kNoMemory;
    return nullptr;
  }
  if (!decode(rgba.get(), h)) return nullptr;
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
    ToRgba(rgba.get() + std::size_t(y) * std::size_t(w) * std::size_t(channels), channels, w, row.data());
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
