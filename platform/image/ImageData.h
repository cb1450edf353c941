// The inside of an image, shared by the image and drawing code of this folder only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/image/Image.h"

namespace plat {

struct PixelBlock {
  uint8_t* data = nullptr;
  PixelBlock() = default;
  PixelBlock(const PixelBlock&) = delete;  // owns data
  PixelBlock& operator=(const PixelBlock&) = delete;
  ~PixelBlock();
};

// A serial for new pixels.
uint64_t NewImageSerial();

struct CGImage {
  std::atomic<int32_t> refCount{1};
  int32_t width = 0, height = 0;
  std::ptrdiff_t rowBytes = 0;
  std::shared_ptr<const PixelBlock> pixels;  // shared by copies: images never change
  uint64_t serial = 0;                       // names the pixels in caches; never reused
};

}  // namespace plat
