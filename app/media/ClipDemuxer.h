// One reading of a clip file, shared by its picture and sound decoders: each asks for the next
// packet of its own stream, and packets of the other streams in use wait in file order until
// they are asked for. The file is opened and read once, and the sound stays on the same
// reading as the pictures. The pictures may be read on another thread than the sound: each
// call takes the reading for itself.
#pragma once

#include <cstdint>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/av/Av.h"

namespace vorlent {

class ClipDemuxer {
 public:
  // Throws std::runtime_error "PATH: reason" for what is not a regular file (pipes, FIFOs and
  // devices cannot be read at random) and for files FFmpeg cannot read.
  explicit ClipDemuxer(const std::filesystem::path& path);

  const std::string& name() const { return name_; }
  AVFormatContext* format() const { return input_.get(); }
  AVStream* stream(int index) const { return input_->streams[index]; }

  // Reads every packet of the file from its start, then goes back to the start.
  void Scan(const std::function<void(const AVPacket&)>& onPacket);
  // Packets of this stream are kept for it from now on; other streams are skipped.
  void Use(int stream);
  // The next packet of the stream into `packet`; false at the end of the file.
  bool Next(int stream, AVPacket* packet);
  // Moves to the packet at byte `pos` where the format's timestamps may jump (MPEG transport
  // and program streams), else to the key frame at or before `pts` on the stream's clock.
  void Seek(int stream, int64_t pts, int64_t pos);
  // To a time in seconds, a little before it, for sound.
  void SeekTime(int stream, double seconds);
  // Back to the file's first packet.
  void Rewind();
  // Changes with every move; a decoder seeing it change flushes what it holds.
  uint64_t generation() const { return generation_; }

 private:
  void Moved(int r, const std::string& where);
  void RewindLocked();

  std::mutex mutex_;
  std::string name_;
  av::Input input_;
  std::vector<std::deque<av::Packet>> queues_;  // per stream in use
  std::vector<bool> used_;
  av::Packet packet_ = av::NewPacket();
  std::atomic<uint64_t> generation_{0};
  struct {
    int stream = -1;
    int64_t ts = 0;
  } first_;  // the earliest packet, found by Scan
};

// A stream's decoder fed from a ClipDemuxer. Packets the decoder refuses as damaged are
// skipped and counted; the caller decides what stands in for what they held.
class StreamDecoder {
 public:
  StreamDecoder(ClipDemuxer& demuxer, int stream);

  AVStream* stream() const { return stream_; }
  AVCodecContext* codec() const { return codec_.get(); }
  // The next decoded frame into `frame`; false at the end of the stream.
  bool Receive(AVFrame* frame);
  // True once when the demuxer moved since the last call, having flushed the decoder.
  bool Moved();
  int64_t damaged() const { return damaged_; }
  int64_t received() const { return received_; }  // frames decoded so far

 private:
  void Feed();

  ClipDemuxer& demuxer_;
  AVStream* stream_;
  av::Codec codec_;
  av::Packet packet_ = av::NewPacket();
  uint64_t generation_;
  bool drained_ = false;
  int64_t damaged_ = 0;
  int64_t received_ = 0;
};

}  // namespace vorlent
