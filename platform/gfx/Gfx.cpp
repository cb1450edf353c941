#include "platform/gfx/Gfx.h"

#include "platform/gfx/PixelRows.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace plat {
namespace {

constexpr int32_t kRowAlign = 64;
// Larger buffers are refused rather than left to the kernel's overcommit to kill us later.
constexpr std::size_t kMaxBufferBytes = std::size_t(1) << 30;

// Each thread draws with its own current port: hosts of the filter may run instances on several.
thread_local GrafPtr gCurrentPort = nullptr;
thread_local GDHandle gCurrentDevice = nullptr;

// Frame-sized blocks are walked end to end every frame: huge pages spare most TLB misses.
uint8_t* NewBlock(std::size_t size) {
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  if (size < 2 * kHuge) return static_cast<uint8_t*>(std::aligned_alloc(kRowAlign, size));
  void* block = std::aligned_alloc(kHuge, (size + kHuge - 1) / kHuge * kHuge);
  if (block) ::madvise(block, size, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}

// Recently freed pixel blocks by size: the frame driver makes and disposes a scratch buffer
// per frame, and an HD block costs more to map than to clear. Under AddressSanitizer every
// block goes straight back to the allocator, so use after dispose is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif

class PixelPool {
 public:
  ~PixelPool() {
    for (auto& [size, blocks] : free_)
      for (void* b : blocks) std::free(b);
  }
  uint8_t* Take(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      auto it = free_.find(size);
      if (it != free_.end() && !it->second.empty()) {
        void* b = it->second.back();
        it->second.pop_back();
        cached_ -= size;
        return static_cast<uint8_t*>(b);
      }
    }
    return NewBlock(size);
  }
  void Give(uint8_t* block, std::size_t size) {
    if (kPooling) {
      std::lock_guard lock(mutex_);
      if (cached_ + size <= kMaxCached) {
        free_[size].push_back(block);
        cached_ += size;
        return;
      }
    }
    std::free(block);
  }

 private:
  static constexpr std::size_t kMaxCached = std::size_t(96) << 20;
  std::mutex mutex_;
  std::map<std::size_t, std::vector<void*>> free_;
  std::size_t cached_ = 0;
};

PixelPool& Pool() {
  static PixelPool pool;
  return pool;
}

uint32_t OpaquePixel(const RGBColor& c) {
  // Memory order A, R, G, B.
  const uint8_t bytes[4] = {0xFF, uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8)};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

uint32_t* Row(const PixMap& pm, int32_t y) {
  return reinterpret_cast<uint32_t*>(pm.baseAddr + std::ptrdiff_t(y - pm.bounds.top) * pm.rowBytes);
}

// The part of r that the current port may draw into.
bool DrawableArea(const Rect& r, Rect* out) {
  if (!gCurrentPort || !gCurrentPort->pixMap.baseAddr) return false;
  Rect area;
  if (!SectRect(&r, &gCurrentPort->pixMap.bounds, &area)) return false;
  return SectRect(&area, &gCurrentPort->clipRect, out);
}

template <class Op>
void ForEachPixel(const Rect& r, Op op) {
  Rect area;
  if (!DrawableArea(r, &area)) return;
  const PixMap& pm = gCurrentPort->pixMap;
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint32_t* row = Row(pm, y) - pm.bounds.left;
    for (int32_t x = area.left; x < area.right; ++x) op(row[x]);
  }
}

void PutPixel(int32_t x, int32_t y, uint32_t value) {
  const Rect& b = gCurrentPort->pixMap.bounds;
  const Rect& c = gCurrentPort->clipRect;
  if (x < std::max(b.left, c.left) || x >= std::min(b.right, c.right) || y < std::max(b.top, c.top) ||
      y >= std::min(b.bottom, c.bottom))
    return;
  uint32_t& px = Row(gCurrentPort->pixMap, y)[x - b.left];
  px = gCurrentPort->penMode == patOr ? (px | value) : value;
}

void PaintWith(const Rect& r, uint32_t value) {
  if (!gCurrentPort) return;
  const bool orMode = gCurrentPort->penMode == patOr;
  ForEachPixel(r, [&](uint32_t& px) { px = orMode ? (px | value) : value; });
}

GWorldPtr MakePort(uint8_t* pixels, int32_t rowBytes, const Rect& bounds, bool owns) {
  auto* port = new (std::nothrow) GrafPort;
  if (!port) return nullptr;
  port->pixMap.baseAddr = pixels;
  port->pixMap.rowBytes = rowBytes;
  port->pixMap.bounds = bounds;
  port->portRect = bounds;
  port->clipRect = bounds;
  port->ownsPixels = owns;
  return port;
}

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

}  // namespace

OSErr NewGWorld(GWorldPtr* out, int16_t pixelDepth, const Rect* bounds, void*, GDHandle, GWorldFlags flags) {
  if (!out) return paramErr;
  *out = nullptr;
  if (!bounds || pixelDepth != 32) return paramErr;
  const int32_t w = RectWidth(*bounds), h = RectHeight(*bounds);
  if (w < 0 || h < 0 || w > INT16_MAX || h > INT16_MAX) return paramErr;  // bounds are 16-bit
  const int32_t rowBytes = std::max<int32_t>(kRowAlign, (w * 4 + kRowAlign - 1) / kRowAlign * kRowAlign);
  const std::size_t size = std::size_t(rowBytes) * std::size_t(std::max(h, 1));
  if (size > kMaxBufferBytes) return memFullErr;
  uint8_t* pixels = Pool().Take(size);
  if (!pixels) return memFullErr;
  if (!(flags & noClearPixels)) std::memset(pixels, 0, size);
  GWorldPtr port = MakePort(pixels, rowBytes, Rect{0, 0, int16_t(h), int16_t(w)}, true);
  if (!port) {
    Pool().Give(pixels, size);
    return memFullErr;
  }
  port->pixelBytes = size;
  *out = port;
  return noErr;
}

GWorldPtr NewGWorldFromPtr(uint8_t* pixels, int32_t rowBytes, const Rect& bounds) {
  return MakePort(pixels, rowBytes, bounds, false);
}

void DisposeGWorld(GWorldPtr world) {
  if (!world) return;
  if (gCurrentPort == world) gCurrentPort = nullptr;
  if (world->reclaim) return world->reclaim(world, world->reclaimContext);
  if (world->ownsPixels) Pool().Give(world->pixMap.baseAddr, world->pixelBytes);
  delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixMapRef : nullptr; }
bool LockPixels(PixMapHandle pm) { return pm != nullptr; }
void UnlockPixels(PixMapHandle) {}
// Pixels never move in this layer, so they are always reported locked.
GWorldFlags GetPixelsState(PixMapHandle) { return pixelsLocked; }
void SetPixelsState(PixMapHandle, GWorldFlags) {}
Ptr GetPixBaseAddr(PixMapHandle pm) { return pm ? reinterpret_cast<Ptr>((*pm)->baseAddr) : nullptr; }
int32_t GetPixRowBytes(PixMapHandle pm) { return pm ? (*pm)->rowBytes : 0; }

Rect* GetPortBounds(CGrafPtr port, Rect* out) {
  if (out) *out = port ? port->portRect : Rect{};
  return out;
}

const PixMap* GetPortBitMapForCopyBits(CGrafPtr port) { return port ? &port->pixMap : nullptr; }

void GetGWorld(CGrafPtr* port, GDHandle* device) {
  if (port) *port = gCurrentPort;
  if (device) *device = gCurrentDevice;
}

void SetGWorld(CGrafPtr port, GDHandle device) {
  gCurrentPort = port;
  gCurrentDevice = device;
}

void GetPort(GrafPtr* port) {
  if (port) *port = gCurrentPort;
}
void SetPort(GrafPtr port) { gCurrentPort = port; }

void CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect, int16_t mode, void*) {
  if (!src || !dst || !srcRect || !dstRect || !src->baseAddr || !dst->baseAddr) return;
  const int32_t sw = RectWidth(*srcRect), sh = RectHeight(*srcRect);
  const int32_t dw = RectWidth(*dstRect), dh = RectHeight(*dstRect);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  Rect area;
  if (!SectRect(dstRect, &dst->bounds, &area)) return;
  if (sw == dw && sh == dh && mode == srcCopy) {
    CopyRows(*src, *dst, *srcRect, *dstRect, area);
    return;
  }
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const int32_t sy = srcRect->top + int32_t(int64_t(y - dstRect->top) * sh / dh);
    if (sy < src->bounds.top || sy >= src->bounds.bottom) continue;
    const uint32_t* srow = Row(*src, sy) - src->bounds.left;
    uint32_t* drow = Row(*dst, y) - dst->bounds.left;
    for (int32_t x = area.left; x < area.right; ++x) {
      const int32_t sx = srcRect->left + int32_t(int64_t(x - dstRect->left) * sw / dw);
      if (sx < src->bounds.left || sx >= src->bounds.right) continue;
      drow[x] = mode == srcOr ? (drow[x] | srow[sx]) : srow[sx];
    }
  }
}

void RGBForeColor(const RGBColor* color) {
  if (gCurrentPort && color) gCurrentPort->foreColor = *color;
}
void RGBBackColor(const RGBColor* color) {
  if (gCurrentPort && color) gCurrentPort->backColor = *color;
}
void GetForeColor(RGBColor* color) {
  if (color) *color = gCurrentPort ? gCurrentPort->foreColor : RGBColor{};
}
void GetBackColor(RGBColor* color) {
  if (color) *color = gCurrentPort ? gCurrentPort->backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
}
void PenMode(int16_t mode) {
  if (gCurrentPort) gCurrentPort->penMode = mode;
}
void ClipRect(const Rect* r) {
  if (gCurrentPort && r) gCurrentPort->clipRect = *r;
}

void PaintRect(const Rect* r) {
  if (r && gCurrentPort) PaintWith(*r, OpaquePixel(gCurrentPort->foreColor));
}

void EraseRect(const Rect* r) {
  if (!r || !gCurrentPort) return;
  const uint32_t value = OpaquePixel(gCurrentPort->backColor);
  ForEachPixel(*r, [&](uint32_t& px) { px = value; });
}

void InvertRect(const Rect* r) {
  if (!r) return;
  const uint32_t mask = ~OpaquePixel(RGBColor{}) ;  // every byte but alpha
  ForEachPixel(*r, [&](uint32_t& px) { px ^= mask; });
}

void FrameRect(const Rect* r) {
  if (!r || !gCurrentPort || RectWidth(*r) <= 0 || RectHeight(*r) <= 0) return;
  const uint32_t value = OpaquePixel(gCurrentPort->foreColor);
  const Rect edges[4] = {
      {r->top, r->left, int16_t(r->top + 1), r->right},
      {int16_t(r->bottom - 1), r->left, r->bottom, r->right},
      {r->top, r->left, r->bottom, int16_t(r->left + 1)},
      {r->top, int16_t(r->right - 1), r->bottom, r->right},
  };
  for (const Rect& e : edges) PaintWith(e, value);
}

void FrameOval(const Rect* r) {
  if (!r || !gCurrentPort) return;
  const int32_t w = RectWidth(*r), h = RectHeight(*r);
  if (w <= 0 || h <= 0) return;
  const uint32_t value = OpaquePixel(gCurrentPort->foreColor);
  const double a = w / 2.0, b = h / 2.0;
  auto inside = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    const double dx = (x + 0.5 - a) / a, dy = (y + 0.5 - b) / b;
    return dx * dx + dy * dy <= 1.0;
  };
  // The outline is every pixel of the oval that has a 4-neighbour outside it.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (inside(x, y) && !(inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1)))
        PutPixel(r->left + x, r->top + y, value);
}

void SetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (r) *r = Rect{top, left, bottom, right};
}

void OffsetRect(Rect* r, int16_t dh, int16_t dv) {
  if (!r) return;
  r->left = int16_t(r->left + dh);
  r->right = int16_t(r->right + dh);
  r->top = int16_t(r->top + dv);
  r->bottom = int16_t(r->bottom + dv);
}

bool SectRect(const Rect* a, const Rect* b, Rect* out) {
  Rect s{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  const bool nonEmpty = s.left < s.right && s.top < s.bottom;
  if (out) *out = nonEmpty ? s : Rect{};
  return nonEmpty;
}

bool EmptyRect(const Rect* r) { return !r || r->left >= r->right || r->top >= r->bottom; }

bool PtInRect(Point pt, const Rect* r) {
  return r && pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}

}  // namespace plat
