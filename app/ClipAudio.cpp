/*
 * Decodes a file's sound into a sliding buffer of planar floats and serves reads from it by sample
 * number. Read decides whether to seek, has DecodeNext append frames until the request is covered,
 * copies the overlap out and drops what lies before it. Seek empties the buffer and leaves its
 * position unknown until the next decoded frame supplies a timestamp.
 */
#include "app/ClipAudio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorlent {

std::unique_ptr<ClipAudio> ClipAudio::Open(const std::filesystem::path& path, double origin) {
  av::Input input = av::OpenInput(path.string());
  const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best < 0) return nullptr;
  return std::unique_ptr<ClipAudio>(new ClipAudio(path, origin, std::move(input), best));
}

ClipAudio::ClipAudio(const std::filesystem::path& path, double origin, av::Input input, int streamIndex)
    : path_(path), origin_(origin), input_(std::move(input)), stream_(input_->streams[streamIndex]) {
  // Packets of the other streams are dropped by the demuxer instead of being read and thrown away
  // here.
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (int(i) != streamIndex) input_->streams[i]->discard = AVDISCARD_ALL;
  decoder_ = av::OpenDecoder(path.string(), stream_);
  // An unspecified layout carries only a channel count; the usual layout for that count stands in,
  // so that the converter and callers get a defined one.
  if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout_, decoder_->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&layout_, &decoder_->ch_layout);
  SwrContext* swr = nullptr;
  // Layout and rate are the same on both sides; only the sample format changes, to one float plane
  // per channel.
  if (swr_alloc_set_opts2(&swr, &layout_, AV_SAMPLE_FMT_FLTP, decoder_->sample_rate, &layout_, decoder_->sample_fmt,
                          decoder_->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    throw std::runtime_error(path.string() + ": cannot convert its sound");
  }
  resampler_.reset(swr);
  buffer_.resize(std::size_t(layout_.nb_channels));
  Seek(0);
}

ClipAudio::~ClipAudio() { av_channel_layout_uninit(&layout_); }

void ClipAudio::Seek(int64_t sample) {
  const double seconds = origin_ + double(sample) / sampleRate();
  // Sample 48000 at 48 kHz with an origin of 0.5 s is 1.5 s, or tick 1500 in a 1/1000 time base.
  // Rounding down never aims past the wanted sample.
  const int64_t ts = int64_t(std::floor(seconds / av_q2d(stream_->time_base)));
  av_seek_frame(input_.get(), stream_->index, ts, AVSEEK_FLAG_BACKWARD);  // on failure we read from where we are
  // Frames from the old position must not reach the new buffer, and a drained decoder takes
  // packets again only after a flush.
  avcodec_flush_buffers(decoder_.get());
  for (auto& c : buffer_) c.clear();
  placed_ = drained_ = ended_ = false;
  seekedTo_ = sample;
}

bool ClipAudio::DecodeNext() {
  while (true) {
    const int r = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (r == 0) break;
    // Once the input is used up, a request for more packets cannot be met, so it counts as the end
    // too.
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && drained_)) return false;
    if (r != AVERROR(EAGAIN)) throw std::runtime_error(path_.string() + ": decoding its sound failed: " + av::ErrorText(r));
    if (!av::SendNextPacket(input_.get(), stream_, decoder_.get(), packet_.get(), path_.string())) drained_ = true;
  }
  // Only the first frame after a seek is placed by its timestamp; later frames are taken to follow
  // on directly. A frame at 1.5 s with origin 0.5 s and 48 kHz starts the buffer at sample 48000.
  if (!placed_) {
    const int64_t t = frame_->best_effort_timestamp;
    const double seconds = t == AV_NOPTS_VALUE ? origin_ : double(t) * av_q2d(stream_->time_base);
    bufferStart_ = std::llround((seconds - origin_) * sampleRate());
    placed_ = true;
  }
  const std::size_t have = buffer_[0].size();
  const int n = frame_->nb_samples;
  // Room is made for all n samples first, and the planes are then cut back to what the converter
  // delivered.
  for (auto& c : buffer_) c.resize(have + std::size_t(n));
  std::vector<uint8_t*> out(buffer_.size());
  for (std::size_t ch = 0; ch < buffer_.size(); ++ch) out[ch] = reinterpret_cast<uint8_t*>(buffer_[ch].data() + have);
  // extended_data, unlike data, reaches every plane when a frame has more than eight channels.
  const int got = swr_convert(resampler_.get(), out.data(), n, const_cast<const uint8_t**>(frame_->extended_data), n);
  if (got < 0) throw std::runtime_error(path_.string() + ": converting its sound failed: " + av::ErrorText(got));
  for (auto& c : buffer_) c.resize(have + std::size_t(got));
  av_frame_unref(frame_.get());
  return true;
}

void ClipAudio::Read(int64_t start, int count, float gain, std::vector<std::vector<float>>& planes) {
  planes.assign(buffer_.size(), std::vector<float>(std::size_t(count), 0.0f));
  const int64_t end = start + count;
  auto bufferEnd = [&] { return bufferStart_ + int64_t(buffer_[0].size()); };
  // Back in time, or more than a second ahead: seek rather than decode through.
  const int64_t known = placed_ ? bufferStart_ : seekedTo_, knownEnd = placed_ ? bufferEnd() : seekedTo_;
  // Before the first frame after a seek, both ends stand at seekedTo_. At 48 kHz with the buffer
  // ending at 96000, a start of 144000 is decoded through and 144001 seeks.
  if (start < known || start > knownEnd + sampleRate()) Seek(start);
  // ended_ stays set until the next Seek, so reads past the end return silence without asking the
  // decoder again.
  while (!ended_ && (!placed_ || bufferEnd() < end))
    if (!DecodeNext()) ended_ = true;
  if (!placed_) return;
  // The overlap may be empty, with from at or beyond to; the loop then copies nothing and the
  // planes keep their zeros.
  const int64_t from = std::max(start, bufferStart_), to = std::min(end, bufferEnd());
  for (std::size_t ch = 0; ch < buffer_.size(); ++ch)
    for (int64_t s = from; s < to; ++s) planes[ch][std::size_t(s - start)] = buffer_[ch][std::size_t(s - bufferStart_)] * gain;
  // What lies before this read is not needed again by a render in order.
  const int64_t drop = std::clamp<int64_t>(start - bufferStart_, 0, int64_t(buffer_[0].size()));
  if (drop > 0) {
    // Both steps belong together: element i of each plane is sample bufferStart_ + i. Samples from
    // start onwards stay, so reading the same start again needs no seek.
    for (auto& c : buffer_) c.erase(c.begin(), c.begin() + drop);
    bufferStart_ += drop;
  }
}

}  // namespace vorlent
