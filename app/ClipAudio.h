// The sound of a video file as float samples on the clip's own clock: sample 0 is at the start
// of the clip's first video frame. Reading on from the last read decodes straight on; anything
// else seeks.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "app/Av.h"

namespace vorlent {

class ClipAudio {
 public:
  // Nil when the file has no sound. `origin` is the first video frame's start in seconds.
  static std::unique_ptr<ClipAudio> Open(const std::filesystem::path& path, double origin);
  ~ClipAudio();

  int sampleRate() const { return decoder_->sample_rate; }
  const AVChannelLayout& layout() const { return layout_; }
  int channels() const { return layout_.nb_channels; }
  // `count` samples from sample `start`, one plane per channel, scaled by gain; silence where
  // the clip has no sound.
  void Read(int64_t start, int count, float gain, std::vector<std::vector<float>>& planes);

 private:
  ClipAudio(const std::filesystem::path& path, double origin, av::Input input, int streamIndex);
  void Seek(int64_t sample);
  bool DecodeNext();  // appends one decoded frame to the buffer; false at the end

  std::filesystem::path path_;
  double origin_;
  av::Input input_;
  AVStream* stream_;
  av::Codec decoder_;
  av::Swr resampler_;
  AVChannelLayout layout_{};
  av::Frame frame_ = av::NewFrame();
  av::Packet packet_ = av::NewPacket();
  std::vector<std::vector<float>> buffer_;  // per channel, samples from bufferStart_
  int64_t bufferStart_ = 0;
  int64_t seekedTo_ = 0;
  bool placed_ = false;  // the buffer's position is known (after the first frame since a seek)
  bool drained_ = false;
  bool ended_ = false;
};

}  // namespace vorlent
