// The sound of one track of a video file as float samples on the clip's own clock: sample 0 is
// at the start of the clip's first video frame. It shares the clip's one reading of the file:
// reading on from the last read decodes straight on, going back or far ahead seeks. Where a
// packet is lost the track has silence, so what follows stays in its place.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/av/Av.h"
#include "app/media/ClipDemuxer.h"

namespace vorlent {

class ClipAudio {
 public:
  // `origin` is the first video frame's start in seconds.
  ClipAudio(ClipDemuxer& demuxer, int stream, double origin);
  // The track on a reading of the clip of its own, which the pictures never move: a piece of a
  // run decodes its sound on from where the whole run starts, as a one-piece render does, so
  // that every stateful step of the decoder (overlaps, bit reservoirs, noise generators) agrees,
  // and the samples are placed as the whole run's are even where the container's times are
  // coarser than a sample (Matroska's milliseconds).
  ClipAudio(const std::filesystem::path& clip, int stream, double origin);
  ~ClipAudio();
  ClipAudio(const ClipAudio&) = delete;
  ClipAudio& operator=(const ClipAudio&) = delete;

  const AVStream* stream() const { return decoder_.stream(); }
  int sampleRate() const { return decoder_.codec()->sample_rate; }
  const AVChannelLayout& layout() const { return layout_; }
  int channels() const { return layout_.nb_channels; }
  int64_t damagedPackets() const { return decoder_.damaged(); }
  // `count` samples from sample `start`, one plane per channel, scaled by gain; silence where
  // the clip has no sound.
  void Read(int64_t start, int count, float gain, std::vector<std::vector<float>>& planes);
  // Reads as a render starting at sample `from` would, and drops what lies before `to`.
  void DecodeThrough(int64_t from, int64_t to);

 private:
  ClipAudio(std::unique_ptr<ClipDemuxer> own, int stream, double origin);
  void Seek(int64_t sample);
  void Forget();
  bool DecodeNext();  // appends one decoded frame to the buffer; false at the end

  std::unique_ptr<ClipDemuxer> own_;  // its own reading, or none
  ClipDemuxer& demuxer_;
  StreamDecoder decoder_;
  double origin_;
  av::Swr resampler_;
  AVChannelLayout layout_{};
  av::Frame frame_ = av::NewFrame();
  std::vector<std::vector<float>> buffer_;  // per channel, samples from bufferStart_
  int64_t bufferStart_ = 0;
  int64_t lastEnd_ = 0;  // where the last read ended
  bool placed_ = false;  // the buffer's position is known (after the first frame since a move)
  bool ended_ = false;
};

// The packets of one sound track as they are, for copying it: those that start within a span
// of time, each handed out once.
class TrackPackets {
 public:
  TrackPackets(ClipDemuxer& demuxer, int stream, double origin);
  const AVStream* stream() const { return stream_; }
  // Packets that start before `end` and reach `start`, in seconds from the first video frame;
  // those wholly before `start` are passed over.
  void Take(double start, double end, std::vector<av::Packet>& out);

 private:
  double StartOf(const AVPacket& p) const;

  ClipDemuxer& demuxer_;
  const AVStream* stream_;
  double origin_;
  av::Packet pending_;  // read, and not yet due
  uint64_t generation_;
  bool ended_ = false;
};

}  // namespace vorlent
