// Frames of a video file, frame-accurately: frame N is the Nth frame in presentation order.
// Reading in order decodes straight on; a frame further away seeks to the key frame before it
// and decodes forward. A frame the file has lost (damaged, or never decodable) is shown as the
// last good one before it, and counted.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/av/Av.h"
#include "app/colour/ColourConversion.h"
#include "app/hosting/FrameSource.h"
#include "app/media/ClipDemuxer.h"
#include "app/media/DisplayShape.h"

namespace vorlent {

class ClipSource final : public FrameSource {
 public:
  // Throws std::runtime_error "PATH: reason" for a file that is missing, unreadable, has no
  // video stream or no frames.
  explicit ClipSource(const std::filesystem::path& path);
  ~ClipSource() override;

  int32_t FrameCount() const override { return int32_t(times_.size()); }
  // Frames come upright, as players show them: a clip stored turned is turned back.
  int Width() const override { return shape_.UprightWidth(decoder_->codec()->width, decoder_->codec()->height); }
  int Height() const override { return shape_.UprightHeight(decoder_->codec()->width, decoder_->codec()->height); }
  // The shape of the upright frame's pixels.
  AVRational sampleAspect() const { return shape_.UprightSampleAspect(); }
  // Low quality scales with a fast bilinear filter, high quality with a sharp one.
  void ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) override;
  // The threads a frame's conversion to ARGB may use (0: all the band pool's).
  void SetConversionThreads(int threads) { converter_.SetThreads(threads); }
  // The decoded picture that the last ReadFrame into `frame` converted pixel for pixel (same
  // size, upright as stored); null when that frame was scaled, turned or converted by
  // swscale. Valid until the next ReadFrame into the same pixels; ReadFrame into other pixels
  // may run meanwhile on another thread.
  const AVFrame* ExactSourceOf(const plat::PixMap& frame) const;
  // Frame `index` as decoded, for a frame written untouched; null for a clip stored turned,
  // whose frames come upright only through ReadFrame. Valid until the next read of the clip.
  const AVFrame* DecodedFrame(int32_t index);

  const std::filesystem::path& path() const { return path_; }
  // The one reading of the file, which the sound tracks share.
  ClipDemuxer& demuxer() { return demuxer_; }
  const AVStream* stream() const { return decoder_->stream(); }
  // The nominal rate; a clip of variable rate has its own time for each frame.
  AVRational frameRate() const { return frameRate_; }
  bool constantRate() const { return constantRate_; }
  // Where frame `index` starts, in seconds from the clip's first frame; at FrameCount() the
  // end of the last frame.
  double FrameTime(int32_t index) const;
  // Where frame `index` starts on the stream's clock, as its packet is stamped.
  int64_t FrameStamp(int32_t index) const { return times_[std::size_t(index)]; }
  // The frame stamped `pts`, or the first after it.
  int32_t IndexOfStamp(int64_t pts) const { return IndexOf(pts); }
  // Whether each packet is a frame shown as stamped: the clip neither turned nor cut by an
  // edit list nor with mended times, so that its packets can be copied as they are.
  bool PacketsAsShown() const;
  // Whether, beyond that, every frame stands alone: a key frame.
  bool FramesStandAlone() const;
  // The frames that decoding reaches first from a key frame, in order: a reading that starts at
  // one of them decodes nothing it throws away.
  std::vector<int32_t> KeyFrames() const;
  // The first frame's start in seconds on the file's clock, where the audio is placed too.
  double StartTime() const;
  VideoColour colour() const { return ColourOf(*stream()->codecpar); }
  // Packets of the subtitle streams, gathered while the file was indexed.
  const std::vector<av::Packet>& subtitlePackets() const { return subtitles_; }
  // Frames shown in place of lost ones, and packets the decoder found damaged.
  int64_t repeatedFrames() const { return repeated_; }
  // Frames the file's header promises beyond those it holds: a file cut short.
  int64_t missingFrames() const;
  int64_t damagedPackets() const { return decoder_->damaged(); }
  // Pictures decoded for ReadFrame so far, which seeking keeps near what was asked for.
  int64_t picturesDecoded() const { return decoder_->received() - indexed_; }
  // What broken frame times cost. A frame stamped far from both neighbours, which agree with
  // each other and with the sound, is put back between them; the rest is mended as FFmpeg mends
  // times when it keeps each frame's: a frame that would be shown well before the one decoded
  // ahead of it is dropped, one a little before is moved just after it; a jump forward is kept.
  struct TimeRepairs {
    int64_t dropped = 0, moved = 0, putBack = 0;
    double putBackSeconds = 0;  // the furthest a frame put back was stamped from its place
    int32_t putBackFrame = -1;  // that frame
    double jumpSeconds = 0;     // the largest jump forward past a frame's length, over 10 s
    int32_t jumpAfter = -1;     // the frame before it
  };
  const TimeRepairs& timeRepairs() const { return repairs_; }

 private:
  struct Key {
    int64_t time, seekPts, pos;
  };
  void Index();
  void IndexByDecoding(std::optional<int64_t> soundEnd);
  bool TimesOutOfOrder(const std::vector<int64_t>& inPacketOrder) const;
  void MendTimes(const std::vector<int64_t>& decoded, const std::vector<int64_t>& positions,
                 std::optional<int64_t> soundEnd);
  int32_t OrdinalAt(int64_t pos) const;  // -1 for a packet no picture came from
  bool Counted() const { return !byOrdinal_.empty() && ordinalAt_.empty(); }
  void NoteJumps();
  void FindRate(int64_t endTime);
  const AVFrame* Decode(int32_t index);
  void Position(int32_t index);
  bool DecodeNext();  // the next frame into frame_, the one before into previous_
  int32_t IndexOf(int64_t pts) const;
  int KeyOrdinal(int32_t index) const;

  std::filesystem::path path_;
  ClipDemuxer demuxer_;
  std::unique_ptr<StreamDecoder> decoder_;
  av::Frame frame_ = av::NewFrame(), previous_ = av::NewFrame(), next_ = av::NewFrame();
  ToArgb converter_;
  DisplayShape shape_;
  std::vector<uint8_t> stored_;  // a turned clip's frame before it is turned upright
  std::vector<int64_t> times_;   // of every frame, in presentation order, on the stream's clock
  std::vector<Key> keys_;        // the key frames, by time
  std::vector<av::Packet> subtitles_;
  double endSeconds_ = 0;  // the last frame's end, from the first frame's start
  AVRational frameRate_{25, 1};
  bool constantRate_ = true;
  mutable std::mutex exactMutex_;
  std::map<const uint8_t*, av::Frame> exact_;  // by the pixels converted into
  int32_t current_ = -1;                       // the frame held in frame_, -1 for none
  int32_t previousIndex_ = -1;                 // the frame held in previous_
  int64_t repeated_ = 0;
  int64_t indexed_ = 0;   // pictures decoded to index the times
  int64_t cut_ = 0;       // packets the edit list cuts away, which the header counts
  bool atStart_ = false;  // the reading is at the file's start and nothing decoded
  // Where the times were mended: the frame each decoded picture is, in decoding's order from the
  // file's start (-1 for one dropped). A picture is known by its packet's place in the file
  // (place, picture), or where those are unknown, by counting from the start.
  std::vector<int32_t> byOrdinal_;
  std::vector<std::pair<int64_t, int32_t>> ordinalAt_;
  std::size_t ordinal_ = 0;  // of the next picture decoded, when counting
  TimeRepairs repairs_;
};

}  // namespace vorlent
