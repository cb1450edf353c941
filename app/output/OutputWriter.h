// Encodes rendered frames and their sound into a file, or into a numbered picture sequence,
// under a temporary name that is renamed into place only when everything is written.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/av/Av.h"
#include "app/colour/ColourConversion.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

// A sound track of the output: encoded from samples at this rate and layout, or with
// `copy` its source's packets as they are.
struct SoundTrack {
  int sampleRate = 0;
  AVChannelLayout layout{};
  const AVStream* source = nullptr;  // its language and other tags pass on
};

struct OutputOptions {
  std::filesystem::path path;   // a file, a pattern like frames/%05d.png, "-", "pipe:N" or a URL
  std::string format;           // the muxer by name; default: by the path's extension
  bool overwrite = false;       // an existing output is replaced, else refused
  std::filesystem::path input;  // never written over, even with overwrite
  int64_t expectedFrames = 1;   // of a sequence, whose names are checked before the run
  int width = 0, height = 0;
  AVRational frameRate{25, 1};
  // Frames come with their own times; when they vary, on this clock. A format that needs a
  // constant rate gets frames repeated or dropped at frameRate instead.
  bool constantRate = true;
  AVRational timeBase{1, 25};
  std::string codec;  // empty: H.264 where the format takes it, else the format's own
  std::optional<double> crf;
  std::string preset;
  std::string pixelFormat;  // empty: the clip's chroma subsampling where the encoder takes it
  AVPixelFormat sourcePixelFormat = AV_PIX_FMT_NONE;
  VideoColour colour;    // the clip's tags, which the output carries
  bool fastest = false;  // without a preset: the encoder's fastest one, for previews
  AVRational sampleAspect{1, 1};
  const AVStream* sourceVideo = nullptr;  // its tags pass on
  bool still = false;                     // one picture into a single file
  std::string audioCodec;                 // empty: AAC where the format takes it; "copy" keeps the packets
  std::vector<SoundTrack> sound;
  // What else passes on from the clip: its tags, the chapters and subtitle packets that lie
  // between these times (seconds on the clip's clock), moved to start at 0.
  const AVFormatContext* source = nullptr;
  double sourceStart = 0, sourceEnd = 0;
  const std::vector<av::Packet>* subtitles = nullptr;
  std::map<std::string, std::string> tags;  // the container's own, beside the clip's
  // Video packets of these parameters are copied as they are (WriteVideoPacket) instead of
  // frames encoded; their time base is 1/frameRate.
  const AVCodecParameters* videoPackets = nullptr;
};

class OutputWriter {
 public:
  // Throws std::runtime_error "PATH: reason" when the output cannot be made.
  explicit OutputWriter(const OutputOptions& options);
  ~OutputWriter();  // without Finish: removes everything written
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  bool hasSound() const { return !audio_.empty(); }
  bool copiesSound() const { return copySound_; }
  const char* videoCodecName() const {
    return videoEncoder_ ? videoEncoder_->codec->name : avcodec_get_name(videoStream_->codecpar->codec_id);
  }
  // Why there is no sound although some was offered, or empty.
  const std::string& soundNote() const { return soundNote_; }
  // What the user should know about how the output differs from the clip, one line each.
  const std::vector<std::string>& notes() const { return notes_; }
  // Video frames the encoder has given back, from any thread.
  int64_t framesEncoded() const { return framesEncoded_; }

  // A frame shown from `start` to `end`, in seconds from the output's start.
  void WriteVideo(const plat::PixMap& argb, double start, double end);
  // The same in two halves that may run on different threads at once: the conversion into a
  // frame of NewVideoFrame, and the encoding of that frame. Rows that came back as handed in
  // keep their decoded YUV (see FromArgb); the answer says whether all of them did, when known.
  av::Frame NewVideoFrame() const;
  std::optional<bool> ConvertVideo(const plat::PixMap& argb, AVFrame& into, const HandedIn& handedIn = {});
  void WriteVideo(AVFrame& picture, double start, double end);
  // A packet of copied video, timed in 1/frameRate.
  void WriteVideoPacket(AVPacket* packet);
  // Planar float samples of a track at its rate and layout.
  void WriteAudio(std::size_t track, const std::vector<std::vector<float>>& planes, int count);
  // A packet of a copied track, on its source's clock.
  void WriteAudioPacket(std::size_t track, AVPacket* packet);
  // Flushes the encoders, closes the file and renames it into place.
  void Finish();

 private:
  void Open(const OutputOptions& options);
  void Close();  // frees the muxer; without Finish also removes what was written
  void OpenVideo(const OutputOptions& options);
  void OpenCopiedVideo(const OutputOptions& options);
  void OpenAudio(const OutputOptions& options, const SoundTrack& track);
  void PassOn(const OutputOptions& options);
  void WriteSubtitles(const OutputOptions& options);
  void Encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame);
  void EncodeVideo(AVFrame& picture);
  struct AudioOut;
  void DrainAudio(AudioOut& out, bool all);
  void Write(AVPacket* packet);
  void Fail(const std::string& what, int code) const;
  std::filesystem::path TempName(int64_t number) const;
  std::filesystem::path FinalName(int64_t number) const;
  void RemoveTemporaries();
  int CloseFile();  // the muxer's own file, when it has one

  std::filesystem::path path_, temp_;  // temp_ empty: written in place (a pipe or a URL)
  bool overwrite_ = false;
  std::optional<int> pipe_;
  bool url_ = false;
  bool sequence_ = false;
  int64_t renamed_ = 0;  // frames of a sequence under their final names
  bool finished_ = false;
  std::string soundNote_;
  std::vector<std::string> notes_;
  AVFormatContext* muxer_ = nullptr;
  av::Codec videoEncoder_;  // none for copied video
  AVStream* videoStream_ = nullptr;
  std::optional<FromArgb> converter_;
  struct AudioOut {
    av::Codec encoder;  // none for a copied track
    AVStream* stream = nullptr;
    const AVStream* source = nullptr;
    av::Swr resampler;
    av::Fifo fifo;
    int64_t samplesWritten = 0;
    int64_t sourceOffset = 0;  // the output's start on the source's clock
  };
  std::vector<AudioOut> audio_;
  std::vector<std::pair<AVStream*, const AVStream*>> subtitleStreams_;  // and the clip's each carries
  bool copySound_ = false;
  bool repeatToRate_ = false;  // frames repeated or dropped to a constant rate
  av::Frame videoFrame_ = av::NewFrame(), audioFrame_ = av::NewFrame();
  av::Packet packet_ = av::NewPacket();
  int64_t framesWritten_ = 0;
  int64_t nextPts_ = 0;                   // the least pts the next video frame may have
  std::map<int64_t, int64_t> durations_;  // of the frames sent to the encoder, by pts
  std::atomic<int64_t> framesEncoded_{0};
};

}  // namespace vorlent
