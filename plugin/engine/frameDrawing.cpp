#include "plugin/engine/frameDrawing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/threads/BandPool.h"
#include "platform/yuv/YuvRows.h"

namespace tamrik {
namespace {

// Rows a band converts, draws and converts back while they are in the cache (even, for
// chroma halved down).
constexpr int32_t kBandRows = 16;
// About 0.1 ms of work: less is not worth waking a thread for.
constexpr int64_t kPixelsPerThread = 1 << 16;
// Copying this many bytes costs about what converting and drawing one pixel does.
constexpr int64_t kCopiedBytesPerPixel = 8;

struct Shape {
  int planes;
  int hShift, vShift;  // chroma halved across, down
  bool yuv;
};

Shape ShapeOf(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::kI420:
      return {3, 1, 1, true};
    case FrameLayout::kNV12:
      return {2, 1, 1, true};
    case FrameLayout::kYUY2:
    case FrameLayout::kUYVY:
      return {1, 1, 0, true};
    case FrameLayout::kI422:
      return {3, 1, 0, true};
    case FrameLayout::kI444:
      return {3, 0, 0, true};
    case FrameLayout::kRGBA:
    case FrameLayout::kBGRA:
    case FrameLayout::kARGB:
      break;
  }
  return {1, 0, 0, false};
}

// Bytes of a plane's row that the frame's width needs.
std::ptrdiff_t PlaneRowBytes(const FramePlanes& f, const Shape& s, int plane) {
  const std::ptrdiff_t chroma = (f.width + (1 << s.hShift) - 1) >> s.hShift;
  if (!s.yuv) return std::ptrdiff_t(f.width) * 4;
  if (f.layout == FrameLayout::kYUY2 || f.layout == FrameLayout::kUYVY) return chroma * 4;
  if (plane == 0) return f.width;
  return f.layout == FrameLayout::kNV12 ? chroma * 2 : chroma;
}

bool Usable(const FramePlanes& f, const Shape& s) {
  if (f.width < 1 || f.height < 1 || f.width > 32767 || f.height > 32767) return false;
  for (int p = 0; p < s.planes; ++p)
    if (!f.planes[std::size_t(p)] || f.strides[std::size_t(p)] < PlaneRowBytes(f, s, p)) return false;
  return true;
}

// Same layout and size, and every plane there.
bool SameShape(const FramePlanes& a, const FramePlanes& b, const Shape& s) {
  return a.layout == b.layout && a.width == b.width && a.height == b.height && Usable(b, s);
}

int64_t FrameBytes(const FramePlanes& f, const Shape& s) {
  int64_t bytes = 0;
  for (int p = 0; p < s.planes; ++p) {
    const int shift = p == 0 ? 0 : s.vShift;
    bytes += PlaneRowBytes(f, s, p) * ((f.height + (1 << shift) - 1) >> shift);
  }
  return bytes;
}

// Rows [first, end) of every plane, and the chroma rows they share, from `from` into `to`;
// `first` even where chroma is halved down. Whole rows with their padding in one copy where
// the strides agree.
void CopyRows(const FramePlanes& from, const FramePlanes& to, const Shape& s, int32_t first, int32_t end) {
  for (int p = 0; p < s.planes; ++p) {
    const int shift = p == 0 ? 0 : s.vShift;
    const int32_t a = first >> shift, b = (end + (1 << shift) - 1) >> shift;
    const std::size_t rowBytes = std::size_t(PlaneRowBytes(to, s, p));
    const std::ptrdiff_t fs = from.strides[std::size_t(p)], ts = to.strides[std::size_t(p)];
    const uint8_t* src = from.planes[std::size_t(p)] + a * fs;
    uint8_t* dst = to.planes[std::size_t(p)] + a * ts;
    if (b <= a || src == dst) continue;
    if (fs == ts) {
      std::memcpy(dst, src, std::size_t(b - a - 1) * std::size_t(fs) + rowBytes);
      continue;
    }
    for (int32_t r = a; r < b; ++r, src += fs, dst += ts) std::memcpy(dst, src, rowBytes);
  }
}

plat::YuvWeights WeightsOf(YuvMatrix m) {
  switch (m) {
    case YuvMatrix::kBT601:
      return plat::kBT601;
    case YuvMatrix::kBT2020:
      return plat::kBT2020;
    case YuvMatrix::kBT709:
      break;
  }
  return plat::kBT709;
}

// The part converted: the covered pixels widened to whole chroma samples, within the frame.
Rect Widened(const Rect& covered, const FramePlanes& f, const Shape& s) {
  if (covered.right <= covered.left || covered.bottom <= covered.top) return {};
  const int32_t h = (1 << s.hShift) - 1, v = (1 << s.vShift) - 1;
  return Rect{int16_t(covered.top & ~v), int16_t(covered.left & ~h),
              int16_t(std::min<int32_t>(f.height, (covered.bottom + v) & ~v)),
              int16_t(std::min<int32_t>(f.width, (covered.right + h) & ~h))};
}

// A band's pixels in the engine's order and the unpacked samples of one row, kept per thread.
struct Scratch {
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> y, u, v;
};
thread_local Scratch tScratch;

// Converts a part of a frame's rows to 32-bit pixels and back: the frame's YUV to opaque
// A, R, G, B, or its packed RGB to R, G, B, A with its own alpha.
class PartRows {
 public:
  PartRows(const FramePlanes& f, const Shape& s, const Rect& part)
      : f_(f), s_(s), left_(part.left), width_(part.right - part.left) {
    if (s.yuv) {
      decoding_ = plat::DecodingFor(WeightsOf(f.matrix), 8, f.fullRange);
      encoding_ = plat::EncodingFor(WeightsOf(f.matrix), f.fullRange);
    }
  }

  int32_t chromaWidth() const { return (width_ + (1 << s_.hShift) - 1) >> s_.hShift; }

  void In(int32_t row, uint32_t* out, Scratch& t) const {
    const int32_t cx = left_ >> s_.hShift, cw = chromaWidth();
    const bool halved = s_.hShift != 0;
    switch (f_.layout) {
      case FrameLayout::kI420:
      case FrameLayout::kI422:
      case FrameLayout::kI444: {
        const int32_t cr = row >> s_.vShift;
        plat::DecodeRow8(At(0, row) + left_, At(1, cr) + cx, At(2, cr) + cx, out, width_, halved, decoding_);
        return;
      }
      case FrameLayout::kNV12: {
        plat::SplitChromaRow(At(1, row >> 1) + 2 * cx, cw, t.u.data(), t.v.data());
        plat::DecodeRow8(At(0, row) + left_, t.u.data(), t.v.data(), out, width_, true, decoding_);
        return;
      }
      case FrameLayout::kYUY2:
      case FrameLayout::kUYVY: {
        plat::UnpackPairsRow(At(0, row) + 4 * cx, cw, f_.layout == FrameLayout::kYUY2, t.y.data(), t.u.data(),
                             t.v.data());
        plat::DecodeRow8(t.y.data(), t.u.data(), t.v.data(), out, width_, true, decoding_);
        return;
      }
      case FrameLayout::kRGBA:
        break;
      case FrameLayout::kBGRA:
      case FrameLayout::kARGB: {
        const uint8_t* p = At(0, row) + 4 * left_;
        auto* o = reinterpret_cast<uint8_t*>(out);
        const auto [r, g, b, a] = RgbOffsets();
        for (int32_t x = 0; x < width_; ++x, p += 4, o += 4) o[0] = p[r], o[1] = p[g], o[2] = p[b], o[3] = p[a];
        return;
      }
    }
  }

  // Rows `row` and, for chroma halved down, `row + 1` when `second` is not nil.
  void Out(int32_t row, const uint32_t* first, const uint32_t* second, Scratch& t) const {
    const int32_t cx = left_ >> s_.hShift, cw = chromaWidth();
    const bool halved = s_.hShift != 0;
    switch (f_.layout) {
      case FrameLayout::kI420:
      case FrameLayout::kI422:
      case FrameLayout::kI444:
      case FrameLayout::kNV12: {
        plat::EncodeLumaRow(first, At(0, row) + left_, width_, encoding_);
        if (second) plat::EncodeLumaRow(second, At(0, row + 1) + left_, width_, encoding_);
        const int32_t cr = row >> s_.vShift;
        const uint32_t* below = second ? second : first;
        if (f_.layout != FrameLayout::kNV12)
          return plat::EncodeChromaRow(first, below, At(1, cr) + cx, At(2, cr) + cx, width_, halved, encoding_);
        plat::EncodeChromaRow(first, below, t.u.data(), t.v.data(), width_, true, encoding_);
        plat::JoinChromaRow(t.u.data(), t.v.data(), cw, At(1, cr) + 2 * cx);
        return;
      }
      case FrameLayout::kYUY2:
      case FrameLayout::kUYVY: {
        plat::EncodeLumaRow(first, t.y.data(), width_, encoding_);
        plat::EncodeChromaRow(first, first, t.u.data(), t.v.data(), width_, true, encoding_);
        plat::PackPairsRow(t.y.data(), t.u.data(), t.v.data(), cw, f_.layout == FrameLayout::kYUY2, width_ & 1,
                           At(0, row) + 4 * cx);
        return;
      }
      case FrameLayout::kRGBA:
        break;
      case FrameLayout::kBGRA:
      case FrameLayout::kARGB: {
        uint8_t* p = At(0, row) + 4 * left_;
        const auto* o = reinterpret_cast<const uint8_t*>(first);
        const auto [r, g, b, a] = RgbOffsets();
        for (int32_t x = 0; x < width_; ++x, p += 4, o += 4) p[r] = o[0], p[g] = o[1], p[b] = o[2], p[a] = o[3];
        return;
      }
    }
  }

 private:
  uint8_t* At(int plane, int32_t row) const {
    return f_.planes[std::size_t(plane)] + std::ptrdiff_t(row) * f_.strides[std::size_t(plane)];
  }
  // Where R, G, B, A sit in a pixel.
  std::array<int, 4> RgbOffsets() const {
    return f_.layout == FrameLayout::kBGRA ? std::array{2, 1, 0, 3} : std::array{1, 2, 3, 0};
  }

  const FramePlanes& f_;
  Shape s_;
  int32_t left_, width_;
  plat::Decoding decoding_{};
  plat::Encoding encoding_{};
};

// The part of a band of rows [first, end) that is converted: the pixels the picture reaches
// there, widened to whole chroma samples. `first` is even, and `end` too unless it is the
// frame's last row.
Rect BandPart(const plat::CGImageDrawing& drawing, const FramePlanes& f, const Shape& s, int32_t first, int32_t end) {
  return Widened(drawing.CoveredIn(first, end), f, s);
}

// A band's part: converted into the band's pixels, drawn on, converted back.
void DrawBand(const plat::CGImageDrawing& drawing, const FramePlanes& f, const Shape& s, int32_t first, int32_t end) {
  const Rect part = BandPart(drawing, f, s, first, end);
  if (part.bottom <= part.top) return;
  first = part.top, end = part.bottom;
  const PartRows rows(f, s, part);
  const int32_t width = part.right - part.left;
  const std::size_t stride = (std::size_t(width) + 15) / 16 * 16;  // pixels, whole vectors
  Scratch& t = tScratch;
  t.pixels.resize(stride * std::size_t(end - first));
  t.y.resize(std::size_t(width) + 1), t.u.resize(std::size_t(rows.chromaWidth()));
  t.v.resize(std::size_t(rows.chromaWidth()));
  auto pixelRow = [&](int32_t row) { return t.pixels.data() + std::size_t(row - first) * stride; };
  for (int32_t row = first; row < end; ++row) rows.In(row, pixelRow(row), t);
  drawing.DrawRowsInto(first, end, reinterpret_cast<uint8_t*>(t.pixels.data()), std::ptrdiff_t(stride) * 4, part.left,
                       first);
  for (int32_t row = first; row < end; row += 1 << s.vShift) {
    const bool pair = s.vShift && row + 1 < end;  // a frame's odd last row has its chroma alone
    rows.Out(row, pixelRow(row), pair ? pixelRow(row + 1) : nullptr, t);
  }
}

int ThreadsFor(int64_t pixels, int threads) {
  if (threads > 0) return threads;
  return int(std::clamp<int64_t>(pixels / kPixelsPerThread, 1, plat::BandThreads()));
}

// Calls `use` with the drawing of the placement on a context of the frame's size and pixel
// order, which has no pixels of its own; not at all without a picture.
template <class Use>
void WithDrawing(const FramePlanes& f, const Shape& s, CGImageRef rendered, const Placement& placement, Use use) {
  if (!rendered) return;
  plat::CGContextRef context =
      plat::CGWindowedContextCreate(std::size_t(f.width), std::size_t(f.height),
                                    s.yuv ? plat::kCGImageAlphaPremultipliedFirst : plat::kCGImageAlphaLast);
  if (!context) return;
  const Rect frame{0, 0, int16_t(f.height), int16_t(f.width)};
  try {
    DrawPlaced(context, frame, rendered, placement, nullptr, use);
  } catch (...) {
    plat::CGContextRelease(context);
    throw;
  }
  plat::CGContextRelease(context);
}

// The frame's bands of kBandRows rows from the one holding row `top` to row `bottom`, each on
// one thread. Bands start at the same rows whatever the range, so that each converts the same
// part in place or from a source.
void InBands(int32_t top, int32_t bottom, int threads, const HostBands& hostBands,
             const std::function<void(int32_t first, int32_t end)>& band) {
  top = top / kBandRows * kBandRows;
  const int32_t bands = (bottom - top + kBandRows - 1) / kBandRows;
  const auto run = [&](int b) {
    const int32_t first = top + b * kBandRows;
    band(first, std::min<int32_t>(bottom, first + kBandRows));
  };
  if (hostBands)
    hostBands(bands, run);
  else
    plat::RunBands(bands, run, threads);
}

}  // namespace

std::vector<Rect> PlacedParts(const FramePlanes& frame, CGImageRef rendered, const Placement& placement) {
  const Shape s = ShapeOf(frame.layout);
  std::vector<Rect> parts;
  if (!Usable(frame, s)) return parts;
  WithDrawing(frame, s, rendered, placement, [&](const plat::CGImageDrawing& drawing) {
    const Rect covered = drawing.Covered();
    for (int32_t first = covered.top / kBandRows * kBandRows; first < covered.bottom; first += kBandRows)
      if (const Rect part = BandPart(drawing, frame, s, first, std::min<int32_t>(frame.height, first + kBandRows));
          part.bottom > part.top)
        parts.push_back(part);
  });
  return parts;
}

bool DrawPlacedOnFrame(const FramePlanes& frame, CGImageRef rendered, const Placement& placement, int threads,
                       const HostBands& hostBands, const FramePlanes* source) {
  const Shape s = ShapeOf(frame.layout);
  if (!Usable(frame, s) || (source && !SameShape(frame, *source, s))) return false;
  const int64_t copied = source ? FrameBytes(frame, s) / kCopiedBytesPerPixel : 0;
  bool drawn = false;
  WithDrawing(frame, s, rendered, placement, [&](const plat::CGImageDrawing& drawing) {
    const Rect covered = Widened(drawing.Covered(), frame, s);
    if (covered.bottom <= covered.top && !source) return;
    drawn = true;
    const int n = ThreadsFor(int64_t(covered.bottom - covered.top) * (covered.right - covered.left) + copied, threads);
    // A band's rows: for R, G, B, A drawn on as they are, else the part the picture reaches
    // converted, drawn on and converted back.
    const auto draw = [&](int32_t first, int32_t end) {
      if (frame.layout == FrameLayout::kRGBA)
        drawing.DrawRowsInto(first, end, frame.planes[0], frame.strides[0], 0, 0);
      else
        DrawBand(drawing, frame, s, first, end);
    };
    if (!source) return InBands(covered.top, covered.bottom, n, hostBands, draw);
    // A source is copied a band at a time, each band drawn on while its copy is in the cache:
    // one pass over the frame.
    InBands(0, frame.height, n, hostBands, [&](int32_t first, int32_t end) {
      CopyRows(*source, frame, s, first, end);
      draw(first, end);
    });
  });
  if (source && !drawn)
    InBands(0, frame.height, ThreadsFor(copied, threads), hostBands,
            [&](int32_t first, int32_t end) { CopyRows(*source, frame, s, first, end); });
  return true;
}

}  // namespace tamrik
