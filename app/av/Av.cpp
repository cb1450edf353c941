#include "app/av/Av.h"

#include <cctype>
#include <stdexcept>

namespace vorlent::av {

std::string LayoutName(const AVChannelLayout& layout) {
  char buf[128] = {};
  av_channel_layout_describe(&layout, buf, sizeof buf);
  return buf;
}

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

std::string FFmpegName(const std::string& name) { return IsUrl(name) ? name : "file:" + name; }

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

Codec OpenDecoder(const std::string& path, const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  const std::string kind =
      av_get_media_type_string(par->codec_type) ? av_get_media_type_string(par->codec_type) : "data";
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(tag, par->codec_tag);
    throw std::runtime_error(path + ": its " + kind + " stream is in a format FFmpeg cannot decode (" +
                             (par->codec_id == AV_CODEC_ID_NONE ? "unknown, tag " + std::string(tag)
                                                                : std::string(avcodec_get_name(par->codec_id))) +
                             ")");
  }
  Codec ctx(avcodec_alloc_context3(decoder));
  if (!ctx) throw std::bad_alloc();
  avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  ctx->pkt_timebase = stream->time_base;
  // Four frame threads keep decoding ahead of the rest of a frame's work, now that the
  // conversions run in bands: 12% less wall time than two for an HD transcode; FFmpeg's own
  // choice (one per core) was 16% slower than four, from the hand-over, on a 15-core machine.
  ctx->thread_count = 4;
  if (const int r = avcodec_open2(ctx.get(), decoder, nullptr); r < 0)
    throw std::runtime_error(path + ": cannot decode its " + kind + " stream with the " + decoder->name +
                             " decoder: " + ErrorText(r));
  return ctx;
}

}  // namespace vorlent::av
