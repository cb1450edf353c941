// Frames made in memory, for tests and benchmarks: frame N is filled with FrameColor(N).
#pragma once

#include "app/hosting/FrameSource.h"

namespace vorlent::test {

class SyntheticSource final : public FrameSource {
 public:
  SyntheticSource(int width, int height, int32_t frameCount) : width_(width), height_(height), count_(frameCount) {}
  int32_t FrameCount() const override { return count_; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) override;

  // The pixel of frame `index` as its 4 bytes A, R, G, B read as one native word.
  static uint32_t FrameColor(int32_t index);
  int32_t framesRead() const { return framesRead_; }
  plat::HYQuality lastQuality() const { return lastQuality_; }

 private:
  int width_, height_;
  int32_t count_;
  int32_t framesRead_ = 0;
  plat::HYQuality lastQuality_ = plat::kDVHighQuality;
};

}  // namespace vorlent::test
