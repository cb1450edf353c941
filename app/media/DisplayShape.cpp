/*
 * Works out how a clip's stored pictures have to be shown and makes pixels to match.
 * DisplayShape::Of reads the pixel shape and the turn from the container. TurnUpright then applies
 * the turn to a decoded ARGB frame, and DisplayedFrame stretches an upright one to square pixels,
 * with SquareWidth giving its new width. Turning comes first, because a quarter turn swaps the two
 * sides of the pixel shape.
 */
#include "app/media/DisplayShape.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/display.h>
}

namespace vorlent {

// Only the width changes, the height stays. 720 pixels of shape 16:15 give 768, and a very narrow
// shape still gives at least 1.
int SquareWidth(AVRational sampleAspect, int width) {
  return std::max(1, int(std::lround(double(width) * av_q2d(sampleAspect))));
}

DisplayShape DisplayShape::Of(AVFormatContext* format, AVStream* stream) {
  DisplayShape shape;
  // An unknown shape comes back as 0/1, which the test below turns down, so the pixels stay
  // square.
  const AVRational sar = av_guess_sample_aspect_ratio(format, stream, nullptr);
  if (sar.num > 0 && sar.den > 0) shape.sampleAspect = sar;
  std::size_t size = 0;
  if (const uint8_t* m = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
      m && size >= 9 * sizeof(int32_t)) {
    int32_t matrix[9];
    std::memcpy(matrix, m, sizeof matrix);
    const double angle = -av_display_rotation_get(matrix);  // clockwise, as players turn it
    // A matrix without a usable rotation gives NaN and counts as no turn. The added 4 keeps the
    // remainder positive: -90 degrees gives -1, then 3 quarter turns clockwise.
    if (std::isfinite(angle)) shape.quarterTurns = ((int(std::lround(angle / 90)) % 4) + 4) % 4;
  }
  return shape;
}

void TurnUpright(const plat::PixMap& stored, const plat::PixMap& into, int quarterTurns) {
  const int w = stored.bounds.right - stored.bounds.left, h = stored.bounds.bottom - stored.bounds.top;
  const int ow = into.bounds.right - into.bounds.left, oh = into.bounds.bottom - into.bounds.top;
  const std::ptrdiff_t rowBytes = stored.rowBytes;
  // Output row y is a line through the stored frame: where it starts and the step between its
  // pixels, in bytes.
  std::ptrdiff_t step = 4;
  // For one turn clockwise, output row y is stored column y read from the bottom up, so it starts
  // in the last stored row and steps back by rowBytes.
  auto start = [&](int y) -> std::ptrdiff_t {
    switch (quarterTurns) {
      case 1:
        return std::ptrdiff_t(h - 1) * rowBytes + std::ptrdiff_t(y) * 4;
      case 2:
        return std::ptrdiff_t(h - 1 - y) * rowBytes + std::ptrdiff_t(w - 1) * 4;
      case 3:
        return std::ptrdiff_t(w - 1 - y) * 4;
      default:
        return std::ptrdiff_t(y) * rowBytes;
    }
  };
  switch (quarterTurns) {
    case 1:
      step = -rowBytes;
      break;
    case 2:
      step = -4;
      break;
    case 3:
      step = rowBytes;
      break;
    default:
      break;
  }
  for (int y = 0; y < oh; ++y) {
    uint8_t* out = into.baseAddr + std::ptrdiff_t(y) * into.rowBytes;
    const uint8_t* in = stored.baseAddr + start(y);
    for (int x = 0; x < ow; ++x, out += 4, in += step) std::memcpy(out, in, 4);
  }
}

DisplayedFrame::DisplayedFrame(const plat::PixMap& frame, AVRational sampleAspect) {
  const int w = frame.bounds.right - frame.bounds.left, h = frame.bounds.bottom - frame.bounds.top;
  const int sw = SquareWidth(sampleAspect, w);
  // The encoder's scaler reads a little past the last pixel: the slack FFmpeg asks input buffers
  // to have keeps that read inside the block.
  pixels_.resize(std::size_t(sw) * std::size_t(h) * 4 + AV_INPUT_BUFFER_PADDING_SIZE);
  av::Sws scaler(sws_getContext(w, h, AV_PIX_FMT_ARGB, sw, h, AV_PIX_FMT_ARGB, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) throw std::runtime_error("cannot scale the frame to its displayed shape");
  const uint8_t* src[4] = {frame.baseAddr, nullptr, nullptr, nullptr};
  const int srcStride[4] = {frame.rowBytes, 0, 0, 0};
  uint8_t* dst[4] = {pixels_.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {sw * 4, 0, 0, 0};
  sws_scale(scaler.get(), src, srcStride, 0, h, dst, dstStride);
  // pixMap_ points into pixels_, so the address is taken only after the resize, and the picture
  // lasts no longer than this object.
  pixMap_.baseAddr = pixels_.data();
  pixMap_.rowBytes = sw * 4;
  pixMap_.bounds = plat::Rect{0, 0, int16_t(h), int16_t(sw)};
}

}  // namespace vorlent
