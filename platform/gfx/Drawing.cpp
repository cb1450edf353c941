// Rectangle and pen drawing on the current port: colours, the pen's transfer mode, the clip
// rectangle, painting, erasing, inverting, and one-pixel frames and oval outlines.
#include <algorithm>
#include <cstring>

#include "platform/gfx/GfxPrivate.h"

namespace plat {
namespace {

using gfx::Row;

GrafPtr CurrentPort() {
  CGrafPtr port = nullptr;
  GetGWorld(&port, nullptr);
  return port;
}

uint32_t OpaquePixel(const RGBColor& c) {
  // Memory order A, R, G, B.
  const uint8_t bytes[4] = {0xFF, uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8)};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// The part of r that the port may draw into.
bool DrawableArea(const GrafPort& port, const Rect& r, Rect* out) {
  if (!port.pixMap.baseAddr) return false;
  Rect area;
  if (!SectRect(&r, &port.pixMap.bounds, &area)) return false;
  return SectRect(&area, &port.clipRect, out);
}

template <class Op>
void ForEachPixel(GrafPort& port, const Rect& r, Op op) {
  Rect area;
  if (!DrawableArea(port, r, &area)) return;
  const PixMap& pm = port.pixMap;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint32_t* row = Row(pm, y) - pm.bounds.left;
    for (int32_t x = area.left; x < area.right; ++x) op(row[x]);
  }
}

// The pen is solid: with colour pixels, its OR modes paint the fore colour just as its copy mode.
void PaintWith(GrafPort& port, const Rect& r, uint32_t value) {
  ForEachPixel(port, r, [&](uint32_t& px) { px = value; });
}

}  // namespace

void RGBForeColor(const RGBColor* color) {
  if (GrafPtr port = CurrentPort(); port && color) port->foreColor = *color;
}
void RGBBackColor(const RGBColor* color) {
  if (GrafPtr port = CurrentPort(); port && color) port->backColor = *color;
}
void GetForeColor(RGBColor* color) {
  if (color) *color = CurrentPort() ? CurrentPort()->foreColor : RGBColor{};
}
void GetBackColor(RGBColor* color) {
  if (color) *color = CurrentPort() ? CurrentPort()->backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
}
void PenMode(int16_t mode) {
  if (GrafPtr port = CurrentPort()) port->penMode = mode;
}
void PenNormal() { PenMode(patCopy); }
void ClipRect(const Rect* r) {
  if (GrafPtr port = CurrentPort(); port && r) port->clipRect = *r;
}

void PaintRect(const Rect* r) {
  if (GrafPtr port = CurrentPort(); port && r) PaintWith(*port, *r, OpaquePixel(port->foreColor));
}

void EraseRect(const Rect* r) {
  GrafPtr port = CurrentPort();
  if (!r || !port) return;
  PaintWith(*port, *r, OpaquePixel(port->backColor));
}

void InvertRect(const Rect* r) {
  GrafPtr port = CurrentPort();
  if (!r || !port) return;
  const uint32_t mask = ~OpaquePixel(RGBColor{});  // every byte but alpha
  ForEachPixel(*port, *r, [&](uint32_t& px) { px ^= mask; });
}

void FrameRect(const Rect* r) {
  GrafPtr port = CurrentPort();
  if (!r || !port || RectWidth(*r) <= 0 || RectHeight(*r) <= 0) return;
  const uint32_t value = OpaquePixel(port->foreColor);
  const Rect edges[4] = {
      {r->top, r->left, int16_t(r->top + 1), r->right},
      {int16_t(r->bottom - 1), r->left, r->bottom, r->right},
      {int16_t(r->top + 1), r->left, int16_t(r->bottom - 1), int16_t(r->left + 1)},
      {int16_t(r->top + 1), int16_t(r->right - 1), int16_t(r->bottom - 1), r->right},
  };
  for (const Rect& e : edges) PaintWith(*port, e, value);
}

void FrameOval(const Rect* r) {
  GrafPtr port = CurrentPort();
  if (!r || !port) return;
  const int32_t w = RectWidth(*r), h = RectHeight(*r);
  if (w <= 0 || h <= 0) return;
  const uint32_t value = OpaquePixel(port->foreColor);
  const double a = w / 2.0, b = h / 2.0;
  auto inside = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    const double dx = (x + 0.5 - a) / a, dy = (y + 0.5 - b) / b;
    return dx * dx + dy * dy <= 1.0;
  };
  // The outline is every pixel of the oval that has a 4-neighbour outside it; each is drawn once.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (inside(x, y) && !(inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1))) {
        const auto px = int16_t(r->left + x), py = int16_t(r->top + y);
        PaintWith(*port, Rect{py, px, int16_t(py + 1), int16_t(px + 1)}, value);
      }
}

}  // namespace plat
