// Encodes rendered frames and their sound into a file, or into a numbered picture sequence,
// under a temporary name that is renamed into place only when everything is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Av.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

struct OutputOptions {
  std::filesystem::path path;  // a file, a pattern like frames/%05d.png, "-", "pipe:N" or a URL
  std::string format;          // the muxer by name; default: by the path's extension
  bool overwrite = false;      // an existing output is replaced, else refused
  std::filesystem::path input;  // never written over, even with overwrite
  int64_t expectedFrames = 1;  // of a sequence, whose names are checked before the run
  int width = 0, height = 0;
  AVRational frameRate{25, 1};
  std::string codec;           // empty: H.264 where the format takes it, else the format's own
  std::optional<double> crf;
  std::string preset;
  AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;  // the pixels' YUV matrix on the way back
  bool still = false;          // one picture into a single file
  // Sound: none when sampleRate is 0.
  int sampleRate = 0;
  AVChannelLayout layout{};
};

class OutputWriter {
 public:
  // Throws std::runtime_error "PATH: reason" when the output cannot be made.
  explicit OutputWriter(const OutputOptions& options);
  ~OutputWriter();  // without Finish: removes everything written
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  bool hasSound() const { return audioEncoder_ != nullptr; }
  const char* videoCodecName() const { return videoEncoder_->codec->name; }
  // Why there is no sound although some was offered, or empty.
  const std::string& soundNote() const { return soundNote_; }

  void WriteVideo(const plat::PixMap& argb);
  // Planar float samples at the options' rate and layout.
  void WriteAudio(const std::vector<std::vector<float>>& planes, int count);
  // Flushes the encoders, closes the file and renames it into place.
  void Finish();

 private:
  void Open(const OutputOptions& options);
  void Close();  // frees the muxer; without Finish also removes what was written
  void OpenVideo(const OutputOptions& options);
  void OpenAudio(const OutputOptions& options);
  void Encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame);
  void DrainAudio(bool all);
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
  AVFormatContext* muxer_ = nullptr;
  av::Codec videoEncoder_, audioEncoder_;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  av::Sws converter_;
  av::Swr resampler_;
  av::Fifo fifo_;
  av::Frame videoFrame_ = av::NewFrame(), audioFrame_ = av::NewFrame();
  av::Packet packet_ = av::NewPacket();
  int64_t framesWritten_ = 0, samplesWritten_ = 0;
  int inputSampleRate_ = 0;
};

}  // namespace vorlent
