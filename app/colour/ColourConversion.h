// The conversions between a clip's YUV frames and the effect's 8-bit ARGB, both ways, aware of
// the YUV matrix and range: tagged video uses its tags, untagged video BT.709 from 720 lines
// up and BT.601 below. The common planar formats have kernels of our own that round to the
// nearest code and run in bands on all cores; anything else (other formats, scaling) goes
// through swscale with its accurate rounding.
#pragma once

#include <array>

#include "app/av/Av.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

// A video's colour tags, as the clip's stream carries them.
struct VideoColour {
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

VideoColour ColourOf(const AVCodecParameters& parameters);

// The matrix that YUV of this height means: its tag, or the usual rule when untagged.
AVColorSpace EffectiveMatrix(AVColorSpace tagged, int height);

// YUV (or any) frames into ARGB frames of any size.
class ToArgb {
 public:
  // Low quality scales with a fast bilinear filter, high quality with a sharp one.
  void Convert(const AVFrame& frame, const plat::PixMap& into, bool lowQuality);

 private:
  av::Sws scaler_;
  std::array<int, 8> scalerKey_{};  // what scaler_ was made for
};

// ARGB frames into frames of the encoder's format, size unchanged.
class FromArgb {
 public:
  // `matrix` and `range` are the output's tags (unspecified ones follow the usual rule).
  FromArgb(int width, int height, AVPixelFormat format, AVColorSpace matrix, AVColorRange range);

  void Convert(const plat::PixMap& argb, AVFrame& into);

 private:
  int height_;
  AVPixelFormat format_;
  AVColorSpace matrix_;
  bool fullRange_;
  av::Sws scaler_;  // for formats without a kernel of ours
};

}  // namespace vorlent
