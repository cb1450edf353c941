// The sound of a render run: every sound track of the clip, decoded for the effect's mix or
// copied as it is, and for each output frame the sound it carries. Output frame k carries the
// sound of the clip frames the effect fetched for it (MixAudio), cut to the length of its own
// slot on the effect's clock, so that sound and picture stay together and the pieces of a run
// join into its own sound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/commands/RenderCommand.h"
#include "app/hosting/HostProcs.h"
#include "app/media/ClipAudio.h"
#include "app/media/ClipSource.h"
#include "app/output/OutputOptions.h"
#include "app/output/WriterThread.h"

namespace vorlent {

class SoundMixer {
 public:
  // The clip's tracks for a run whose output starts at clip frame `from` and whose piece starts
  // span.first frames later, shown at firstTime on the clip's clock; none for a proxy. With
  // `ownReading` the tracks read the file on their own: where the output copies the clip's
  // coded frames, nothing takes the video packets that a shared reading would keep for them.
  SoundMixer(ClipSource& clip, const RenderOptions& options, int32_t from, FrameSpan span, double firstTime,
             bool ownReading);
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  // The tracks as the output is asked to write them.
  const std::vector<SoundTrack>& outputTracks() const { return output_; }
  // The tracks decoded for the mix.
  const std::vector<std::unique_ptr<ClipAudio>>& decoded() const { return tracks_; }
  // From here on the effect's MixAudio calls add into the sound of the frame being rendered,
  // when the output has sound to mix.
  void Start(HostSession& session, bool mixing);
  // The sound of the next output frame, shown from `start` to `end` on the clip's clock; the
  // frame after it starts silent.
  std::vector<FrameSound> Take(double start, double end);
  // The clip's own sound of a frame that the effect does not see, at its full level, as the
  // effect's MixAudio would add it.
  void AddClipSound(int32_t frame);

 private:
  int64_t Slot(std::size_t track, int64_t frame) const;
  void Clear();
  void Mix(int32_t frame, int32_t level);

  ClipSource& clip_;
  const int32_t from_, first_;
  std::unique_ptr<ClipDemuxer> ownReading_;  // the sound's own, before the tracks that read it
  std::vector<std::unique_ptr<ClipAudio>> tracks_;
  std::vector<std::unique_ptr<TrackPackets>> copies_;
  std::vector<SoundTrack> output_;
  bool mixing_ = false;
  int64_t done_ = 0;  // output frames taken
  std::vector<FrameSound> sound_;
  std::vector<std::vector<float>> piece_;
};

}  // namespace vorlent
