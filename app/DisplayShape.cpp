/*
 * Works out how a stream's frames should look on a screen and builds such a picture.
 * DisplayShape::Of reads the pixel aspect and the rotation from the stream, Width and Height give
 * the resulting size, and DisplayedFrame widens or narrows the pixels to squares before copying
 * them turned. The order matters, because the aspect applies to the stored width, before any turn.
 */
#include "app/DisplayShape.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/display.h>
}

namespace vorlent {
namespace {

int SquareWidth(const AVRational& sar, int width) {
  // A width of 720 with 16:15 pixels becomes 768. The floor of 1 keeps an extreme ratio from
  // giving an empty picture.
  return std::max(1, int(std::lround(double(width) * av_q2d(sar))));
}

}  // namespace

DisplayShape DisplayShape::Of(AVFormatContext* format, AVStream* stream) {
  DisplayShape shape;
  const AVRational sar = av_guess_sample_aspect_ratio(format, stream, nullptr);
  // A numerator of 0 means the ratio is unknown, and the pixels are then taken as square.
  if (sar.num > 0 && sar.den > 0) shape.sampleAspect = sar;
  std::size_t size = 0;
  if (const uint8_t* m = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 9 * sizeof(int32_t)) {
    int32_t matrix[9];
    std::memcpy(matrix, m, sizeof matrix);
    const double angle = -av_display_rotation_get(matrix);  // clockwise, as players turn it
    // A matrix that cannot be resolved gives NaN and leaves the frame unturned. Otherwise the
    // angle is rounded to a quarter: -90 gives -1, and adding 4 before the last remainder makes it
    // 3, since % keeps the sign in C++.
    if (std::isfinite(angle)) shape.quarterTurns = ((int(std::lround(angle / 90)) % 4) + 4) % 4;
  }
  return shape;
}

int DisplayShape::Width(int width, int height) const {
  // An odd number of quarter turns swaps the sides: a 1440 x 1080 frame with 4:3 pixels is 1920 x
  // 1080 when squared and 1080 x 1920 when shown.
  return quarterTurns % 2 ? height : SquareWidth(sampleAspect, width);
}

int DisplayShape::Height(int width, int height) const {
  return quarterTurns % 2 ? SquareWidth(sampleAspect, width) : height;
}

DisplayedFrame::DisplayedFrame(const plat::PixMap& frame, const DisplayShape& shape) {
  const int w = frame.bounds.right - frame.bounds.left, h = frame.bounds.bottom - frame.bounds.top;
  const int sw = SquareWidth(shape.sampleAspect, w);
  // Square pixels first.
  std::vector<uint8_t> square(std::size_t(sw) * std::size_t(h) * 4);
  av::Sws scaler(sws_getContext(w, h, AV_PIX_FMT_ARGB, sw, h, AV_PIX_FMT_ARGB, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) throw std::runtime_error("cannot scale the frame to its displayed shape");
  const uint8_t* src[4] = {frame.baseAddr, nullptr, nullptr, nullptr};
  const int srcStride[4] = {frame.rowBytes, 0, 0, 0};
  uint8_t* dst[4] = {square.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {sw * 4, 0, 0, 0};
  sws_scale(scaler.get(), src, srcStride, 0, h, dst, dstStride);
  // Then the turn: output pixel (x, y) takes the square frame's pixel that lands there.
  const int ow = shape.Width(w, h), oh = shape.Height(w, h);
  // The encoder's scaler reads a little past the last pixel: the slack FFmpeg asks input buffers
  // to have keeps that read inside the block.
  pixels_.resize(std::size_t(ow) * std::size_t(oh) * 4 + AV_INPUT_BUFFER_PADDING_SIZE);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int sx = x, sy = y;
      // For one clockwise turn, output (0, 0) takes (0, h - 1): the bottom left corner moves to
      // the top left.
      switch (shape.quarterTurns) {
        case 1: sx = y, sy = h - 1 - x; break;
        case 2: sx = sw - 1 - x, sy = h - 1 - y; break;
        case 3: sx = sw - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(&pixels_[(std::size_t(y) * std::size_t(ow) + std::size_t(x)) * 4],
                  &square[(std::size_t(sy) * std::size_t(sw) + std::size_t(sx)) * 4], 4);
    }
  // The map only points into pixels_, so it is set after the last resize, and pixels_ must not be
  // reallocated afterwards.
  pixMap_.baseAddr = pixels_.data();
  pixMap_.rowBytes = ow * 4;
  pixMap_.bounds = plat::Rect{0, 0, int16_t(oh), int16_t(ow)};
}

}  // namespace vorlent
