// The conversion kernels against the formulas worked in floating point, at sizes whose last
// row and column have no partner for the halved chroma, for each subsampling and both ranges;
// and the bands they run in.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/colour/ColourConversion.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent::test {
namespace {

// Weights of red and blue in luma; green gets the rest, 1 - 0.2126 - 0.0722 = 0.7152.
constexpr double kKr = 0.2126, kKb = 0.0722;  // BT.709
// Both are odd on purpose: halved chroma then has (37 + 1) >> 1 = 19 columns and (9 + 1) >> 1 = 5
// rows, the last of each covering a single luma column or row.
constexpr int kW = 37, kH = 9;

// The buffer is sized from format, width and height, so these are set first. Rows may be padded,
// which is why samples are addressed through linesize and not kW.
av::Frame NewFrame(AVPixelFormat format) {
  av::Frame f = av::NewFrame();
  f->format = format;
  f->width = kW;
  f->height = kH;
  if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
  return f;
}

// A packed picture, four bytes a pixel in the order A, R, G, B, with no padding between rows. A
// map points into this object's own bytes, so it is valid only while the object lives; a copied
// Argb has separate storage.
struct Argb {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kW * kH * 4);
  plat::PixMap map() { return {bytes.data(), kW * 4, {0, 0, kH, kW}, 32}; }
  const uint8_t* at(int x, int y) const { return &bytes[std::size_t((y * kW + x) * 4)]; }
};

struct Format {
  AVPixelFormat format;
  // Shifts from luma to chroma coordinates: 1 halves, 0 keeps. The rounding up written as (size +
  // shift) >> shift holds only for these two values.
  int hShift, vShift;
  bool full;
};
const Format kFormats[] = {{AV_PIX_FMT_YUV420P, 1, 1, false},
                           {AV_PIX_FMT_YUV422P, 1, 0, true},
                           {AV_PIX_FMT_YUV444P, 0, 0, false},
                           {AV_PIX_FMT_YUVJ420P, 1, 1, true}};

// A BT.709 picture of random samples in the format's range.
av::Frame RandomYuv(const Format& f, std::mt19937& random) {
  av::Frame yuv = NewFrame(f.format);
  yuv->colorspace = AVCOL_SPC_BT709;
  yuv->color_range = f.full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // Codes run from 0 to 255 in either range, so limited-range pictures also hold luma outside 16
  // to 235, and many results need clamping.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? (kH + f.vShift) >> f.vShift : kH); ++y)
      for (int x = 0; x < (p ? (kW + f.hShift) >> f.hShift : kW); ++x)
        yuv->data[p][y * yuv->linesize[p] + x] = uint8_t(random() % 256);
  return yuv;
}

TEST(ColourConversion, YuvToArgbMatchesTheFormulas) {
  std::mt19937 random(7);
  for (const Format& f : kFormats) {
    av::Frame yuv = RandomYuv(f, random);
    Argb out;
    ToArgb().Convert(*yuv, out.map(), false);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double l = yuv->data[0][y * yuv->linesize[0] + x];
        // Each pixel takes the one chroma sample covering it, without interpolation: with both
        // directions halved, pixel (5, 3) reads sample (2, 1).
        const int ci = (y >> f.vShift) * yuv->linesize[1] + (x >> f.hShift);
        const double u = yuv->data[1][ci] - 128.0, v = yuv->data[2][ci] - 128.0;
        // Limited range stretches 219 luma steps from 16, and 224 chroma steps, to 255: luma 235
        // gives (235 - 16) * 255 / 219 = 255.
        const double ys = f.full ? 1 : 255.0 / 219, cs = f.full ? 1 : 255.0 / 224, yl = (l - (f.full ? 0 : 16)) * ys;
        const double kg = 1 - kKr - kKb;
        // Red and blue come straight from their colour differences; green is what luma leaves
        // after their weighted shares, divided by green's own weight.
        const double rgb[3] = {yl + 2 * (1 - kKr) * cs * v,
                               yl - (2 * (1 - kKb) * kKb * u + 2 * (1 - kKr) * kKr * v) * cs / kg,
                               yl + 2 * (1 - kKb) * cs * u};
        EXPECT_EQ(out.at(x, y)[0], 255);
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(out.at(x, y)[1 + c], std::clamp(std::round(rgb[c]), 0.0, 255.0), 1)
              << av_get_pix_fmt_name(f.format) << " at " << x << "," << y;
      }
  }
}

TEST(ColourConversion, ArgbToYuvMatchesTheFormulasAveragingChroma) {
  std::mt19937 random(11);
  Argb in;
  // Every fourth byte, from the first, is alpha and stays opaque; the others are random.
  for (std::size_t i = 0; i < in.bytes.size(); ++i) in.bytes[i] = i % 4 ? uint8_t(random() % 256) : 255;
  for (const Format& f : kFormats) {
    av::Frame yuv = NewFrame(f.format);
    FromArgb(kW, kH, f.format, AVCOL_SPC_BT709, f.full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG).Convert(in.map(), *yuv);
    // The inverse scales: in limited range white, luma 255, becomes 16 + 219 = 235.
    const double ys = f.full ? 255.0 / 255 : 219.0 / 255, cs = f.full ? 1 : 224.0 / 255, yo = f.full ? 0 : 16;
    auto luma = [&](const uint8_t* p) { return kKr * p[1] + (1 - kKr - kKb) * p[2] + kKb * p[3]; };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        EXPECT_NEAR(yuv->data[0][y * yuv->linesize[0] + x], std::round(yo + ys * luma(in.at(x, y))), 1)
            << av_get_pix_fmt_name(f.format) << " luma at " << x << "," << y;
    // Chroma of the pixels each sample covers; the last row or column stands in for its
    // missing partner.
    for (int cy = 0; cy < (kH + f.vShift) >> f.vShift; ++cy)
      for (int cx = 0; cx < (kW + f.hShift) >> f.hShift; ++cx) {
        double u = 0, v = 0;
        for (int dy = 0; dy <= f.vShift; ++dy)
          for (int dx = 0; dx <= f.hShift; ++dx) {
            // Clamping repeats the edge pixel: at cx = 18 with halved width, dx = 1 asks for
            // column 37 and gets 36 again.
            const uint8_t* p = in.at(std::min((cx << f.hShift) + dx, kW - 1), std::min((cy << f.vShift) + dy, kH - 1));
            // The divisor brings the difference to at most 127.5 either way: pure blue gives 255 *
            // (1 - kKb) / (2 * (1 - kKb)) = 127.5.
            u += (p[3] - luma(p)) / (2 * (1 - kKb));
            v += (p[1] - luma(p)) / (2 * (1 - kKr));
          }
        // Repeated edge pixels count too, so the divisor is the same everywhere: 4, 2 or 1 by
        // format.
        const double n = double((1 + f.hShift) * (1 + f.vShift));
        EXPECT_NEAR(yuv->data[1][cy * yuv->linesize[1] + cx], std::round(128 + cs * u / n), 1)
            << av_get_pix_fmt_name(f.format) << " blue chroma at " << cx << "," << cy;
        EXPECT_NEAR(yuv->data[2][cy * yuv->linesize[2] + cx], std::round(128 + cs * v / n), 1)
            << av_get_pix_fmt_name(f.format) << " red chroma at " << cx << "," << cy;
      }
  }
}

// Bytes of a plane's row, as many as the picture has in that plane.
std::string PlaneRowBytes(const AVFrame& f, const Format& fmt, int plane, int row) {
  // Padding beyond the picture's width is left out, as its bytes carry no picture and could differ
  // between equal frames.
  const int width = plane ? (kW + fmt.hShift) >> fmt.hShift : kW;
  return {reinterpret_cast<const char*>(f.data[plane] + row * f.linesize[plane]), std::size_t(width)};
}

TEST(ColourConversion, RowsGivenBackAsHandedInKeepTheirDecodedYuv) {
  std::mt19937 random(5);
  for (const Format& f : kFormats) {
    av::Frame decoded = RandomYuv(f, random);
    Argb handed;
    ASSERT_TRUE(ToArgb().Convert(*decoded, handed.map(), false));
    const plat::PixMap handedMap = handed.map();
    FromArgb back(kW, kH, f.format, AVCOL_SPC_BT709, f.full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    const std::string name = av_get_pix_fmt_name(f.format);

    // Given back untouched: the decoded picture itself, where a round trip would move codes.
    av::Frame same = NewFrame(f.format), roundTrip = NewFrame(f.format);
    Argb copy = handed;
    EXPECT_EQ(back.Convert(copy.map(), *same, {&handedMap, decoded.get()}), std::optional<bool>(true)) << name;
    EXPECT_EQ(back.Convert(copy.map(), *roundTrip), std::nullopt) << name;
    int moved = 0;
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? (kH + f.vShift) >> f.vShift : kH); ++y) {
        EXPECT_EQ(PlaneRowBytes(*same, f, p, y), PlaneRowBytes(*decoded, f, p, y)) << name << " plane " << p;
        moved += PlaneRowBytes(*roundTrip, f, p, y) != PlaneRowBytes(*decoded, f, p, y);
      }
    EXPECT_GT(moved, 0) << name;

    // One pixel changed in row 4, and the last row (alone with halved chroma): their rows, and
    // the row sharing their chroma, are converted; the rest stay as decoded.
    Argb drawn = handed;
    drawn.bytes[std::size_t((4 * kW + 3) * 4 + 1)] ^= 0x40;
    drawn.bytes[std::size_t(((kH - 1) * kW) * 4 + 2)] ^= 0x40;
    av::Frame mixed = NewFrame(f.format), converted = NewFrame(f.format);
    EXPECT_EQ(back.Convert(drawn.map(), *mixed, {&handedMap, decoded.get()}), std::optional<bool>(false)) << name;
    back.Convert(drawn.map(), *converted);
    for (int y = 0; y < kH; ++y) {
      const bool touched = (y >> f.vShift) == (4 >> f.vShift) || y == kH - 1;
      EXPECT_EQ(PlaneRowBytes(*mixed, f, 0, y), PlaneRowBytes(touched ? *converted : *decoded, f, 0, y))
          << name << " luma row " << y;
      for (int p = 1; p < 3 && y % (1 << f.vShift) == 0; ++p)
        EXPECT_EQ(PlaneRowBytes(*mixed, f, p, y >> f.vShift),
                  PlaneRowBytes(touched ? *converted : *decoded, f, p, y >> f.vShift))
            << name << " chroma row of " << y;
    }

    // A frame that came back whole shares the decoded picture's buffers; the next frame
    // converted into it gets buffers of its own, and the decoded picture (the decoder's) stays.
    EXPECT_EQ(same->data[0], decoded->data[0]) << name;
    const std::string decodedRow = PlaneRowBytes(*decoded, f, 0, 4);
    EXPECT_EQ(back.Convert(drawn.map(), *same, {&handedMap, decoded.get()}), std::optional<bool>(false)) << name;
    EXPECT_NE(same->data[0], decoded->data[0]) << name;
    EXPECT_EQ(PlaneRowBytes(*decoded, f, 0, 4), decodedRow) << name;
    EXPECT_EQ(PlaneRowBytes(*same, f, 0, 4), PlaneRowBytes(*converted, f, 0, 4)) << name;

    // Decoded in another range than the encoder writes: nothing to keep, all converted.
    decoded->color_range = f.full ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    if (!f.full || f.format != AV_PIX_FMT_YUVJ420P) {
      av::Frame other = NewFrame(f.format);
      EXPECT_EQ(back.Convert(copy.map(), *other, {&handedMap, decoded.get()}), std::nullopt) << name;
      EXPECT_EQ(PlaneRowBytes(*other, f, 0, 0), PlaneRowBytes(*roundTrip, f, 0, 0)) << name;
    }
  }
}

}  // namespace
}  // namespace vorlent::test
