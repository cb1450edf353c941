// Frames of a video file, frame-accurately: frame N is the Nth frame in presentation order.
// Reading in order decodes straight on; any other frame seeks to the key frame before it and
// decodes forward.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/Av.h"
#include "app/FrameSource.h"

namespace vorlent {

class ClipSource final : public FrameSource {
 public:
  // Throws std::runtime_error "PATH: reason" for a file that is missing, unreadable, has no
  // video stream or no frames.
  explicit ClipSource(const std::filesystem::path& path);
  ~ClipSource() override;

  int32_t FrameCount() const override { return int32_t(pts_.size()); }
  int Width() const override { return decoder_->width; }
  int Height() const override { return decoder_->height; }
  // Low quality scales with a fast bilinear filter, high quality with a sharp one.
  void ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) override;

  const std::filesystem::path& path() const { return path_; }
  AVRational frameRate() const { return frameRate_; }
  // Where frame `index` starts, in seconds from the clip's first frame.
  double FrameTime(int32_t index) const;
  // The first frame's start in seconds on the file's clock, where the audio is placed too.
  double StartTime() const;
  AVColorSpace colorSpace() const { return decoder_->colorspace; }

 private:
  void Index();
  void SeekTo(int32_t index);
  bool DecodeNext();  // into frame_; false at the end of the stream
  int32_t IndexOf(int64_t pts) const;

  std::filesystem::path path_;
  av::Input input_;
  AVStream* stream_ = nullptr;
  av::Codec decoder_;
  av::Frame frame_ = av::NewFrame();
  av::Packet packet_ = av::NewPacket();
  av::Sws scaler_;
  std::array<int, 8> scalerKey_{};  // what scaler_'s colour details were set for
  std::vector<int64_t> pts_;       // of every frame, in presentation order
  std::vector<int64_t> keyPts_;    // of the key frames, sorted
  AVRational frameRate_{25, 1};
  int32_t current_ = -1;           // the frame held in frame_, -1 for none
  bool drained_ = false;           // the decoder has had its end-of-stream packet
};

}  // namespace vorlent
