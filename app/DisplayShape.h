// How a clip's frames are meant to be shown: the shape of their pixels and a turn by quarter
// turns (phone clips), for outputs that show one frame as a picture.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Av.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

struct DisplayShape {
  AVRational sampleAspect{1, 1};
  int quarterTurns = 0;  // clockwise, 0 to 3

  static DisplayShape Of(AVFormatContext* format, AVStream* stream);
  // The displayed size of a width x height frame.
  int Width(int width, int height) const;
  int Height(int width, int height) const;
};

// A frame as it is displayed: pixels made square, then turned upright. The result's rows
// are Width() * 4 bytes apart.
class DisplayedFrame {
 public:
  DisplayedFrame(const plat::PixMap& frame, const DisplayShape& shape);
  const plat::PixMap& pixMap() const { return pixMap_; }

 private:
  std::vector<uint8_t> pixels_;
  plat::PixMap pixMap_;
};

}  // namespace vorlent
