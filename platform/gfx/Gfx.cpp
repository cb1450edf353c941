#include "platform/gfx/Gfx.h"

#include "platform/gfx/GfxPrivate.h"
#include "platform/memory/Memory.h"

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
// Vector code we do not control (FFmpeg's scalers) reads up to a vector past the last pixel of
// a buffer it is handed; this slack after the pixels keeps such reads inside the block.
constexpr std::size_t kReadSlack = 64;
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
    if (!AllocationAllowed(size)) return nullptr;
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
  const std::size_t blockBytes = size + kReadSlack;
  uint8_t* pixels = Pool().Take(blockBytes);
  if (!pixels) return memFullErr;
  if (!(flags & noClearPixels)) std::memset(pixels, 0, size);
  GWorldPtr port = MakePort(pixels, rowBytes, Rect{0, 0, int16_t(h), int16_t(w)}, true);
  if (!port) {
    Pool().Give(pixels, blockBytes);
    return memFullErr;
  }
  port->pixelBytes = blockBytes;
  *out = port;
  return noErr;
}

GWorldPtr NewGWorldFromPtr(uint8_t* pixels, int32_t rowBytes, const Rect& bounds) {
  return MakePort(pixels, rowBytes, bounds, false);
}

uint8_t* DisposeGWorldKeepingPixels(GWorldPtr world) {
  if (!world || !world->ownsPixels || world->reclaim) return nullptr;
  uint8_t* pixels = world->pixMap.baseAddr;
  if (gCurrentPort == world) gCurrentPort = nullptr;
  delete world;
  return pixels;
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
