// The output's tracks as they are encoded: the loop that takes packets from an encoder into the
// muxer, and each sound track, encoded from the run's samples or copied from the clip.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/av/Av.h"
#include "app/output/Muxer.h"
#include "app/output/OutputOptions.h"

namespace vorlent {

// Sends a frame (null: the end) to the encoder and writes every packet it gives back, moved
// from the encoder's clock to the stream's; `each` sees a packet first, `written` counts them.
void EncodeInto(Muxer& muxer, AVCodecContext* encoder, AVStream* stream, const AVFrame* frame, AVPacket* packet,
                const std::function<void(AVPacket*)>& each = {}, std::atomic<int64_t>* written = nullptr);

// One sound track of the output. Throws "PATH: reason" when it cannot be written.
class SoundTrackOut {
 public:
  // Its source's packets as they are (--audio-codec copy).
  static SoundTrackOut Copied(Muxer& muxer, const OutputOptions& options, const SoundTrack& track, int number);
  // Encoded by codec from planar float samples; a note when channels had to be mixed down.
  static SoundTrackOut Encoded(Muxer& muxer, const AVCodec* codec, const SoundTrack& track, int number,
                               std::vector<std::string>& notes);

  bool copied() const { return !encoder_; }
  // Planar float samples at the track's rate and layout; whole frames go to the encoder.
  void Write(Muxer& muxer, const std::vector<std::vector<float>>& planes, int count);
  // A packet of a copied track, on its source's clock.
  void WritePacket(Muxer& muxer, AVPacket* packet) const;
  // What the resampler and the encoder still hold.
  void Finish(Muxer& muxer);

 private:
  SoundTrackOut() = default;
  void Drain(Muxer& muxer, bool all);

  av::Codec encoder_;  // none for a copied track
  AVStream* stream_ = nullptr;
  const AVStream* source_ = nullptr;
  av::Swr resampler_;
  av::Fifo fifo_;
  int64_t samplesWritten_ = 0;
  int64_t sourceOffset_ = 0;  // the output's start on the source's clock
  av::Frame frame_ = av::NewFrame();
  av::Packet packet_ = av::NewPacket();
};

}  // namespace vorlent
