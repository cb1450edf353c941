// Where a host's clip frames come from: a decoded video file, or frames made in memory.
#pragma once

#include <cstdint>

#include "platform/abi/HostABI.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int32_t FrameCount() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Frame `index` (0 <= index < FrameCount()) scaled into the whole of `into`, opaque, memory
  // order A, R, G, B. Throws std::runtime_error when the frame cannot be had.
  virtual void ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) = 0;
};

}  // namespace vorlent
