// Encodes rendered frames and their sound into a file, or into a numbered picture sequence,
// under a temporary name that is renamed into place only when everything is written: the
// encoders chosen (EncoderChoice), the clip's tags, chapters and subtitles carried over
// (CarryOver), each track encoded (TrackEncoders) into the muxer (Muxer).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/av/Av.h"
#include "app/colour/ColourConversion.h"
#include "app/output/CarryOver.h"
#include "app/output/EncoderChoice.h"
#include "app/output/Muxer.h"
#include "app/output/OutputOptions.h"
#include "app/output/TrackEncoders.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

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
  // Whether a decoded frame can go to the encoder as it is: it has the encoder's size and format.
  bool TakesDecoded(const AVFrame& decoded) const;
  // Whether the clip's coded frames go in as they are (OutputOptions::copyFrom).
  bool copiesCoded() const { return copiesCoded_; }
  // A coded frame of the clip, shown from `start` to `end`, after the frames sent before it;
  // the clip's packets come in decoding order, a stretch that decodes on its own at a time.
  void WriteCoded(AVPacket* packet, double start, double end);
  // A packet of copied video, timed in 1/frameRate.
  void WriteVideoPacket(AVPacket* packet);
  // Planar float samples of a track at its rate and layout.
  void WriteAudio(std::size_t track, const std::vector<std::vector<float>>& planes, int count);
  // A packet of a copied track, on its source's clock.
  void WriteAudioPacket(std::size_t track, AVPacket* packet);
  // A subtitle packet of one of the source's streams, timed from the output's start on that
  // stream's clock, written as it comes (after OutputOptions::subtitles, in time order).
  void WriteSubtitlePacket(AVPacket* packet);
  // Packets written on other threads wait for this one to write them (WriteWaiting): the
  // muxer's work stays off an encoder's thread (Muxer::MuxOnThisThread).
  void MuxOnThisThread() { muxer_.MuxOnThisThread(); }
  void WriteWaiting() { muxer_.WriteWaiting(); }
  // Flushes the encoders, closes the file and renames it into place.
  void Finish();

 private:
  void OpenVideo(const OutputOptions& options);
  av::Codec OpenEncoder();  // the video encoder as videoOptions_ ask for it, opened
  void OpenCopiedVideo(const OutputOptions& options);
  void OpenSound(const OutputOptions& options, const SoundTrack& track);
  void PassOn(const OutputOptions& options);
  void EncodeVideo(const AVFrame* frame);       // null: the end
  void SendVideo(AVFrame& picture);             // the next frame, at the next time stamp
  int64_t NextStamp(double start, double end);  // and the frame's duration noted for it
  void ToClipsForm(AVPacket* packet);           // an encoded packet's units written as the clip's are
  void WithClipsParameterSets(AVPacket* packet);  // the clip's parameter sets put before its units
  void StampDecoding(AVPacket* packet);         // the decoding time of the next video packet out

  OutputKind kind_;
  Muxer muxer_;
  std::string soundNote_;
  std::vector<std::string> notes_;
  OutputOptions videoOptions_;
  const AVCodec* videoCodec_ = nullptr;
  AVPixelFormat pixels_ = AV_PIX_FMT_NONE;
  av::Codec videoEncoder_;  // none for copied video
  AVStream* videoStream_ = nullptr;
  std::optional<FromArgb> converter_;
  std::vector<SoundTrackOut> audio_;
  std::vector<SubtitleStream> subtitleStreams_;
  bool copySound_ = false;
  bool repeatToRate_ = false;                        // frames repeated or dropped to a constant rate
  bool interlaced_ = false, topFieldFirst_ = false;  // the clip's fields, marked on each frame
  av::Frame videoFrame_ = av::NewFrame();
  av::Packet packet_ = av::NewPacket();
  int64_t nextPts_ = 0;                   // the least pts the next video frame may have
  std::map<int64_t, int64_t> durations_;  // of the frames sent to the encoder, by pts
  std::atomic<int64_t> framesEncoded_{0};
  bool copiesCoded_ = false;
  bool unflushed_ = false;  // frames went to the encoder since it was opened
  bool drained_ = false;    // the encoder gave out all it had, and takes no more frames
  bool setsReplaced_ = false;  // frames before the next copied one may carry the encoder's parameter sets
  int lengthSize_ = 0;      // of the units in the clip's packets; 0: start codes
  int decodeDelay_ = 0;     // frames a packet may lie ahead of the frame shown at its place
  int64_t packetsOut_ = 0;  // video packets stamped for decoding
};

}  // namespace vorlent
