#include "app/media/ClipAudio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorlent {
namespace {

// Timestamps further than this from where the samples before end mark a gap or an overlap.
constexpr int kSlackPerSecond = 200;  // 5 ms

}  // namespace

ClipAudio::ClipAudio(const std::filesystem::path& clip, int stream, double origin)
    : ClipAudio(std::make_unique<ClipDemuxer>(clip), stream, origin) {}

ClipAudio::ClipAudio(std::unique_ptr<ClipDemuxer> own, int stream, double origin)
    : ClipAudio(*own, stream, origin) {
  own_ = std::move(own);
}

ClipAudio::ClipAudio(ClipDemuxer& demuxer, int stream, double origin)
    : demuxer_(demuxer), decoder_(demuxer, stream), origin_(origin) {
  const AVCodecContext* codec = decoder_.codec();
  if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)
    throw std::runtime_error(demuxer.name() + ": the sample rate or channels of its sound track " +
                             std::to_string(stream) + " cannot be read; the file may be damaged");
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout_, codec->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&layout_, &codec->ch_layout);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &layout_, AV_SAMPLE_FMT_FLTP, codec->sample_rate, &layout_, codec->sample_fmt,
                          codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    throw std::runtime_error(demuxer.name() + ": cannot convert its sound");
  }
  resampler_.reset(swr);
  buffer_.resize(std::size_t(layout_.nb_channels));
}

ClipAudio::~ClipAudio() { av_channel_layout_uninit(&layout_); }

void ClipAudio::Forget() {
  for (auto& c : buffer_) c.clear();
  placed_ = ended_ = false;
}

void ClipAudio::Seek(int64_t sample) {
  demuxer_.SeekTime(stream()->index, origin_ + double(sample) / sampleRate());
  decoder_.Moved();
  Forget();
}

bool ClipAudio::DecodeNext() {
  if (!decoder_.Receive(frame_.get())) return false;
  const int64_t t = frame_->best_effort_timestamp;
  const std::size_t have = buffer_[0].size();
  const int64_t expected = bufferStart_ + int64_t(have);
  const int64_t at =
      t == AV_NOPTS_VALUE ? expected : std::llround((double(t) * av_q2d(stream()->time_base) - origin_) * sampleRate());
  if (!placed_) {
    bufferStart_ = at;
    placed_ = true;
  }
  const int n = frame_->nb_samples;
  for (auto& c : buffer_) c.resize(have + std::size_t(n));
  std::vector<uint8_t*> out(buffer_.size());
  for (std::size_t ch = 0; ch < buffer_.size(); ++ch) out[ch] = reinterpret_cast<uint8_t*>(buffer_[ch].data() + have);
  const int got = swr_convert(resampler_.get(), out.data(), n, const_cast<const uint8_t**>(frame_->extended_data), n);
  av_frame_unref(frame_.get());
  if (got < 0) throw std::runtime_error(demuxer_.name() + ": converting its sound failed: " + av::ErrorText(got));
  for (auto& c : buffer_) c.resize(have + std::size_t(got));
  // A lost packet leaves silence in its place; an overlap keeps the samples already there.
  const int64_t slack = sampleRate() / kSlackPerSecond;
  if (have > 0 && at > expected + slack) {
    for (auto& c : buffer_) c.insert(c.begin() + std::ptrdiff_t(have), std::size_t(at - expected), 0.0f);
  } else if (have > 0 && at < expected - slack) {
    const auto overlap = std::ptrdiff_t(std::min<int64_t>(expected - at, got));
    for (auto& c : buffer_) c.erase(c.begin() + std::ptrdiff_t(have), c.begin() + std::ptrdiff_t(have) + overlap);
  }
  return true;
}

void ClipAudio::Read(int64_t start, int count, float gain, std::vector<std::vector<float>>& planes) {
  planes.assign(buffer_.size(), std::vector<float>(std::size_t(count), 0.0f));
  const int64_t end = start + count;
  if (decoder_.Moved()) Forget();  // the pictures moved the reading
  auto bufferEnd = [&] { return bufferStart_ + int64_t(buffer_[0].size()); };
  // Back over what was read, or more than a second ahead: seek rather than decode through.
  // After the pictures moved the reading, a little sound that lies before where it now is
  // becomes silence rather than a seek of its own, which would move the pictures again.
  if (start < lastEnd_ || start > lastEnd_ + sampleRate()) Seek(start);
  lastEnd_ = end;
  while (!ended_ && (!placed_ || bufferEnd() < end))
    if (!DecodeNext()) ended_ = true;
  if (!placed_) return;
  const int64_t from = std::max(start, bufferStart_), to = std::min(end, bufferEnd());
  for (std::size_t ch = 0; ch < buffer_.size(); ++ch)
    for (int64_t s = from; s < to; ++s)
      planes[ch][std::size_t(s - start)] = buffer_[ch][std::size_t(s - bufferStart_)] * gain;
  // What lies before this read is not needed again by a render in order.
  const int64_t drop = std::clamp<int64_t>(start - bufferStart_, 0, int64_t(buffer_[0].size()));
  if (drop > 0) {
    for (auto& c : buffer_) c.erase(c.begin(), c.begin() + drop);
    bufferStart_ += drop;
  }
}

void ClipAudio::DecodeThrough(int64_t from, int64_t to) {
  std::vector<std::vector<float>> discarded;
  Read(from, 0, 0.0f, discarded);
  // In steps short enough that Read decodes on rather than seeks.
  for (int64_t at = from; at < to;) {
    const int step = int(std::min<int64_t>(to - at, sampleRate() / 2));
    Read(at, step, 0.0f, discarded);
    at += step;
  }
}

TrackPackets::TrackPackets(ClipDemuxer& demuxer, int stream, double origin)
    : demuxer_(demuxer), stream_(demuxer.stream(stream)), origin_(origin), generation_(demuxer.generation()) {
  demuxer_.Use(stream);
}

double TrackPackets::StartOf(const AVPacket& p) const {
  const int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
  return t == AV_NOPTS_VALUE ? -1e9 : double(t) * av_q2d(stream_->time_base) - origin_;
}

void TrackPackets::Take(double start, double end, std::vector<av::Packet>& out) {
  if (generation_ != demuxer_.generation()) {  // the reading moved: what was read is gone
    generation_ = demuxer_.generation();
    pending_.reset();
    ended_ = false;
  }
  while (!ended_) {
    if (!pending_) {
      pending_ = av::NewPacket();
      if (!demuxer_.Next(stream_->index, pending_.get())) {
        pending_.reset();
        ended_ = true;
        return;
      }
    }
    const double t = StartOf(*pending_);
    if (t >= end) return;
    // One that ends where the span starts is kept too: it may be the encoder's priming.
    if (t + double(pending_->duration) * av_q2d(stream_->time_base) >= start) out.push_back(std::move(pending_));
    pending_.reset();
  }
}

}  // namespace vorlent
