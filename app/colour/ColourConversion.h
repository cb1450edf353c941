// The conversions between a clip's YUV frames and the effect's 8-bit ARGB, both ways, aware of
// the YUV matrix and range: tagged video uses its tags, untagged video BT.709 from 720 lines
// up and BT.601 below. The common planar formats have the platform's row kernels, which round
// to the nearest code, in bands on the band pool; anything else (other formats, scaling) goes
// through swscale with its accurate rounding.
#pragma once

#include <array>
#include <optional>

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

// In a render the pipeline's stages already run at once (the reading ahead, the effect, the
// writer, the codecs' own threads): a conversion spread over more threads than its caller's
// only costs CPU time there, for no wall time (measured at 1080p and 4K).
constexpr int kRenderConversionThreads = 1;

// YUV (or any) frames into ARGB frames of any size.
class ToArgb {
 public:
  // Our kernels' conversions run on up to this many of the band pool's threads (0: all).
  void SetThreads(int threads) { threads_ = threads; }

  // Low quality scales with a fast bilinear filter, high quality with a sharp one. True when
  // `into` is our kernels' conversion of `frame` pixel for pixel (same size, no swscale).
  bool Convert(const AVFrame& frame, const plat::PixMap& into, bool lowQuality);

 private:
  av::Sws scaler_;
  std::array<int, 8> scalerKey_{};  // what scaler_ was made for
  int threads_ = 0;
};

// What an effect was handed for the frame it gives back: the ARGB frame and the decoded picture
// that ToArgb converted it from pixel for pixel.
struct HandedIn {
  const plat::PixMap* argb = nullptr;
  const AVFrame* decoded = nullptr;
};

// ARGB frames into frames of the encoder's format, size unchanged.
class FromArgb {
 public:
  // `matrix` and `range` are the output's tags (unspecified ones follow the usual rule); our
  // kernels run on up to `threads` of the band pool's threads (0: all).
  FromArgb(int width, int height, AVPixelFormat format, AVColorSpace matrix, AVColorRange range, int threads = 0);

  // Rows that come back exactly as they were handed in are copied from the decoded picture
  // instead of converted back: they stay as decoded, and cost a comparison instead of a
  // conversion; a frame that comes back whole shares the decoded picture's buffers. That needs
  // the decoded picture in the encoder's format, size, matrix and range. `into` gets buffers of
  // its own when it shares any (with the encoder or the decoder). Returns whether every row
  // came back as handed in, when the rows were compared.
  std::optional<bool> Convert(const plat::PixMap& argb, AVFrame& into, const HandedIn& handedIn = {});

 private:
  bool Reuses(const HandedIn& handedIn, const AVFrame& into) const;

  int height_;
  AVPixelFormat format_;
  AVColorSpace matrix_;
  bool fullRange_;
  int threads_;
  av::Sws scaler_;  // for formats without a kernel of ours
};

}  // namespace vorlent
