#include "app/commands/SoundMixer.h"

#include <cmath>

#include "app/media/ClipDemuxer.h"

namespace vorlent {
namespace {

// The level that gives a gain of 1: 256 / 256 = 1.0, while 128 halves the samples.
constexpr int kUnityLevel = 256;

}  // namespace

SoundMixer::SoundMixer(ClipSource& clip, const RenderOptions& options, int32_t from, FrameSpan span, double firstTime,
                       bool ownReading)
    : clip_(clip), from_(from), first_(span.first) {
  const bool copy = options.audioCodec == "copy";
  if (ownReading) ownReading_ = std::make_unique<ClipDemuxer>(options.clip);
  ClipDemuxer& demuxer = ownReading ? *ownReading_ : clip.demuxer();
  for (unsigned i = 0; i < demuxer.format()->nb_streams && !options.proxy; ++i) {
    if (demuxer.stream(int(i))->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    SoundTrack track;
    if (copy) {
      copies_.push_back(std::make_unique<TrackPackets>(demuxer, int(i), clip.StartTime()));
      track.source = copies_.back()->stream();
    } else {
      if (span.first > 0) {
        // A piece after the first: its sound decoded on from where the whole run's starts.
        tracks_.push_back(std::make_unique<ClipAudio>(options.clip, int(i), clip.StartTime()));
        const int rate = tracks_.back()->sampleRate();
        tracks_.back()->DecodeThrough(std::llround(clip.FrameTime(from) * rate), std::llround(firstTime * rate));
      } else {
        tracks_.push_back(std::make_unique<ClipAudio>(demuxer, int(i), clip.StartTime()));
      }
      track.sampleRate = tracks_.back()->sampleRate();
      track.layout = tracks_.back()->layout();
      track.source = tracks_.back()->stream();
    }
    output_.push_back(track);
  }
}

// Where output frame k's slot starts in track t's samples, on the effect's clock.
int64_t SoundMixer::Slot(std::size_t t, int64_t k) const {
  // Relative to clip frame from_, so the effect's clock starts at 0 there even in a later piece.
  const double effectTime = clip_.FrameTime(from_ + first_ + int32_t(k)) - clip_.FrameTime(from_);
  return std::llround(effectTime * tracks_[t]->sampleRate());
}

void SoundMixer::Clear() {
  sound_.clear();
  sound_.resize(tracks_.size() + copies_.size());
  for (std::size_t t = 0; t < tracks_.size() && mixing_; ++t) {
    sound_[t].count = int(Slot(t, done_ + 1) - Slot(t, done_));
    sound_[t].planes.assign(std::size_t(tracks_[t]->channels()),
                            std::vector<float>(std::size_t(sound_[t].count), 0.0f));
  }
}

void SoundMixer::Start(HostSession& session, bool mixing) {
  mixing_ = mixing;
  Clear();
  if (!mixing_) return;
  session.mixAudio = [this](int32_t frame, int32_t level) {
    Mix(frame, level);
    return plat::HYPluginResult(plat::kPluginOK);
  };
}

void SoundMixer::Mix(int32_t frame, int32_t level) {
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    tracks_[t]->Read(std::llround(clip_.FrameTime(frame) * tracks_[t]->sampleRate()), sound_[t].count,
                     float(level) / kUnityLevel, piece_);
    for (std::size_t c = 0; c < piece_.size(); ++c)
      for (std::size_t i = 0; i < piece_[c].size(); ++i) sound_[t].planes[c][i] += piece_[c][i];
  }
}

void SoundMixer::AddClipSound(int32_t frame) {
  if (mixing_) Mix(frame, kUnityLevel);
}

std::vector<FrameSound> SoundMixer::Take(double start, double end) {
  for (std::size_t t = 0; t < copies_.size(); ++t) copies_[t]->Take(start, end, sound_[t].packets);
  std::vector<FrameSound> taken = std::move(sound_);
  // Counted before Clear, which sizes the new buffers from done_.
  ++done_;
  Clear();
  return taken;
}

}  // namespace vorlent
