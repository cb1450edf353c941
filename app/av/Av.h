// Small RAII holders and error texts for the FFmpeg libraries.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace vorlent::av {

std::string ErrorText(int code);
// "stereo", "5.1(side)", ...: a layout as FFmpeg names it.
std::string LayoutName(const AVChannelLayout& layout);

struct InputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;
using Swr = std::unique_ptr<SwrContext, SwrDeleter>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// Only an argument with a scheme and "://" (https://host/clip.mp4) is handed to FFmpeg as a URL;
// anything else is a file path, so that "take:2.mp4" is a file of that name.
bool IsUrl(const std::string& name);
// The name as FFmpeg must be given it for the file or URL the user means.
std::string FFmpegName(const std::string& name);

Frame NewFrame();
Packet NewPacket();

// A decoder for the stream, opened; throws "PATH: reason".
Codec OpenDecoder(const std::string& path, const AVStream* stream);

}  // namespace vorlent::av
