// The drawing on frames in their own pixel format against the long way round: the whole frame
// converted to the engine's pixels with the platform's rows, drawn on, converted back. Inside
// the part the picture covers the two agree bit for bit; outside it the frame, stride padding
// included, is as it was. Over layouts, matrices, ranges, blend modes, odd sizes and
// placements reaching past the frame's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/yuv/YuvRows.h"
#include "plugin/engine/frameDrawing.h"

namespace {

using namespace tamrik;

std::mt19937 gRandom(29);

// A picture with a transparent ground and see-through parts: premultiplied A, R, G, B.
plat::CGImageRef Picture(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      const bool ground = x < w / 5 || y < h / 6;
      const uint8_t a = ground ? 0 : uint8_t(x % 3 == 0 ? 255 : 64 + gRandom() % 192);
      p[0] = a;
      for (int c = 1; c < 4; ++c) p[c] = uint8_t(a ? gRandom() % (a + 1u) : 0);
    }
  return plat::CGImageCreateWithARGB(w, h, px.data(), std::ptrdiff_t(w) * 4);
}

struct Shape {
  int hShift, vShift;
};

Shape ShapeOf(FrameLayout l) {
  switch (l) {
    case FrameLayout::kI420:
    case FrameLayout::kNV12:
      return {1, 1};
    case FrameLayout::kYUY2:
    case FrameLayout::kUYVY:
    case FrameLayout::kI422:
      return {1, 0};
    default:
      return {0, 0};
  }
}

bool IsYuv(FrameLayout l) { return l != FrameLayout::kRGBA && l != FrameLayout::kBGRA && l != FrameLayout::kARGB; }

// A frame's samples as three full planes (Y, U, V at chroma resolution; or R, G, B, A), and
// their packing into the layout's planes with padding after each row.
struct Samples {
  int w, h, cw, ch;
  std::vector<uint8_t> y, u, v;  // or the pixels' R, G, B, A in y
};

struct Frame {
  FramePlanes planes;
  std::array<std::vector<uint8_t>, 3> bytes;
};

constexpr int kPadding = 13;
constexpr uint8_t kCanary = 0xA5;

Frame Pack(const Samples& s, FrameLayout layout) {
  Frame f;
  f.planes.layout = layout;
  f.planes.width = s.w, f.planes.height = s.h;
  auto plane = [&](int p, std::ptrdiff_t rowBytes, int rows) {
    f.planes.strides[p] = rowBytes + kPadding;
    f.bytes[p].assign(std::size_t(f.planes.strides[p]) * rows, kCanary);
    f.planes.planes[p] = f.bytes[p].data();
  };
  auto at = [&](int p, int row) { return f.planes.planes[p] + row * f.planes.strides[p]; };
  switch (layout) {
    case FrameLayout::kI420:
    case FrameLayout::kI422:
    case FrameLayout::kI444:
      plane(0, s.w, s.h), plane(1, s.cw, s.ch), plane(2, s.cw, s.ch);
      for (int r = 0; r < s.h; ++r) std::copy_n(&s.y[std::size_t(r) * s.w], s.w, at(0, r));
      for (int r = 0; r < s.ch; ++r) {
        std::copy_n(&s.u[std::size_t(r) * s.cw], s.cw, at(1, r));
        std::copy_n(&s.v[std::size_t(r) * s.cw], s.cw, at(2, r));
      }
      break;
    case FrameLayout::kNV12:
      plane(0, s.w, s.h), plane(1, 2 * s.cw, s.ch);
      for (int r = 0; r < s.h; ++r) std::copy_n(&s.y[std::size_t(r) * s.w], s.w, at(0, r));
      for (int r = 0; r < s.ch; ++r)
        for (int i = 0; i < s.cw; ++i)
          at(1, r)[2 * i] = s.u[std::size_t(r) * s.cw + i], at(1, r)[2 * i + 1] = s.v[std::size_t(r) * s.cw + i];
      break;
    case FrameLayout::kYUY2:
    case FrameLayout::kUYVY: {
      const bool yuy2 = layout == FrameLayout::kYUY2;
      plane(0, 4 * s.cw, s.h);
      for (int r = 0; r < s.h; ++r)
        for (int i = 0; i < s.cw; ++i) {
          uint8_t* p = at(0, r) + 4 * i;
          p[yuy2 ? 0 : 1] = s.y[std::size_t(r) * s.w + 2 * i];
          if (2 * i + 1 < s.w) p[yuy2 ? 2 : 3] = s.y[std::size_t(r) * s.w + 2 * i + 1];
          p[yuy2 ? 1 : 0] = s.u[std::size_t(r) * s.cw + i];
          p[yuy2 ? 3 : 2] = s.v[std::size_t(r) * s.cw + i];
        }
      break;
    }
    case FrameLayout::kRGBA:
    case FrameLayout::kBGRA:
    case FrameLayout::kARGB: {
      const std::array<int, 4> at4 = layout == FrameLayout::kRGBA   ? std::array{0, 1, 2, 3}
                                     : layout == FrameLayout::kBGRA ? std::array{2, 1, 0, 3}
                                                                    : std::array{1, 2, 3, 0};
      plane(0, 4 * s.w, s.h);
      for (int r = 0; r < s.h; ++r)
        for (int x = 0; x < s.w; ++x)
          for (int c = 0; c < 4; ++c) at(0, r)[4 * x + at4[c]] = s.y[(std::size_t(r) * s.w + x) * 4 + c];
      break;
    }
  }
  return f;
}

Samples RandomSamples(int w, int h, FrameLayout layout) {
  const Shape sh = ShapeOf(layout);
  Samples s{w, h, (w + (1 << sh.hShift) - 1) >> sh.hShift, (h + (1 << sh.vShift) - 1) >> sh.vShift, {}, {}, {}};
  auto fill = [](std::vector<uint8_t>& v, std::size_t n) {
    v.resize(n);
    for (uint8_t& b : v) b = uint8_t(gRandom());
  };
  if (!IsYuv(layout)) {
    fill(s.y, std::size_t(w) * h * 4);
    for (std::size_t i = 3; i < s.y.size(); i += 8) s.y[i] = 255;  // opaque and see-through frame pixels
    return s;
  }
  fill(s.y, std::size_t(w) * h);
  fill(s.u, std::size_t(s.cw) * s.ch);
  fill(s.v, std::size_t(s.cw) * s.ch);
  return s;
}

plat::YuvWeights Weights(YuvMatrix m) {
  return m == YuvMatrix::kBT601 ? plat::kBT601 : m == YuvMatrix::kBT709 ? plat::kBT709 : plat::kBT2020;
}

// The long way: every pixel to the engine's order, the whole frame drawn on, every pixel back.
Samples WholeFrameReference(const Samples& in, FrameLayout layout, YuvMatrix matrix, bool full,
                            plat::CGImageRef picture, const Placement& placement) {
  const int w = in.w, h = in.h;
  const Shape sh = ShapeOf(layout);
  std::vector<uint32_t> px(std::size_t(w) * h);
  const bool yuv = IsYuv(layout);
  if (yuv) {
    const plat::Decoding d = plat::DecodingFor(Weights(matrix), 8, full);
    for (int r = 0; r < h; ++r) {
      const std::size_t c = std::size_t(r >> sh.vShift) * in.cw;
      plat::DecodeRow8(&in.y[std::size_t(r) * w], &in.u[c], &in.v[c], &px[std::size_t(r) * w], w, sh.hShift, d);
    }
  } else {
    std::memcpy(px.data(), in.y.data(), in.y.size());
  }
  plat::CGContextRef ctx =
      plat::CGBitmapContextCreate(px.data(), std::size_t(w), std::size_t(h), 8, std::size_t(w) * 4, nullptr,
                                  yuv ? plat::kCGImageAlphaPremultipliedFirst : plat::kCGImageAlphaLast);
  DrawPlaced(ctx, Rect{0, 0, int16_t(h), int16_t(w)}, picture, placement, nullptr);
  plat::CGContextRelease(ctx);
  Samples out = in;
  if (!yuv) {
    std::memcpy(out.y.data(), px.data(), out.y.size());
    return out;
  }
  const plat::Encoding e = plat::EncodingFor(Weights(matrix), full);
  for (int r = 0; r < h; ++r) plat::EncodeLumaRow(&px[std::size_t(r) * w], &out.y[std::size_t(r) * w], w, e);
  for (int cr = 0; cr < in.ch; ++cr) {
    const int r = cr << sh.vShift, below = std::min(h - 1, r + sh.vShift);
    plat::EncodeChromaRow(&px[std::size_t(r) * w], &px[std::size_t(below) * w], &out.u[std::size_t(cr) * in.cw],
                          &out.v[std::size_t(cr) * in.cw], w, sh.hShift, e);
  }
  return out;
}

// Each byte of the drawn frame: the reference's inside the part (where the frame's pixel, or
// its chroma sample, lies in it), the original's outside. Returns where the first differs.
std::string Compare(const Frame& drawn, const Frame& reference, const Frame& original, const std::vector<Rect>& parts) {
  const FramePlanes& p = drawn.planes;
  const Shape sh = ShapeOf(p.layout);
  const bool packed422 = p.layout == FrameLayout::kYUY2 || p.layout == FrameLayout::kUYVY;
  for (int plane = 0; plane < 3; ++plane) {
    if (drawn.bytes[plane].empty()) continue;
    const std::ptrdiff_t stride = p.strides[plane];
    for (std::size_t i = 0; i < drawn.bytes[plane].size(); ++i) {
      const int row = int(i / stride), byte = int(i % stride);
      // The frame pixel a byte belongs to (its first, for chroma).
      int x = 0, y = row;
      if (!IsYuv(p.layout) || packed422)
        x = packed422 ? byte / 4 * 2 : byte / 4;
      else if (plane == 0)
        x = byte;
      else
        x = (p.layout == FrameLayout::kNV12 ? byte / 2 : byte) << sh.hShift, y = row << sh.vShift;
      const bool padding = byte >= stride - kPadding;
      const bool inside = !padding && std::any_of(parts.begin(), parts.end(), [&](const Rect& part) {
        return x >= part.left && x < part.right && y >= part.top && y < part.bottom;
      });
      const uint8_t want = (inside ? reference : original).bytes[plane][i];
      if (drawn.bytes[plane][i] != want)
        return "plane " + std::to_string(plane) + " row " + std::to_string(row) + " byte " + std::to_string(byte) +
               (inside ? " inside" : " outside") + ": " + std::to_string(drawn.bytes[plane][i]) + " not " +
               std::to_string(want);
    }
  }
  return "";
}

const char* Name(FrameLayout l) {
  constexpr const char* names[] = {"I420", "NV12", "YUY2", "UYVY", "I422", "I444", "RGBA", "BGRA", "ARGB"};
  return names[int(l)];
}

TEST(FrameDrawing, BitExactWithTheWholeFrameRoundTripInsideAndUntouchedOutside) {
  struct Where {
    int w, h;
    Rect rect;
    double turns, opacity;
  };
  const Where places[] = {
      {66, 44, {5, 7, 31, 40}, 0, 1},        // odd edges inside the frame, opaque
      {66, 44, {6, 8, 29, 37}, 0, 0.9},      // the picture at its own size, from an odd pixel
      {67, 45, {20, 33, 60, 80}, 0.1, 0.7},  // turned, past the odd right and bottom edges
      {66, 45, {-9, -5, 17, 23}, 0, 0.5},    // past the top and left
      {40, 33, {0, 0, 33, 40}, 0.5, 1},      // the whole frame
      {301, 6, {1, 3, 5, 320}, 0, 0.8},      // rows wider than any vector, past the odd right edge
  };
  const FrameLayout layouts[] = {FrameLayout::kI420, FrameLayout::kNV12, FrameLayout::kYUY2,
                                 FrameLayout::kUYVY, FrameLayout::kI422, FrameLayout::kI444,
                                 FrameLayout::kRGBA, FrameLayout::kBGRA, FrameLayout::kARGB};
  plat::CGImageRef picture = Picture(29, 23);
  int checked = 0;
  for (const FrameLayout layout : layouts)
    for (const YuvMatrix matrix : {YuvMatrix::kBT601, YuvMatrix::kBT709, YuvMatrix::kBT2020})
      for (const bool full : {false, true}) {
        if (!IsYuv(layout) && (matrix != YuvMatrix::kBT601 || full)) continue;  // no matrix to vary
        for (int16_t mode = 1; mode <= 16; ++mode)
          for (const Where& at : places) {
            const Placement placement{at.rect, at.turns, at.opacity, mode};
            const Samples samples = RandomSamples(at.w, at.h, layout);
            const Frame original = Pack(samples, layout);
            const Frame reference =
                Pack(WholeFrameReference(samples, layout, matrix, full, picture, placement), layout);
            const std::string what = std::string(Name(layout)) + " matrix " + std::to_string(int(matrix)) +
                                     (full ? " full" : " limited") + " mode " + std::to_string(mode) + " " +
                                     std::to_string(at.w) + "x" + std::to_string(at.h);
            // In place on one thread and on several, and into another frame from a copy.
            for (const auto& [threads, copy] : {std::pair{1, false}, {4, false}, {3, true}}) {
              Frame drawn = Pack(copy ? RandomSamples(at.w, at.h, layout) : samples, layout);
              drawn.planes.matrix = matrix, drawn.planes.fullRange = full;
              const std::vector<Rect> parts = PlacedParts(drawn.planes, picture, placement);
              ASSERT_FALSE(parts.empty()) << what;
              ASSERT_TRUE(
                  DrawPlacedOnFrame(drawn.planes, picture, placement, threads, {}, copy ? &original.planes : nullptr))
                  << what;
              const std::string wrong = Compare(drawn, reference, original, parts);
              ASSERT_EQ(wrong, "") << what << ", " << threads << " threads" << (copy ? ", copied" : "");
              ++checked;
            }
          }
      }
  plat::CGImageRelease(picture);
  EXPECT_GT(checked, 1000);
}

// Band by band, the box of the pixels the picture reaches: its transparent ground is left out,
// and the box widened to whole chroma samples.
TEST(FrameDrawing, ThePartsAreThePixelsReachedBandByBandWidenedToWholeChromaSamples) {
  plat::CGImageRef picture = Picture(25, 25);          // its columns 0..4 and rows 0..3 transparent
  const Placement placement{{4, 6, 29, 31}, 0, 1, 1};  // at its own size: rows 8..28, columns 11..30 reached
  const auto parts = [&](FrameLayout layout) {
    std::string text;
    for (const Rect& r : PlacedParts(Pack(RandomSamples(40, 32, layout), layout).planes, picture, placement))
      text += std::to_string(r.top) + "," + std::to_string(r.left) + "-" + std::to_string(r.bottom) + "," +
              std::to_string(r.right) + " ";
    return text;
  };
  EXPECT_EQ(parts(FrameLayout::kI444), "8,11-16,31 16,11-29,31 ");
  EXPECT_EQ(parts(FrameLayout::kI420), "8,10-16,32 16,10-30,32 ");
  EXPECT_EQ(parts(FrameLayout::kYUY2), "8,10-16,32 16,10-29,32 ");
  EXPECT_EQ(PlacedParts(Pack(RandomSamples(40, 32, FrameLayout::kI420), FrameLayout::kI420).planes, picture,
                        {{40, 50, 60, 70}, 0, 1, 1})
                .size(),
            0u);  // off the frame
  plat::CGImageRelease(picture);
}

TEST(FrameDrawing, UnusableFramesAreRefusedAndNothingToDrawLeavesTheFrame) {
  plat::CGImageRef picture = Picture(10, 10);
  const Samples s = RandomSamples(16, 8, FrameLayout::kNV12);
  const Frame original = Pack(s, FrameLayout::kNV12);
  Frame f = Pack(s, FrameLayout::kNV12);
  const Placement placement{{0, 0, 8, 16}, 0, 1, 1};
  FramePlanes missing = f.planes;
  missing.planes[1] = nullptr;
  FramePlanes narrow = f.planes;
  narrow.strides[0] = 15;
  FramePlanes empty = f.planes;
  empty.height = 0;
  for (const FramePlanes& bad : {missing, narrow, empty}) EXPECT_FALSE(DrawPlacedOnFrame(bad, picture, placement));
  EXPECT_TRUE(DrawPlacedOnFrame(f.planes, nullptr, placement));                    // no picture
  EXPECT_TRUE(DrawPlacedOnFrame(f.planes, picture, {{0, 0, 8, 16}, 0, 0, 1}));     // transparent
  EXPECT_TRUE(DrawPlacedOnFrame(f.planes, picture, {{20, 30, 40, 50}, 0, 1, 1}));  // off the frame
  EXPECT_EQ(f.bytes, original.bytes);
  plat::CGImageRelease(picture);
}

// A frame drawn from a source is its copy where nothing is drawn, rows of other strides too,
// and a source of another shape is refused before anything is written.
TEST(FrameDrawing, AFrameDrawnFromASourceIsItsCopyWhereverNothingIsDrawn) {
  plat::CGImageRef picture = Picture(10, 10);
  for (const FrameLayout layout : {FrameLayout::kI420, FrameLayout::kNV12, FrameLayout::kYUY2, FrameLayout::kRGBA}) {
    SCOPED_TRACE(Name(layout));
    const Frame source = Pack(RandomSamples(70, 131, layout), layout);
    const int planes = source.bytes[2].empty() ? source.bytes[1].empty() ? 1 : 2 : 3;
    const auto rows = [&](std::size_t p) { return std::ptrdiff_t(source.bytes[p].size()) / source.planes.strides[p]; };
    // The same rows with more padding: each row its own copy.
    Frame wide = Pack(RandomSamples(70, 131, layout), layout);
    for (std::size_t p = 0; p < std::size_t(planes); ++p) {
      const std::ptrdiff_t stride = source.planes.strides[p] + 7;
      wide.bytes[p].assign(std::size_t(stride * rows(p)), kCanary);
      wide.planes.planes[p] = wide.bytes[p].data(), wide.planes.strides[p] = stride;
    }
    const Placement none{{0, 0, 8, 16}, 0, 0, 1};  // transparent: nothing to draw
    const Placement somewhere{{40, 10, 60, 30}, 0, 1, 1};
    for (const auto& [rendered, placement] : {std::pair{picture, none}, {nullptr, none}, {picture, somewhere}}) {
      Frame into = wide;
      into.planes.planes = {into.bytes[0].data(), into.bytes[1].data(), into.bytes[2].data()};
      ASSERT_TRUE(DrawPlacedOnFrame(into.planes, rendered, placement, 0, {}, &source.planes));
      const std::vector<Rect> parts = rendered ? PlacedParts(into.planes, rendered, placement) : std::vector<Rect>{};
      const Rect part = parts.empty() ? Rect{} : Rect{parts.front().top, 0, parts.back().bottom, 0};
      for (std::size_t p = 0; p < std::size_t(planes); ++p)
        for (std::ptrdiff_t r = 0; r < rows(p); ++r) {
          const int frameRow = int(p > 0 && ShapeOf(layout).vShift ? 2 * r : r);
          if (frameRow + 1 >= part.top && frameRow < part.bottom) continue;  // drawn on
          const uint8_t* from = source.planes.planes[p] + r * source.planes.strides[p];
          const uint8_t* to = into.planes.planes[p] + r * into.planes.strides[p];
          ASSERT_TRUE(std::equal(from, from + source.planes.strides[p] - kPadding, to))
              << "plane " << p << " row " << r;
          ASSERT_EQ(to[into.planes.strides[p] - 1], kCanary);  // its own padding left alone
        }
    }
    Frame smaller = Pack(RandomSamples(70, 130, layout), layout);
    const Frame before = smaller;
    EXPECT_FALSE(DrawPlacedOnFrame(smaller.planes, picture, somewhere, 0, {}, &source.planes));
    EXPECT_EQ(smaller.bytes, before.bytes);
  }
  plat::CGImageRelease(picture);
}

}  // namespace
