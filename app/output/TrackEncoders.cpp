#include "app/output/TrackEncoders.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "app/output/CarryOver.h"
#include "app/output/EncoderChoice.h"

namespace vorlent {
namespace {

// A converter from planar float in `from` to the encoder's format; where FFmpeg has no rule
// for the two layouts, input channel i goes to output channel i modulo their number.
SwrContext* SoundConverter(const AVCodecContext* enc, const AVChannelLayout& from, int rate) {
  AVChannelLayout in = from, out = enc->ch_layout;  // the call takes them as non-const
  // The first round lets FFmpeg choose the mix; only if that cannot be initialised does the second
  // set a matrix by channel index.
  for (const bool byIndex : {false, true}) {
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &out, enc->sample_fmt, enc->sample_rate, &in, AV_SAMPLE_FMT_FLTP, rate, 0, nullptr) <
        0) {
      swr_free(&swr);
      return nullptr;
    }
    if (byIndex) {
      const int n = in.nb_channels, m = out.nb_channels;
      std::vector<double> matrix(std::size_t(n * m), 0.0);
      for (int o = 0; o < m; ++o) {
        // How many inputs land on output o, each weighted so that their sum cannot exceed full
        // scale. For 6 channels into 2, output 0 gets (6 - 0 + 1) / 2 = 3 inputs, 0, 2 and 4, at
        // 1/3 each. For 1 into 2, output 1 gets none and stays silent, and the max avoids dividing
        // by zero.
        const int sources = (n - o + m - 1) / m;
        for (int i = o; i < n; i += m) matrix[std::size_t(o * n + i)] = 1.0 / std::max(sources, 1);
      }
      // Has to come before swr_init, which otherwise builds a matrix of its own. Rows are outputs,
      // n entries apart.
      swr_set_matrix(swr, matrix.data(), n);
    }
    if (swr_init(swr) >= 0) return swr;
    swr_free(&swr);
  }
  return nullptr;
}

// The clip's track tags and disposition on the output's.
void Label(AVStream* stream, const SoundTrack& track) {
  if (!track.source) return;
  CopyTags(&stream->metadata, track.source->metadata);
  stream->disposition = track.source->disposition;
}

}  // namespace

void EncodeInto(Muxer& muxer, AVCodecContext* encoder, AVStream* stream, const AVFrame* frame, AVPacket* packet,
                const std::function<void(AVPacket*)>& each, std::atomic<int64_t>* written) {
  // A null frame starts the draining, after which the encoder takes no more frames.
  if (const int r = avcodec_send_frame(encoder, frame); r < 0) muxer.Fail("encoding failed", r);
  while (true) {
    const int r = avcodec_receive_packet(encoder, packet);
    // EAGAIN means it needs another frame first, EOF that it is drained. Reading until one of them
    // leaves the encoder ready to accept the next frame.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) muxer.Fail("encoding failed", r);
    // The callback sees times still in the encoder's time base; the rescaling comes after it, so a
    // duration set there is converted too.
    if (each) each(packet);
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    muxer.Write(packet);
    if (written) ++*written;
  }
}

SoundTrackOut SoundTrackOut::Copied(Muxer& muxer, const OutputOptions& options, const SoundTrack& track, int number) {
  AVFormatContext* context = muxer.get();
  const AVCodecID id = track.source->codecpar->codec_id;
  if (!Supports(context->oformat, id))
    throw std::runtime_error(muxer.path().string() + ": a " + context->oformat->name + " file cannot hold the " +
                             avcodec_get_name(id) + " sound of track " + std::to_string(number) +
                             " as it is; give another --audio-codec than copy");
  SoundTrackOut out;
  out.source_ = track.source;
  out.stream_ = avformat_new_stream(context, nullptr);
  if (!out.stream_ || avcodec_parameters_copy(out.stream_->codecpar, track.source->codecpar) < 0)
    throw std::bad_alloc();
  out.stream_->codecpar->codec_tag = 0;
  out.stream_->time_base = track.source->time_base;
  out.sourceOffset_ = std::llround(options.sourceStart / av_q2d(track.source->time_base));
  Label(out.stream_, track);
  return out;
}

SoundTrackOut SoundTrackOut::Encoded(Muxer& muxer, const AVCodec* codec, const SoundTrack& track, int number,
                                     std::vector<std::string>& notes) {
  AVFormatContext* context = muxer.get();
  const AVOutputFormat* format = context->oformat;
  SoundTrackOut out;
  out.source_ = track.source;
  out.encoder_.reset(avcodec_alloc_context3(codec));
  if (!out.encoder_) throw std::bad_alloc();
  AVCodecContext* enc = out.encoder_.get();
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  enc->sample_rate = SoundRateFor(format, codec, track.sampleRate);
  enc->ch_layout = LayoutFor(codec, track.layout);
  // One tick is one sample, so Drain can use its running sample count as pts.
  enc->time_base = AVRational{1, enc->sample_rate};
  if (format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // An encoder that lists no layouts may still refuse a channel count: then the common
  // layouts below it are tried in turn.
  int r = avcodec_open2(enc, codec, nullptr);
  for (const int fewer : {8, 6, 2, 1}) {
    // For 7 channels, 8 is passed over, then 6, 2 and 1 are tried until one opens. Each try gets a
    // fresh context, as one that failed to open is not fit for reuse.
    if (r >= 0 || codec->ch_layouts || fewer >= track.layout.nb_channels) continue;
    av::Codec retry(avcodec_alloc_context3(codec));
    if (!retry) throw std::bad_alloc();
    retry->sample_fmt = enc->sample_fmt;
    retry->sample_rate = enc->sample_rate;
    retry->time_base = enc->time_base;
    retry->flags = enc->flags;
    av_channel_layout_default(&retry->ch_layout, fewer);
    out.encoder_ = std::move(retry);
    enc = out.encoder_.get();
    r = avcodec_open2(enc, codec, nullptr);
  }
  const std::string n = std::to_string(number);
  if (r < 0)
    muxer.Fail(std::string("cannot open the ") + codec->name + " encoder for the " +
                   std::to_string(track.layout.nb_channels) + " channels of sound track " + n,
               r);
  if (enc->ch_layout.nb_channels != track.layout.nb_channels)
    notes.push_back("sound track " + n + " has " + std::to_string(track.layout.nb_channels) +
                    " channels, more than the " + codec->name + " encoder takes: mixed down to " +
                    av::LayoutName(enc->ch_layout) + "; --audio-codec pcm_s16le keeps them all in a .mkv or .mov");
  out.stream_ = avformat_new_stream(context, nullptr);
  if (!out.stream_) throw std::bad_alloc();
  out.stream_->time_base = enc->time_base;
  avcodec_parameters_from_context(out.stream_->codecpar, enc);
  // Made only now, because a retry above may have changed the channel layout the encoder takes.
  out.resampler_.reset(SoundConverter(enc, track.layout, track.sampleRate));
  if (!out.resampler_)
    throw std::runtime_error(muxer.path().string() + ": cannot convert sound track " + n + " for the encoder");
  out.fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
  if (!out.fifo_) throw std::bad_alloc();
  Label(out.stream_, track);
  return out;
}

// Expects a plane for each channel of the track's layout, each with at least count samples. A
// count of 0 flushes the resampler.
void SoundTrackOut::Write(Muxer& muxer, const std::vector<std::vector<float>>& planes, int count) {
  if (!encoder_) return;
  const AVCodecContext* enc = encoder_.get();
  std::vector<const uint8_t*> in(planes.size());
  for (std::size_t c = 0; c < planes.size(); ++c) in[c] = reinterpret_cast<const uint8_t*>(planes[c].data());
  // An upper bound that includes samples the resampler held back earlier, so the conversion has
  // room for all it can give.
  const int room = swr_get_out_samples(resampler_.get(), count);
  if (room < 0) muxer.Fail("converting sound failed", room);
  uint8_t** out = nullptr;
  if (av_samples_alloc_array_and_samples(&out, nullptr, enc->ch_layout.nb_channels, std::max(room, 1), enc->sample_fmt,
                                         0) < 0)
    throw std::bad_alloc();
  // Null input tells the resampler that no more will come, and it hands out its delayed tail.
  const int got = swr_convert(resampler_.get(), out, room, count ? in.data() : nullptr, count);
  // The queue grows as it takes samples; one it could not grow would end the sound short.
  const int queued = got > 0 ? av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out), got) : got;
  // The samples are one block starting at out[0] and the pointer array another. Both are freed
  // before the results are checked, so that the throws below do not leak them.
  av_freep(&out[0]);
  av_freep(&out);
  if (got < 0) muxer.Fail("converting sound failed", got);
  if (queued < got) throw std::bad_alloc();
  Drain(muxer, false);
}

void SoundTrackOut::WritePacket(Muxer& muxer, AVPacket* packet) const {
  if (encoder_) return;
  // The offset is in the source's ticks, so it comes off before the rescaling. A missing time
  // stamp is a special value that must not be shifted.
  for (int64_t* t : {&packet->pts, &packet->dts})
    if (*t != AV_NOPTS_VALUE) *t -= sourceOffset_;
  packet->pos = -1;
  av_packet_rescale_ts(packet, source_->time_base, stream_->time_base);
  packet->stream_index = stream_->index;
  muxer.Write(packet);
}

void SoundTrackOut::Drain(Muxer& muxer, bool all) {
  AVCodecContext* enc = encoder_.get();
  // A frame size of 0 means the encoder takes any number of samples, and 1024 is used.
  const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
  // Until the end only full frames leave. With 2500 samples queued and frames of 1024, two go out
  // and 452 wait for more, or become a short last frame when all is set.
  while (av_audio_fifo_size(fifo_.get()) >= frameSize || (all && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int n = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
    // The encoder may still refer to the previous buffer, so each round lets go of it and
    // allocates another.
    av_frame_unref(frame_.get());
    frame_->nb_samples = n;
    frame_->format = enc->sample_fmt;
    frame_->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&frame_->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) throw std::bad_alloc();
    // Past eight channels the planes live in extended_data only.
    if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->extended_data), n) != n)
      muxer.Fail("queuing sound failed", AVERROR_BUG);
    frame_->pts = samplesWritten_;
    samplesWritten_ += n;
    EncodeInto(muxer, enc, stream_, frame_.get(), packet_.get());
  }
}

void SoundTrackOut::Finish(Muxer& muxer) {
  if (!encoder_) return;
  // The order follows the sound: the resampler's tail goes into the queue, the queue's rest into
  // the encoder, and then the encoder is drained.
  Write(muxer, {}, 0);
  Drain(muxer, true);
  EncodeInto(muxer, encoder_.get(), stream_, nullptr, packet_.get());
}

}  // namespace vorlent
