// How a clip's frames are meant to be shown: the shape of their pixels and a turn by quarter
// turns (phone clips).
#pragma once

#include <cstdint>
#include <vector>

#include "app/av/Av.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

struct DisplayShape {
  AVRational sampleAspect{1, 1};
  int quarterTurns = 0;  // clockwise, 0 to 3

  // A mirroring matrix counts by its turn alone.
  static DisplayShape Of(AVFormatContext* format, AVStream* stream);
  // The upright size of a stored width x height frame; pixels keep their shape.
  int UprightWidth(int width, int height) const { return quarterTurns % 2 ? height : width; }
  int UprightHeight(int width, int height) const { return quarterTurns % 2 ? width : height; }
  AVRational UprightSampleAspect() const { return quarterTurns % 2 ? av_inv_q(sampleAspect) : sampleAspect; }
};

// The width of a frame `width` pixels of shape `sampleAspect` wide, in square pixels.
int SquareWidth(AVRational sampleAspect, int width);

// Turns a stored A, R, G, B frame `quarterTurns` clockwise into `into`, whose size is the
// turned one.
void TurnUpright(const plat::PixMap& stored, const plat::PixMap& into, int quarterTurns);

// An upright frame with its pixels made square, as a picture of it shows. The result's rows
// are its width * 4 bytes apart.
class DisplayedFrame {
 public:
  DisplayedFrame(const plat::PixMap& frame, AVRational sampleAspect);
  const plat::PixMap& pixMap() const { return pixMap_; }

 private:
  std::vector<uint8_t> pixels_;
  plat::PixMap pixMap_;
};

}  // namespace vorlent
