/*
 * Wraps the FFmpeg calls that the clip readers share, turning error codes into exceptions that
 * start with the file's path and handing back owning handles. A reader calls OpenInput, picks a
 * stream, opens its decoder with OpenDecoder and then alternates avcodec_receive_frame with
 * SendNextPacket, which moves one packet of that stream from the file to the decoder.
 */
#include "app/Av.h"

#include <cctype>
#include <stdexcept>

namespace vorlent::av {

std::string ErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

bool IsUrl(const std::string& name) {
  const auto colon = name.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = name[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string FFmpegName(const std::string& name) {
  // Without the prefix FFmpeg would take the text before a colon for a protocol: "take:1.mov" has
  // no "://", so it is opened as "file:take:1.mov".
  return IsUrl(name) ? name : "file:" + name;
}

Frame NewFrame() {
  Frame f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

Packet NewPacket() {
  Packet p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

Input OpenInput(const std::string& path) {
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input frees the context itself, so there is nothing to release before
  // this throw.
  if (const int r = avformat_open_input(&raw, FFmpegName(path).c_str(), nullptr, nullptr); r < 0)
    throw std::runtime_error(path + ": " + (r == AVERROR_INVALIDDATA ? "not a video file FFmpeg can read"
                                            : r == AVERROR_EOF        ? "the file is empty or cut short"
                                                                      : ErrorText(r)));
  // The handle takes over before the next call that can fail, so the throw below still closes the
  // file.
  Input input(raw);
  if (const int r = avformat_find_stream_info(raw, nullptr); r < 0)
    throw std::runtime_error(path + ": cannot read its streams: " + ErrorText(r));
  return input;
}

Codec OpenDecoder(const std::string& path, const AVStream* stream) {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder)
    throw std::runtime_error(path + ": no decoder for its " + avcodec_get_name(stream->codecpar->codec_id) + " stream");
  Codec ctx(avcodec_alloc_context3(decoder));
  if (!ctx) throw std::bad_alloc();
  avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  ctx->pkt_timebase = stream->time_base;
  // Two frame threads overlap decoding with the rest of the frame's work; more only added
  // hand-over cost in measurements on a 15-core machine.
  ctx->thread_count = 2;
  if (const int r = avcodec_open2(ctx.get(), decoder, nullptr); r < 0)
    throw std::runtime_error(path + ": cannot open its " + decoder->name + " decoder: " + ErrorText(r));
  return ctx;
}

bool SendNextPacket(AVFormatContext* input, const AVStream* stream, AVCodecContext* decoder, AVPacket* packet,
                    const std::string& path) {
  while (true) {
    const int r = av_read_frame(input, packet);
    if (r == AVERROR_EOF) {
      // A null packet starts draining: the decoder gives out the frames it still holds, so the
      // caller must go on receiving after false.
      avcodec_send_packet(decoder, nullptr);
      return false;
    }
    if (r < 0) throw std::runtime_error(path + ": reading failed: " + ErrorText(r));
    const bool ours = packet->stream_index == stream->index;
    const int s = ours ? avcodec_send_packet(decoder, packet) : 0;
    av_packet_unref(packet);
    // A damaged packet is skipped rather than ending the read; it still returns true, and the
    // caller simply asks again if no frame came out.
    if (s < 0 && s != AVERROR_INVALIDDATA) throw std::runtime_error(path + ": decoding failed: " + ErrorText(s));
    if (ours) return true;
  }
}

}  // namespace vorlent::av
