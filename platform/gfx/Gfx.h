// Offscreen pixel buffers and their drawing ports: 32-bit pixels in memory order alpha, red,
// green, blue, bounds with top-left (0, 0), rows at a stride aligned for SIMD. One port is
// current at a time; routines that change it save and restore it. Rectangle and pen drawing
// work on the current port, clipped to its clip rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi/Types.h"

namespace plat {

struct PixMap {
  uint8_t* baseAddr = nullptr;
  int32_t rowBytes = 0;  // bytes from one row to the next
  Rect bounds;
  int16_t pixelSize = 32;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

struct GDevice;
using GDHandle = GDevice**;

using GWorldFlags = uint32_t;
constexpr GWorldFlags pixelsLocked = 1u << 7;
// For NewGWorld: the caller writes every pixel before it reads any, so they are not cleared.
constexpr GWorldFlags noClearPixels = 1u << 16;

// Pen transfer modes and copy modes this layer draws with.
constexpr int16_t srcCopy = 0;
constexpr int16_t srcOr = 1;
constexpr int16_t patCopy = 8;
constexpr int16_t patOr = 9;

struct GrafPort {
  PixMap pixMap;
  PixMap* pixMapRef = &pixMap;  // what GetGWorldPixMap hands out as a handle
  Rect portRect;
  Rect clipRect;
  RGBColor foreColor{0, 0, 0};
  RGBColor backColor{0xFFFF, 0xFFFF, 0xFFFF};
  int16_t penMode = patCopy;
  GWorldFlags pixelState = pixelsLocked;
  bool ownsPixels = true;
  // A buffer lent by another layer (a host's frame): DisposeGWorld hands it back through this
  // instead of freeing it, so that whoever ends its use last cannot free it twice.
  void (*reclaim)(GrafPort* world, void* context) = nullptr;
  void* reclaimContext = nullptr;
  std::size_t pixelBytes = 0;  // size of the owned pixel block
};
using GrafPtr = GrafPort*;
using CGrafPtr = GrafPort*;
using GWorldPtr = GrafPort*;

// A new buffer of the rectangle's size, bounds moved to (0, 0), pixels zero (transparent black)
// unless flags hold noClearPixels.
// Depth must be 32. Returns noErr, memFullErr (also for more than 1 GiB of pixels) or paramErr;
// *out is nil on failure.
OSErr NewGWorld(GWorldPtr* out, int16_t pixelDepth, const Rect* bounds, void* colorTable, GDHandle device,
                GWorldFlags flags);
void DisposeGWorld(GWorldPtr world);
// Disposes of a buffer that owns its pixels and hands them to the caller, who frees them with
// std::free. Nil, and nothing disposed, for a buffer over someone else's pixels.
uint8_t* DisposeGWorldKeepingPixels(GWorldPtr world);
// A port over pixels that someone else owns (a window's backing store, a host's frame).
GWorldPtr NewGWorldFromPtr(uint8_t* pixels, int32_t rowBytes, const Rect& bounds);

PixMapHandle GetGWorldPixMap(GWorldPtr world);
bool LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
GWorldFlags GetPixelsState(PixMapHandle pm);
void SetPixelsState(PixMapHandle pm, GWorldFlags state);
Ptr GetPixBaseAddr(PixMapHandle pm);
int32_t GetPixRowBytes(PixMapHandle pm);
Rect* GetPortBounds(CGrafPtr port, Rect* out);
const PixMap* GetPortBitMapForCopyBits(CGrafPtr port);

void GetGWorld(CGrafPtr* port, GDHandle* device);
void SetGWorld(CGrafPtr port, GDHandle device);
// Saves the current port and device and restores them when it goes out of scope.
class SavedGWorld {
 public:
  SavedGWorld() { GetGWorld(&port_, &device_); }
  ~SavedGWorld() { SetGWorld(port_, device_); }
  SavedGWorld(const SavedGWorld&) = delete;
  SavedGWorld& operator=(const SavedGWorld&) = delete;

 private:
  CGrafPtr port_ = nullptr;
  GDHandle device_ = nullptr;
};
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);

// Copy of srcRect onto dstRect, clipped to the destination's bounds. Where the destination is
// smaller, each of its pixels is the average of the source pixels it covers (weighted by how
// much of each it covers), so nothing is dropped; where it is larger, whole pixels repeat.
// Pixels that would come from outside the source's bounds are left alone. srcCopy replaces;
// srcOr ORs the pixels in.
void CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect, int16_t mode, void* maskRegion);

void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);
// The pen's transfer mode. The pen is solid, so every mode paints the fore colour where it
// draws: with colour pixels, the OR modes (srcOr, patOr) do what copying does.
void PenMode(int16_t mode);
// The pen back to copying.
void PenNormal();
// Drawing stays inside r until the next ClipRect; the port's rectangle lifts the limit.
void ClipRect(const Rect* r);

// Drawing on the current port with its pen: paint in the fore colour, erase to the back colour,
// invert the colour channels, 1-pixel frame and oval outline in the fore colour. Pixels drawn are opaque.
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void InvertRect(const Rect* r);
void FrameRect(const Rect* r);
void FrameOval(const Rect* r);

void SetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void OffsetRect(Rect* r, int16_t dh, int16_t dv);
bool SectRect(const Rect* a, const Rect* b, Rect* out);
bool EmptyRect(const Rect* r);
bool PtInRect(Point pt, const Rect* r);

}  // namespace plat
