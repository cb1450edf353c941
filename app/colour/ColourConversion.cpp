#include "app/colour/ColourConversion.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/threads/BandPool.h"
#include "platform/yuv/YuvRows.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent {
namespace {

// The red and blue weights of a YUV matrix; none for matrices we leave to swscale.
std::optional<plat::YuvWeights> Weights(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return plat::kBT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return plat::kBT601;
    case AVCOL_SPC_FCC:
      return plat::YuvWeights{0.30, 0.11};
    case AVCOL_SPC_SMPTE240M:
      return plat::YuvWeights{0.212, 0.087};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return plat::kBT2020;
    default:
      return std::nullopt;
  }
}

// A planar YUV layout our kernels take: 8 to 16 bits little-endian, chroma halved or not in
// each direction.
struct Planar {
  int bits = 8, hShift = 0, vShift = 0;
  bool fullRange = false;  // the format itself says so (the JPEG formats)
};

std::optional<Planar> PlanarOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // Three components rules out grey and alpha formats; a chroma shift above 1 rules out layouts
  // such as 4:1:1.
  if (!d || d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
      (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT)) ||
      d->log2_chroma_w > 1 || d->log2_chroma_h > 1)
    return std::nullopt;
  const int bits = d->comp[0].depth;
  if (bits < 8 || bits > 16 || d->comp[0].step != (bits > 8 ? 2 : 1)) return std::nullopt;
  // Each component needs a plane of its own with its bits at the bottom: NV12 fails on the plane,
  // as U and V share one, and P010 on the depth's shift as well.
  for (int c = 0; c < 3; ++c)
    if (d->comp[c].plane != c || d->comp[c].shift != 0 || d->comp[c].depth != bits) return std::nullopt;
  return Planar{bits, d->log2_chroma_w, d->log2_chroma_h, std::strncmp(d->name, "yuvj", 4) == 0};
}

bool IsFull(AVColorRange range, const Planar& p) { return p.fullRange || range == AVCOL_RANGE_JPEG; }

template <class T>
inline const T* PlaneRow(const AVFrame& f, int plane, int row) {
  // The product is made in ptrdiff_t, so a large frame cannot overflow int and a negative line
  // size walks upwards.
  return reinterpret_cast<const T*>(f.data[plane] + std::ptrdiff_t(row) * f.linesize[plane]);
}

inline uint32_t* ArgbRow(const plat::PixMap& m, int row) {
  return reinterpret_cast<uint32_t*>(m.baseAddr + std::ptrdiff_t(row) * m.rowBytes);
}

// Rows that share a row of chroma are decoded as a pair, its terms worked out once.
template <class T>
void DecodeBand(const AVFrame& f, const Planar& p, const plat::Decoding& c, const plat::PixMap& into, int first,
                int end) {
  const bool halved = p.hShift != 0;
  for (int row = first; row < end;) {
    const int cr = row >> p.vShift;
    const T *y = PlaneRow<T>(f, 0, row), *u = PlaneRow<T>(f, 1, cr), *v = PlaneRow<T>(f, 2, cr);
    if (p.vShift && row % 2 == 0 && row + 1 < end) {
      const T* y1 = PlaneRow<T>(f, 0, row + 1);
      if constexpr (sizeof(T) == 1)
        plat::DecodeRowPair8(y, y1, u, v, ArgbRow(into, row), ArgbRow(into, row + 1), f.width, halved, c);
      else
        plat::DecodeRowPair16(y, y1, u, v, ArgbRow(into, row), ArgbRow(into, row + 1), f.width, halved, c);
      row += 2;
      continue;
    }
    if constexpr (sizeof(T) == 1)
      plat::DecodeRow8(y, u, v, ArgbRow(into, row), f.width, halved, c);
    else
      plat::DecodeRow16(y, u, v, ArgbRow(into, row), f.width, halved, c);
    ++row;
  }
}

inline bool SameRow(const plat::PixMap& a, const plat::PixMap& b, int row, int width) {
  // Compares all four bytes of a pixel, alpha included, but not the padding after the row.
  return std::memcmp(ArgbRow(a, row), ArgbRow(b, row), std::size_t(width) * 4) == 0;
}

// Marks each group of rows one chroma row covers that came back exactly as handed in.
// Returns the rows marked.
int CompareBand(const plat::PixMap& argb, const plat::PixMap& handed, const Planar& p, int height, int first, int end,
                std::vector<uint8_t>& same) {
  const int width = argb.bounds.right - argb.bounds.left;
  int kept = 0;
  for (int row = first; row < end; row += 1 << p.vShift) {
    const int rows = std::min(1 << p.vShift, height - row);
    const bool unchanged = SameRow(argb, handed, row, width) && (rows == 1 || SameRow(argb, handed, row + 1, width));
    same[std::size_t(row >> p.vShift)] = unchanged;
    if (unchanged) kept += rows;
  }
  return kept;
}

// Each chroma row sums the pixel rows it covers; a lone last row counts twice. Luma and
// chroma of a group of rows are made in one pass, while its pixels are in the cache. A group
// marked in `same` is copied from the decoded picture instead.
void EncodeBand(const plat::PixMap& argb, const Planar& p, const plat::Encoding& e, AVFrame& f, int first, int end,
                const AVFrame* decoded, const std::vector<uint8_t>& same) {
  const int height = f.height, width = f.width, chromaWidth = (width + p.hShift) >> p.hShift;
  for (int row = first; row < end; row += 1 << p.vShift) {
    const int rows = std::min(1 << p.vShift, height - row), cr = row >> p.vShift;
    uint8_t* u = f.data[1] + std::ptrdiff_t(cr) * f.linesize[1];
    uint8_t* v = f.data[2] + std::ptrdiff_t(cr) * f.linesize[2];
    if (decoded && same[std::size_t(cr)]) {
      const AVFrame& d = *decoded;
      for (int r = row; r < row + rows; ++r)
        std::memcpy(f.data[0] + std::ptrdiff_t(r) * f.linesize[0], PlaneRow<uint8_t>(d, 0, r), std::size_t(width));
      std::memcpy(u, PlaneRow<uint8_t>(d, 1, cr), std::size_t(chromaWidth));
      std::memcpy(v, PlaneRow<uint8_t>(d, 2, cr), std::size_t(chromaWidth));
      continue;
    }
    for (int r = row; r < row + rows; ++r)
      plat::EncodeLumaRow(ArgbRow(argb, r), f.data[0] + std::ptrdiff_t(r) * f.linesize[0], width, e);
    const uint32_t* a = ArgbRow(argb, row);
    plat::EncodeChromaRow(a, rows > 1 ? ArgbRow(argb, row + 1) : a, u, v, width, p.hShift != 0, e);
  }
}

// The frame's own buffers, to be written whole: new ones, without copying their pixels, while
// the encoder or the decoder still holds the ones it has.
void MakeWritable(AVFrame& f) {
  if (av_frame_is_writable(&f)) return;
  const int format = f.format, width = f.width, height = f.height;
  av_frame_unref(&f);
  f.format = format, f.width = width, f.height = height;
  if (av_frame_get_buffer(&f, 0) < 0) throw std::bad_alloc();
}

// `into` made to show the decoded picture's pixels, sharing its buffers instead of copying
// them; false, with `into` as it was, where they cannot be shared.
bool ShareBuffers(const AVFrame& decoded, AVFrame& into) {
  if (!decoded.buf[0] || decoded.extended_buf) return false;
  av::Frame shared = av::NewFrame();
  shared->format = into.format, shared->width = into.width, shared->height = into.height;
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    if (decoded.buf[i] && !(shared->buf[i] = av_buffer_ref(decoded.buf[i]))) return false;
    shared->data[i] = decoded.data[i];
    shared->linesize[i] = decoded.linesize[i];
  }
  av_frame_unref(&into);
  av_frame_move_ref(&into, shared.get());
  return true;
}

// Throws rather than returning null. The matrix and range are left at swscale's defaults; the
// callers set them.
av::Sws MakeScaler(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df, int flags) {
  av::Sws s(sws_getContext(sw, sh, sf, dw, dh, df, flags, nullptr, nullptr, nullptr));
  if (!s)
    throw std::runtime_error(std::string("cannot convert pixels from ") + av_get_pix_fmt_name(sf) + " to " +
                             av_get_pix_fmt_name(df));
  return s;
}

// The swscale constant of a matrix, for the formats it handles.
int SwsMatrix(AVColorSpace matrix) {
  // swscale's constants share AVColorSpace's numbers (BT.709 is 1 in both), so a real tag passes
  // straight through.
  return matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RESERVED ? SWS_CS_DEFAULT : int(matrix);
}

}  // namespace

VideoColour ColourOf(const AVCodecParameters& parameters) {
  return {parameters.color_space, parameters.color_range, parameters.color_primaries, parameters.color_trc};
}

AVColorSpace EffectiveMatrix(AVColorSpace tagged, int height) {
  if (tagged != AVCOL_SPC_UNSPECIFIED && tagged != AVCOL_SPC_RESERVED) return tagged;
  return height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

bool ToArgb::Convert(const AVFrame& frame, const plat::PixMap& into, bool lowQuality) {
  const int w = into.bounds.right - into.bounds.left, h = into.bounds.bottom - into.bounds.top;
  const AVPixelFormat format = AVPixelFormat(frame.format);
  const AVColorSpace matrix = EffectiveMatrix(frame.colorspace, frame.height);
  const std::optional<Planar> planar = PlanarOf(format);
  const auto weights = Weights(matrix);
  if (planar && weights && w == frame.width && h == frame.height) {
    const plat::Decoding c = plat::DecodingFor(*weights, planar->bits, IsFull(frame.color_range, *planar));
    plat::ForBands(
        h, 1,
        [&](int first, int end) {
          if (planar->bits > 8)
            DecodeBand<uint16_t>(frame, *planar, c, into, first, end);
          else
            DecodeBand<uint8_t>(frame, *planar, c, into, first, end);
        },
        threads_);
    return true;
  }
  const bool scaled = w != frame.width || h != frame.height;
  const int flags = (lowQuality ? SWS_FAST_BILINEAR
                     : scaled   ? SWS_LANCZOS
                                : SWS_BICUBIC) |
                    SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  const int fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const std::array<int, 8> key{frame.width, frame.height, frame.format, w, h, flags, SwsMatrix(matrix), fullRange};
  if (key != scalerKey_) {
    scaler_ = MakeScaler(frame.width, frame.height, format, w, h, AV_PIX_FMT_ARGB, flags);
    int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
    sws_getColorspaceDetails(scaler_.get(), &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(SwsMatrix(matrix)), fullRange || srcRange, table,
                             dstRange, brightness, contrast, saturation);
    scalerKey_ = key;
  }
  uint8_t* dst[4] = {into.baseAddr, nullptr, nullptr, nullptr};
  const int dstStride[4] = {into.rowBytes, 0, 0, 0};
  sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride);
  return false;
}

FromArgb::FromArgb(int width, int height, AVPixelFormat format, AVColorSpace matrix, AVColorRange range, int threads)
    : height_(height), format_(format), matrix_(EffectiveMatrix(matrix, height)), threads_(threads) {
  const std::optional<Planar> planar = PlanarOf(format);
  fullRange_ = planar ? IsFull(range, *planar) : range == AVCOL_RANGE_JPEG;
  if (planar && planar->bits == 8 && Weights(matrix_)) return;
  scaler_ = MakeScaler(width, height, AV_PIX_FMT_ARGB, width, height, format,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
    int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
    sws_getColorspaceDetails(scaler_.get(), &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(scaler_.get(), inv, 1, sws_getCoefficients(SwsMatrix(matrix_)), fullRange_ ? 1 : 0,
                             brightness, contrast, saturation);
  }
}

// Called only when there is no scaler, which guarantees that PlanarOf gives a value for format_. A
// difference in matrix or range rules out copying, since the same codes would then mean other
// colours.
bool FromArgb::Reuses(const HandedIn& handedIn, const AVFrame& into) const {
  if (!handedIn.argb || !handedIn.decoded) return false;
  const AVFrame& d = *handedIn.decoded;
  const plat::PixMap& a = *handedIn.argb;
  const std::optional<Planar> planar = PlanarOf(format_);
  return d.format == format_ && d.width == into.width && d.height == into.height &&
         a.bounds.right - a.bounds.left == into.width && a.bounds.bottom - a.bounds.top == into.height &&
         EffectiveMatrix(d.colorspace, d.height) == matrix_ && IsFull(d.color_range, *planar) == fullRange_;
}

std::optional<bool> FromArgb::Convert(const plat::PixMap& argb, AVFrame& into, const HandedIn& handedIn) {
  if (scaler_) {
    MakeWritable(into);
    const uint8_t* src[4] = {argb.baseAddr, nullptr, nullptr, nullptr};
    const int srcStride[4] = {argb.rowBytes, 0, 0, 0};
    sws_scale(scaler_.get(), src, srcStride, 0, height_, into.data, into.linesize);
    return std::nullopt;
  }
  const Planar p = *PlanarOf(format_);
  const plat::Encoding e = plat::EncodingFor(*Weights(matrix_), fullRange_);
  const bool reuses = Reuses(handedIn, into);
  // First which rows came back as handed in: a frame that came back whole is the decoded
  // picture itself, shared with the encoder, and costs no conversion or copy at all.
  std::vector<uint8_t> same(std::size_t((height_ + (1 << p.vShift) - 1) >> p.vShift));
  std::atomic<int> kept{0};
  if (reuses)
    plat::ForBands(
        height_, 2,
        [&](int first, int end) {
          if (const int k = CompareBand(argb, *handedIn.argb, p, height_, first, end, same)) kept += k;
        },
        threads_);
  if (reuses && kept == height_ && ShareBuffers(*handedIn.decoded, into)) return true;
  MakeWritable(into);
  plat::ForBands(
      height_, 2,
      [&](int first, int end) { EncodeBand(argb, p, e, into, first, end, reuses ? handedIn.decoded : nullptr, same); },
      threads_);
  if (!reuses) return std::nullopt;
  return kept == height_;
}

}  // namespace vorlent
