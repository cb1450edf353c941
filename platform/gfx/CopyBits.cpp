// CopyBits: same-size copies row by row, shrinking by area averaging, enlarging by repeating
// whole pixels. A shrunk frame then shows every line of its source, and a picture dragged over
// it does not shimmer as dropped lines would.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/gfx/GfxPrivate.h"
#include "platform/gfx/PixelRows.h"
#include "platform/gfx/VectorClones.h"

namespace plat {
namespace {

using gfx::PixelBytes;
using gfx::Row;

// Same-size copy: whole rows of the part that both source and destination hold.
void CopyRows(const PixMap& src, PixMap& dst, const Rect& srcRect, const Rect& dstRect, Rect area) {
  const int32_t dx = srcRect.left - dstRect.left, dy = srcRect.top - dstRect.top;
  Rect srcArea{int16_t(area.top + dy), int16_t(area.left + dx), int16_t(area.bottom + dy), int16_t(area.right + dx)};
  if (!SectRect(&srcArea, &src.bounds, &srcArea)) return;
  area = Rect{int16_t(srcArea.top - dy), int16_t(srcArea.left - dx), int16_t(srcArea.bottom - dy),
              int16_t(srcArea.right - dx)};
  const std::size_t bytes = std::size_t(RectWidth(area)) * 4;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const uint32_t* from = Row(src, y + dy) - src.bounds.left + area.left + dx;
    uint32_t* to = Row(dst, y) - dst.bounds.left + area.left;
    if (&src == &dst)
      std::memmove(to, from, bytes);
    else
      CopyRow(reinterpret_cast<const uint8_t*>(from), reinterpret_cast<uint8_t*>(to), bytes);
  }
}

// The weights with which the source pixels along one axis make one destination pixel. Every
// destination pixel's weights add up to kAxisTotal, so that the average of both axes is a shift.
struct Taps {
  int32_t first = 0;  // source coordinate of the first weight
  int32_t count = 0;
  std::size_t weights = 0;  // index into AxisTaps::weights
};

struct AxisTaps {
  std::vector<Taps> taps;  // one per destination coordinate from `from`
  std::vector<uint16_t> weights;
};

// 2^8 per axis: a column's weighted sum of 8-bit values fits 16 bits, which halves the work of
// the heaviest loop. Shrinking by a power of two averages exactly; other ratios are within one.
constexpr int kAxisShift = 8;
constexpr uint32_t kAxisTotal = 1u << kAxisShift;

// The destination coordinates [from, to) of an axis whose source [s0, s0 + S) maps onto the
// destination [d0, d0 + D).
AxisTaps MakeAxis(int32_t s0, int32_t S, int32_t d0, int32_t D, int32_t from, int32_t to) {
  AxisTaps axis;
  axis.taps.reserve(std::size_t(to - from));
  if (S <= D) {  // enlarging or the same: the one source pixel under the destination pixel
    for (int32_t d = from; d < to; ++d) {
      axis.taps.push_back({s0 + int32_t(int64_t(d - d0) * S / D), 1, axis.weights.size()});
      axis.weights.push_back(uint16_t(kAxisTotal));
    }
    return axis;
  }
  // Destination pixel j covers [j*s, (j+1)*s) and source pixel i covers [i*d, (i+1)*d), in units
  // of 1/(D/g) of a source pixel.
  const int32_t g = std::gcd(S, D);
  const int64_t s = S / g, d = D / g;
  // The weight up to u within a destination pixel; differences of it add up to kAxisTotal.
  const auto upTo = [&](int64_t u) { return (u * kAxisTotal + s / 2) / s; };
  for (int32_t dd = from; dd < to; ++dd) {
    const int64_t j = dd - d0, start = j * s, end = start + s;
    const int64_t iFirst = start / d, iLast = (end - 1) / d;
    axis.taps.push_back({s0 + int32_t(iFirst), int32_t(iLast - iFirst + 1), axis.weights.size()});
    for (int64_t i = iFirst; i <= iLast; ++i) {
      const int64_t a = std::max(start, i * d) - start, b = std::min(end, (i + 1) * d) - start;
      axis.weights.push_back(uint16_t(upTo(b) - upTo(a)));
    }
  }
  return axis;
}

bool Within(const Taps& t, int32_t lo, int32_t hi) { return t.first >= lo && t.first + t.count <= hi; }

// The two inner loops are built for AVX2 as well, chosen at load time.

// sum[i] += w * in[i], in blocks of a fixed length, which the compiler vectorises.
VORLENT_VECTOR_CLONES
void AddWeighted(const uint8_t* __restrict in, uint16_t w, uint16_t* __restrict sum, std::size_t n) {
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (std::size_t k = 0; k < kBlock; ++k) sum[i + k] = uint16_t(sum[i + k] + w * in[i + k]);
  for (; i < n; ++i) sum[i] = uint16_t(sum[i] + w * in[i]);
}

// One destination row from the column sums; orMode ORs the result in.
VORLENT_VECTOR_CLONES
void ResampleRow(const Taps* __restrict taps, const uint16_t* __restrict weights, const uint16_t* __restrict column,
                 int32_t colFirst, int32_t colEnd, uint8_t* __restrict out, std::size_t count, bool orMode) {
  constexpr uint32_t kHalf = 1u << (2 * kAxisShift - 1);
  const uint8_t keep = orMode ? 0xFF : 0;
  for (std::size_t x = 0; x < count; ++x, out += 4) {
    const Taps& tx = taps[x];
    if (!Within(tx, colFirst, colEnd)) continue;
    uint32_t s0 = kHalf, s1 = kHalf, s2 = kHalf, s3 = kHalf;
    const uint16_t* c = column + std::size_t(tx.first - colFirst) * 4;
    const uint16_t* w = weights + tx.weights;
    for (int32_t k = 0; k < tx.count; ++k, c += 4) {
      const uint32_t wk = w[k];
      s0 += wk * c[0];
      s1 += wk * c[1];
      s2 += wk * c[2];
      s3 += wk * c[3];
    }
    constexpr int kShift = 2 * kAxisShift;
    out[0] = uint8_t((out[0] & keep) | (s0 >> kShift));
    out[1] = uint8_t((out[1] & keep) | (s1 >> kShift));
    out[2] = uint8_t((out[2] & keep) | (s2 >> kShift));
    out[3] = uint8_t((out[3] & keep) | (s3 >> kShift));
  }
}

void ScaledCopy(const PixMap& src, PixMap& dst, const Rect& srcRect, const Rect& dstRect, const Rect& area,
                bool orMode) {
  const AxisTaps xs =
      MakeAxis(srcRect.left, RectWidth(srcRect), dstRect.left, RectWidth(dstRect), area.left, area.right);
  const AxisTaps ys =
      MakeAxis(srcRect.top, RectHeight(srcRect), dstRect.top, RectHeight(dstRect), area.top, area.bottom);

  // The source columns the area reads, summed down the rows of one destination row.
  const int32_t colFirst = std::max<int32_t>(xs.taps.front().first, src.bounds.left);
  const int32_t colEnd = std::min<int32_t>(xs.taps.back().first + xs.taps.back().count, src.bounds.right);
  if (colFirst >= colEnd) return;
  std::vector<uint16_t> column(std::size_t(colEnd - colFirst) * 4);

  for (int32_t y = area.top; y < area.bottom; ++y) {
    const Taps& ty = ys.taps[std::size_t(y - area.top)];
    if (!Within(ty, src.bounds.top, src.bounds.bottom)) continue;
    std::fill(column.begin(), column.end(), uint16_t(0));
    for (int32_t k = 0; k < ty.count; ++k)
      AddWeighted(PixelBytes(src, colFirst, ty.first + k), ys.weights[ty.weights + std::size_t(k)], column.data(),
                  column.size());
    ResampleRow(xs.taps.data(), xs.weights.data(), column.data(), colFirst, colEnd, PixelBytes(dst, area.left, y),
                std::size_t(area.right - area.left), orMode);
  }
}

}  // namespace

void CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect, int16_t mode, void*) {
  if (!src || !dst || !srcRect || !dstRect || !src->baseAddr || !dst->baseAddr) return;
  if (RectWidth(*srcRect) <= 0 || RectHeight(*srcRect) <= 0 || RectWidth(*dstRect) <= 0 || RectHeight(*dstRect) <= 0)
    return;
  Rect area;
  if (!SectRect(dstRect, &dst->bounds, &area)) return;
  if (RectWidth(*srcRect) == RectWidth(*dstRect) && RectHeight(*srcRect) == RectHeight(*dstRect) && mode == srcCopy)
    CopyRows(*src, *dst, *srcRect, *dstRect, area);
  else
    ScaledCopy(*src, *dst, *srcRect, *dstRect, area, mode == srcOr);
}

}  // namespace plat
