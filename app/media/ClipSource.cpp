#include "app/media/ClipSource.h"

#include "app/media/TimeRepair.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorlent {

ClipSource::ClipSource(const std::filesystem::path& path) : path_(path), demuxer_(path) {
  const int best = av_find_best_stream(demuxer_.format(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best < 0) throw std::runtime_error(path.string() + ": has no video stream");
  // A sound file's cover picture is a video stream of one frame with no time of its own.
  if (demuxer_.stream(best)->disposition & AV_DISPOSITION_ATTACHED_PIC)
    throw std::runtime_error(path.string() + ": has no video stream, only a cover picture");
  decoder_ = std::make_unique<StreamDecoder>(demuxer_, best);
  shape_ = DisplayShape::Of(demuxer_.format(), demuxer_.stream(best));
  if (Width() <= 0 || Height() <= 0)
    throw std::runtime_error(path.string() + ": the frame size of its video cannot be read; the file may be damaged");
  Index();
  if (times_.empty()) throw std::runtime_error(path.string() + ": its video stream has no frames");
}

ClipSource::~ClipSource() = default;

// Every frame's time from the packets, without decoding where they carry it: the count is
// exact, and a frame's number is its place among them in time order. Packets before the first
// key frame, and those shown before it, cannot be decoded and are no frames. Packets the file's
// edit list cuts away (a clip trimmed without re-encoding) are no frames either, but their key
// frames are where decoding the first frames kept must start.
void ClipSource::Index() {
  const AVStream* video = stream();
  struct Seen {
    int64_t pts, dts, pos, duration;
    bool key, cut;
  };
  std::vector<Seen> seen;
  std::optional<int64_t> soundEnd;  // on the video's clock
  demuxer_.Scan([&](const AVPacket& p) {
    const AVStream* s = demuxer_.stream(p.stream_index);
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && p.pts != AV_NOPTS_VALUE) {
      const int64_t end = av_rescale_q(p.pts + std::max<int64_t>(p.duration, 0), s->time_base, video->time_base);
      soundEnd = std::max(soundEnd.value_or(end), end);
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      av::Packet copy = av::NewPacket();
      if (av_packet_ref(copy.get(), &p) < 0) throw std::bad_alloc();
      subtitles_.push_back(std::move(copy));
    } else if (s == video) {
      seen.push_back(
          {p.pts, p.dts, p.pos, p.duration, (p.flags & AV_PKT_FLAG_KEY) != 0, (p.flags & AV_PKT_FLAG_DISCARD) != 0});
    }
  });
  // From the first key frame on; where none is marked, every packet stands alone.
  auto first = std::find_if(seen.begin(), seen.end(), [](const Seen& p) { return p.key; });
  if (first == seen.end()) {
    for (Seen& p : seen) p.key = true;
    first = seen.begin();
  }
  bool allTimed = true;
  int64_t endTime = AV_NOPTS_VALUE;
  for (auto p = first; p != seen.end(); ++p) {
    const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (t == AV_NOPTS_VALUE) {
      allTimed = false;
      continue;
    }
    if (!keys_.empty() && t < keys_.front().time) continue;
    if (p->key) keys_.push_back({t, t, p->pos});
    if (p->cut) {
      ++cut_;
      continue;
    }
    allTimed = allTimed && p->pts != AV_NOPTS_VALUE;
    times_.push_back(t);
    if (p->duration > 0 && (endTime == AV_NOPTS_VALUE || t + p->duration > endTime)) endTime = t + p->duration;
  }
  std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
  if (!allTimed || TimesOutOfOrder(times_)) IndexByDecoding(soundEnd);
  if (byOrdinal_.empty()) {
    std::sort(times_.begin(), times_.end());
    times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
  }
  // Mended times end a frame after the last: the packets' own ends are those of broken times.
  FindRate(byOrdinal_.empty() ? endTime : AV_NOPTS_VALUE);
  NoteJumps();
  decoder_->Moved();
  atStart_ = true;
  indexed_ = decoder_->received();
}

// Where packets lack their presentation times (MPEG program streams), the decoder's own
// reckoning of them is the only one that matches what decoding later yields.
void ClipSource::IndexByDecoding(std::optional<int64_t> soundEnd) {
  times_.clear();
  std::vector<int64_t> positions;  // of each picture's packet in the file
  // Only the times are wanted: the pixels' reconstruction is skipped where the decoder allows.
  AVCodecContext* codec = decoder_->codec();
  codec->skip_idct = codec->skip_loop_filter = AVDISCARD_ALL;
  // A frame the decoder gives no time (a program stream's last, without B-frames) follows the
  // one before it by a frame's length, as decoding later counts it.
  const AVRational rate = av_guess_frame_rate(demuxer_.format(), demuxer_.stream(stream()->index), nullptr);
  const int64_t step =
      rate.num > 0 && rate.den > 0 ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream()->time_base)) : 1;
  while (decoder_->Receive(frame_.get())) {
    int64_t t = frame_->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE && !times_.empty()) t = times_.back() + step;
    if (t != AV_NOPTS_VALUE) {
      times_.push_back(t);
      positions.push_back(frame_->pkt_pos);
    }
    av_frame_unref(frame_.get());
  }
  codec->skip_idct = codec->skip_loop_filter = AVDISCARD_DEFAULT;
  demuxer_.Rewind();
  if (!std::is_sorted(times_.begin(), times_.end()) || std::adjacent_find(times_.begin(), times_.end()) != times_.end())
    MendTimes(std::vector<int64_t>(times_), positions, soundEnd);
}

// Packets come in decoding order, which a decoder reorders by at most its delay: a packet much
// further from its place in time order, or two of one time, say the times are broken. What
// decoding then yields tells for sure.
bool ClipSource::TimesOutOfOrder(const std::vector<int64_t>& inPacketOrder) const {
  constexpr std::ptrdiff_t kLongestReordering = 16;  // the most frames a decoder may hold back
  const std::ptrdiff_t reorder = stream()->codecpar->video_delay > 0 ? kLongestReordering : 0;
  std::vector<int64_t> sorted(inPacketOrder);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return true;
  for (std::size_t i = 0; i < inPacketOrder.size(); ++i) {
    const auto rank = std::lower_bound(sorted.begin(), sorted.end(), inPacketOrder[i]) - sorted.begin();
    if (std::abs(rank - std::ptrdiff_t(i)) > reorder) return true;
  }
  return false;
}

// Mended as FFmpeg mends them, with isolated outliers put back first. The key frames are then
// ordered by where decoding from them reaches, and each picture decoded after a seek is known by
// its packet's place in the file; where the packets' places are unknown, pictures are counted
// from the start.
void ClipSource::MendTimes(const std::vector<int64_t>& decoded, const std::vector<int64_t>& positions,
                           std::optional<int64_t> soundEnd) {
  const AVStream* video = stream();
  AVRational rate = av_guess_frame_rate(demuxer_.format(), demuxer_.stream(video->index), nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = frameRate_;
  const double ticksPerFrame = 1.0 / (av_q2d(video->time_base) * av_q2d(rate));
  const TimeRepair mended = RepairTimes(decoded, ticksPerFrame, soundEnd);
  repairs_.dropped = mended.dropped;
  repairs_.moved = mended.moved;
  times_.clear();
  byOrdinal_.assign(decoded.size(), -1);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (mended.times[i] == TimeRepair::kDropped) continue;
    byOrdinal_[i] = int32_t(times_.size());
    times_.push_back(mended.times[i]);
  }
  repairs_.putBack = int64_t(mended.putBack.size());
  for (const int32_t i : mended.putBack)
    if (const double off =
            std::abs(double(decoded[std::size_t(i)] - mended.times[std::size_t(i)])) * av_q2d(video->time_base);
        off > repairs_.putBackSeconds && byOrdinal_[std::size_t(i)] >= 0) {
      repairs_.putBackSeconds = off;
      repairs_.putBackFrame = byOrdinal_[std::size_t(i)];
    }

  ordinalAt_.clear();
  for (std::size_t i = 0; i < positions.size(); ++i) ordinalAt_.emplace_back(positions[i], int32_t(i));
  std::sort(ordinalAt_.begin(), ordinalAt_.end());
  const bool known = !ordinalAt_.empty() && ordinalAt_.front().first >= 0 &&
                     std::adjacent_find(ordinalAt_.begin(), ordinalAt_.end(), [](const auto& a, const auto& b) {
                       return a.first == b.first;
                     }) == ordinalAt_.end();
  if (!known) {
    ordinalAt_.clear();
    return;
  }
  // A key frame's place is the time of the first frame kept from its picture on.
  std::vector<Key> keys;
  for (const Key& k : keys_) {
    const int32_t ordinal = OrdinalAt(k.pos);
    if (ordinal < 0) continue;
    const auto kept = std::find_if(byOrdinal_.begin() + ordinal, byOrdinal_.end(), [](int32_t f) { return f >= 0; });
    if (kept != byOrdinal_.end()) keys.push_back({times_[std::size_t(*kept)], k.seekPts, k.pos});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
  keys_ = std::move(keys);
}

int32_t ClipSource::OrdinalAt(int64_t pos) const {
  const auto it = std::lower_bound(ordinalAt_.begin(), ordinalAt_.end(), std::pair<int64_t, int32_t>(pos, INT32_MIN));
  return it != ordinalAt_.end() && it->first == pos ? it->second : -1;
}

void ClipSource::NoteJumps() {
  constexpr double kLongGap = 10.0;  // seconds; FFmpeg's own threshold for a discontinuity
  const double tb = av_q2d(stream()->time_base);
  for (std::size_t i = 1; i < times_.size(); ++i) {
    const double gap = double(times_[i] - times_[i - 1]) * tb - 1.0 / av_q2d(frameRate_);
    if (gap > kLongGap && gap > repairs_.jumpSeconds) {
      repairs_.jumpSeconds = gap;
      repairs_.jumpAfter = int32_t(i - 1);
    }
  }
}

void ClipSource::FindRate(int64_t endTime) {
  const AVRational guess = av_guess_frame_rate(demuxer_.format(), demuxer_.stream(stream()->index), nullptr);
  if (guess.num > 0 && guess.den > 0) frameRate_ = guess;
  const AVRational tb = stream()->time_base;
  // Constant when every step is the nominal one to within a tick of the stream's clock.
  const double nominal = 1.0 / (av_q2d(frameRate_) * av_q2d(tb));
  for (std::size_t i = 1; i < times_.size() && constantRate_; ++i)
    constantRate_ = std::abs(double(times_[i] - times_[i - 1]) - nominal) <= 1.0;
  const int64_t last = times_.empty() ? 0 : times_.back();
  const double end =
      endTime != AV_NOPTS_VALUE && endTime > last ? double(endTime - last) * av_q2d(tb) : 1.0 / av_q2d(frameRate_);
  endSeconds_ = times_.empty() ? 0 : double(last - times_.front()) * av_q2d(tb) + end;
}

double ClipSource::FrameTime(int32_t index) const {
  if (index < FrameCount()) return double(times_[std::size_t(index)] - times_.front()) * av_q2d(stream()->time_base);
  // Past the last frame: its end plus whole frame durations.
  return endSeconds_ + double(index - FrameCount()) / av_q2d(frameRate_);
}

int64_t ClipSource::missingFrames() const {
  const AVStream* s = stream();
  int64_t promised = s->nb_frames > 0 ? s->nb_frames - cut_ : 0;
  if (promised <= 0 && s->duration != AV_NOPTS_VALUE && s->duration > 0) {
    // The duration runs from the first packet; a recording that starts mid-stream has packets
    // before its first key frame, which are no frames and are not missing either.
    const int64_t lead = s->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(times_.front() - s->start_time, 0) : 0;
    promised = std::llround(double(s->duration - lead) * av_q2d(s->time_base) * av_q2d(frameRate_));
  }
  // A frame's worth of rounding in a duration is no loss.
  const int64_t missing = promised - FrameCount();
  return s->nb_frames > 0 ? std::max<int64_t>(missing, 0) : missing > 1 ? missing : 0;
}

double ClipSource::StartTime() const { return double(times_.front()) * av_q2d(stream()->time_base); }

int32_t ClipSource::IndexOf(int64_t pts) const {
  const auto at = std::lower_bound(times_.begin(), times_.end(), pts);
  return int32_t(std::min<std::ptrdiff_t>(at - times_.begin(), std::ptrdiff_t(times_.size()) - 1));
}

std::vector<int32_t> ClipSource::KeyFrames() const {
  std::vector<int32_t> frames;
  for (const Key& k : keys_)
    if (const int32_t f = IndexOf(k.time); f < FrameCount() && (frames.empty() || f > frames.back())) frames.push_back(f);
  return frames;
}

int ClipSource::KeyOrdinal(int32_t index) const {
  const int64_t t = times_[std::size_t(index)];
  const auto key = std::upper_bound(keys_.begin(), keys_.end(), t, [](int64_t v, const Key& k) { return v < k.time; });
  return std::max(0, int(key - keys_.begin()) - 1);
}

bool ClipSource::DecodeNext() {
  int32_t index = -1;
  do {
    if (!decoder_->Receive(next_.get())) return false;
    if (byOrdinal_.empty()) {
      const int64_t t = next_->best_effort_timestamp;
      index = t == AV_NOPTS_VALUE ? current_ + 1 : IndexOf(t);
    } else {
      const int32_t ordinal = ordinalAt_.empty() ? int32_t(ordinal_++) : OrdinalAt(next_->pkt_pos);
      index = ordinal >= 0 && std::size_t(ordinal) < byOrdinal_.size() ? byOrdinal_[std::size_t(ordinal)] : -1;
      if (index < 0) av_frame_unref(next_.get());  // a picture the mended times drop
    }
  } while (index < 0);
  av_frame_unref(previous_.get());
  av_frame_move_ref(previous_.get(), frame_.get());
  av_frame_move_ref(frame_.get(), next_.get());
  previousIndex_ = current_;
  current_ = index;
  return true;
}

// A seek can land after the key frame asked for (some formats seek by estimate): then the key
// frame before that one is tried.
void ClipSource::Position(int32_t index) {
  if (Counted()) {
    // Pictures that cannot be told apart after a seek are counted from the start.
    if (!atStart_) demuxer_.Rewind();
    atStart_ = false;
    decoder_->Moved();
    current_ = previousIndex_ = -1;
    ordinal_ = 0;
    if (!DecodeNext())
      throw std::runtime_error(path_.string() + ": frame " + std::to_string(index) + " could not be decoded");
    return;
  }
  const int first = keys_.empty() ? -1 : KeyOrdinal(index);
  if (atStart_ && first == 0) {
    // Still where the index left the reading: a seek would move the sound past its start.
    atStart_ = false;
    if (DecodeNext() && current_ <= index) return;
  }
  atStart_ = false;
  for (int k = first; k >= 0; --k) {
    const Key& key = keys_[std::size_t(k)];
    demuxer_.Seek(stream()->index, key.seekPts, key.pos);
    decoder_->Moved();
    current_ = previousIndex_ = -1;
    if (DecodeNext() && current_ <= index) return;
  }
  if (current_ < 0)
    throw std::runtime_error(path_.string() + ": frame " + std::to_string(index) + " could not be decoded");
}

const AVFrame* ClipSource::Decode(int32_t index) {
  if (decoder_->Moved()) {  // the sound moved the reading
    current_ = previousIndex_ = -1;
    atStart_ = false;
  }
  if (index == current_) return frame_.get();
  if (previousIndex_ >= 0 && index > previousIndex_ && index < current_) {
    ++repeated_;  // lost between the two frames held
    return previous_.get();
  }
  // Straight on within this key frame's group and the next; further on, or back, seeks.
  const bool forward =
      current_ >= 0 && index > current_ && (Counted() || KeyOrdinal(index) <= KeyOrdinal(current_) + 1);
  if (!forward) Position(index);
  while (current_ < index)
    if (!DecodeNext()) {
      ++repeated_;  // the stream ended before it: its last frame stands in
      return frame_.get();
    }
  if (current_ == index) return frame_.get();
  ++repeated_;
  return previousIndex_ >= 0 ? previous_.get() : frame_.get();
}

void ClipSource::ReadFrame(int32_t index, const plat::PixMap& into, plat::HYQuality quality) {
  if (index < 0 || index >= FrameCount())
    throw std::runtime_error(path_.string() + ": has no frame " + std::to_string(index));
  {
    const std::lock_guard lock(exactMutex_);
    exact_.erase(into.baseAddr);
  }
  const AVFrame* picture = Decode(index);
  const bool fast = quality == plat::kDVLowQuality;
  if (shape_.quarterTurns == 0) {
    if (!converter_.Convert(*picture, into, fast)) return;
    av::Frame kept = av::NewFrame();
    if (av_frame_ref(kept.get(), picture) < 0) return;  // then converted back as a whole
    const std::lock_guard lock(exactMutex_);
    exact_[into.baseAddr] = std::move(kept);
    return;
  }
  const int w = into.bounds.right - into.bounds.left, h = into.bounds.bottom - into.bounds.top;
  const int sw = shape_.quarterTurns % 2 ? h : w, sh = shape_.quarterTurns % 2 ? w : h;
  stored_.resize(std::size_t(sw) * std::size_t(sh) * 4);
  plat::PixMap stored;
  stored.baseAddr = stored_.data();
  stored.rowBytes = sw * 4;
  stored.bounds = plat::Rect{0, 0, int16_t(sh), int16_t(sw)};
  converter_.Convert(*picture, stored, fast);
  TurnUpright(stored, into, shape_.quarterTurns);
}

bool ClipSource::PacketsAsShown() const { return shape_.quarterTurns == 0 && cut_ == 0 && byOrdinal_.empty(); }

bool ClipSource::FramesStandAlone() const { return PacketsAsShown() && keys_.size() == times_.size(); }

const AVFrame* ClipSource::DecodedFrame(int32_t index) {
  if (index < 0 || index >= FrameCount())
    throw std::runtime_error(path_.string() + ": has no frame " + std::to_string(index));
  return shape_.quarterTurns == 0 ? Decode(index) : nullptr;
}

const AVFrame* ClipSource::ExactSourceOf(const plat::PixMap& frame) const {
  const std::lock_guard lock(exactMutex_);
  const auto it = exact_.find(frame.baseAddr);
  return it == exact_.end() ? nullptr : it->second.get();
}

}  // namespace vorlent
