/*
 * Mixes 4-byte pixels from one map into another, or hands the job to CopyBits when the opacity is
 * full. The mixing path clips the destination rectangle to its map, maps each remaining row and
 * column back to a source pixel by integer division, and gives the bytes to MixRow. Where the
 * source map has no such pixel, the destination stays as it was.
 */
#include "app/hosting/Blit.h"

#include <algorithm>
#include <cstddef>

#include "platform/gfx/PixelRows.h"

namespace vorlent {
namespace {

const uint8_t* PixelAt(const plat::PixMap& pm, int32_t x, int32_t y) {
  return pm.baseAddr + std::ptrdiff_t(y - pm.bounds.top) * pm.rowBytes + std::ptrdiff_t(x - pm.bounds.left) * 4;
}

}  // namespace

plat::HYPluginResult Blit(const plat::PixMap* source, plat::PixMap* dest, const plat::Rect* sourceRect,
                          const plat::Rect* destRect, int16_t opacity) {
  if (!source || !dest || !sourceRect || !destRect || !source->baseAddr || !dest->baseAddr)
    return plat::kPluginBadParams;
  if (opacity <= 0) return plat::kPluginOK;
  if (opacity >= 255) {
    plat::CopyBits(source, dest, sourceRect, destRect, plat::srcCopy, nullptr);
    return plat::kPluginOK;
  }
  const int32_t sw = plat::RectWidth(*sourceRect), sh = plat::RectHeight(*sourceRect);
  const int32_t dw = plat::RectWidth(*destRect), dh = plat::RectHeight(*destRect);
  plat::Rect area;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !plat::SectRect(destRect, &dest->bounds, &area))
    return plat::kPluginOK;
  const auto a = uint32_t(opacity);
  for (int32_t y = area.top; y < area.bottom; ++y) {
    // The offset is measured from the unclipped destRect, so clipping does not shift the picture.
    // With sh 2 and dh 4, rows 0 to 3 read source rows 0, 0, 1, 1.
    const int32_t sy = sourceRect->top + int32_t(int64_t(y - destRect->top) * sh / dh);
    if (sy < source->bounds.top || sy >= source->bounds.bottom) continue;
    auto* drow = const_cast<uint8_t*>(PixelAt(*dest, dest->bounds.left, y));
    if (sw == dw) {
      // Same width: one run of the row, clipped to the source's columns too.
      const int32_t dx = sourceRect->left - destRect->left;
      // dx turns a destination column into a source column. With dx -20 and a source map of
      // columns 0 to 99, only destination columns 20 to 119 have a source pixel.
      const int32_t x0 = std::max<int32_t>(area.left, source->bounds.left - dx);
      const int32_t x1 = std::min<int32_t>(area.right, source->bounds.right - dx);
      if (x0 < x1)
        plat::MixRow(PixelAt(*source, x0 + dx, sy), drow + std::ptrdiff_t(x0 - dest->bounds.left) * 4,
                     std::size_t(x1 - x0) * 4, a);
      continue;
    }
    for (int32_t x = area.left; x < area.right; ++x) {
      const int32_t sx = sourceRect->left + int32_t(int64_t(x - destRect->left) * sw / dw);
      if (sx < source->bounds.left || sx >= source->bounds.right) continue;
      plat::MixRow(PixelAt(*source, sx, sy), drow + std::ptrdiff_t(x - dest->bounds.left) * 4, 4, a);
    }
  }
  return plat::kPluginOK;
}

}  // namespace vorlent
