#include "app/output/CodedCopy.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "app/output/EncoderChoice.h"

namespace vorlent {
namespace {

std::string ColourName(const char* name) { return name ? name : "unknown"; }

// libx264's name for an H.264 profile as the decoder numbers it; null for one it does not write.
const char* X264Profile(int profile) {
  switch (profile) {
    case FF_PROFILE_H264_BASELINE:
    case FF_PROFILE_H264_CONSTRAINED_BASELINE:
      return "baseline";
    case FF_PROFILE_H264_MAIN:
      return "main";
    case FF_PROFILE_H264_HIGH:
      return "high";
    case FF_PROFILE_H264_HIGH_10:
      return "high10";
    case FF_PROFILE_H264_HIGH_422:
      return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE:
      return "high444";
    default:
      return nullptr;
  }
}

constexpr int kH264ParameterSetIds = 32;

}  // namespace

bool IntraOnly(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_DNXHD:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_FFV1:
    case AV_CODEC_ID_PNG:
      return true;
    default:
      return false;
  }
}

bool CopiedInStretches(AVCodecID id) {
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG2VIDEO;
}

bool RepeatsParameterSets(AVCodecID id) { return id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG2VIDEO; }

const AVCodec* CopyEncoder(const OutputOptions& options, const AVOutputFormat* format) {
  const AVCodecParameters& clip = *options.copyFrom;
  const AVCodecID id = clip.codec_id;
  const std::string name = avcodec_get_name(id);
  if (!IntraOnly(id) && !CopiedInStretches(id))
    throw CodedCopyRefused("the clip's " + name + " frames are not each a picture of their own");
  if (!Supports(format, id))
    throw CodedCopyRefused(std::string("a ") + format->name + " file cannot hold the clip's " + name + " frames");
  // The transport stream's writer puts the clip's parameter sets before every key frame, after
  // those of a key frame encoded anew, whose ids libx265 cannot keep apart from the clip's.
  if (id == AV_CODEC_ID_HEVC && std::string_view(format->name) == "mpegts")
    throw CodedCopyRefused("in a transport stream the clip's hevc parameter sets would replace those of the frames "
                           "encoded anew");
  if (id == AV_CODEC_ID_H264 && !X264Profile(clip.profile))
    throw CodedCopyRefused("the clip's h264 profile (" + ColourName(avcodec_profile_name(id, clip.profile)) +
                           ") is not one libx264 writes");
  // prores_ks writes every profile, 4444 included; libx264 and libx265 are the encoders that
  // can be told how to match a stream.
  const AVCodec* codec = id == AV_CODEC_ID_PRORES ? avcodec_find_encoder_by_name("prores_ks")
                         : id == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264")
                         : id == AV_CODEC_ID_HEVC ? avcodec_find_encoder_by_name("libx265")
                                                  : nullptr;
  if (!codec) codec = avcodec_find_encoder(id);
  if (!options.codec.empty()) {
    const AVCodec* asked = avcodec_find_encoder_by_name(options.codec.c_str());
    if (!asked || asked->id != id)
      throw CodedCopyRefused("--codec " + options.codec + " is not the clip's codec, " + name);
    codec = asked;
  }
  if (!codec) throw CodedCopyRefused("there is no " + name + " encoder");
  // An encoder built for other bit depths or chroma (an 8-bit libx264) would refuse to open.
  bool takes = !codec->pix_fmts;
  for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) takes = takes || *f == clip.format;
  if (!takes)
    throw CodedCopyRefused(std::string("the ") + codec->name + " encoder does not write the clip's pixel format, " +
                           ColourName(av_get_pix_fmt_name(AVPixelFormat(clip.format))));
  return codec;
}

void MatchClip(AVCodecContext* encoder, const AVCodecParameters& clip, const std::set<int>& idsInUse) {
  encoder->pix_fmt = AVPixelFormat(clip.format);
  if (clip.codec_id == AV_CODEC_ID_H264) {
    av_opt_set(encoder->priv_data, "profile", X264Profile(clip.profile), 0);
    if (clip.level > 0) encoder->level = clip.level;
    int id = 0;
    while (idsInUse.count(id) && id + 1 < kH264ParameterSetIds) ++id;
    av_opt_set(encoder->priv_data, "x264-params", ("sps-id=" + std::to_string(id)).c_str(), 0);
    return;
  }
  // libx265 takes the profile from the pixel format, and writes its parameter sets into every
  // key frame of a stream without a global header.
  if (clip.codec_id == AV_CODEC_ID_HEVC) {
    av_opt_set(encoder->priv_data, "x265-params", "log-level=error", 0);
    return;
  }
  if (clip.codec_id == AV_CODEC_ID_MPEG2VIDEO) {
    // The clip's profile and level, and its bit rate where it gives one; else a quality near
    // what MPEG-2 at such rates looks like, rather than the encoder's default of 200 kb/s.
    if (clip.profile >= 0) encoder->profile = clip.profile;
    if (clip.level > 0) encoder->level = clip.level;
    if (clip.bit_rate > 0) {
      encoder->bit_rate = clip.bit_rate;
    } else {
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = 3 * FF_QP2LAMBDA;
    }
    return;
  }
  if (clip.profile >= 0) {
    encoder->profile = clip.profile;
    // ProRes and DNxHR take the profile as their own option, numbered as the decoder reports it.
    av_opt_set_int(encoder->priv_data, "profile", clip.profile, 0);
  }
  // A DNxHD profile is chosen by its bit rate.
  if (clip.codec_id == AV_CODEC_ID_DNXHD && clip.bit_rate > 0) encoder->bit_rate = clip.bit_rate;
}

std::string Mismatch(const AVCodecParameters& clip, const AVCodecContext& encoder) {
  auto differ = [](const std::string& what, const std::string& ours, const std::string& theirs) {
    return "it writes " + what + " " + ours + " where the clip's is " + theirs;
  };
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(clip.format));
  const bool rgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
  if (encoder.width != clip.width || encoder.height != clip.height)
    return differ("the frame size", std::to_string(encoder.width) + "x" + std::to_string(encoder.height),
                  std::to_string(clip.width) + "x" + std::to_string(clip.height));
  if (encoder.pix_fmt != clip.format)
    return differ("the pixel format", ColourName(av_get_pix_fmt_name(encoder.pix_fmt)),
                  ColourName(av_get_pix_fmt_name(AVPixelFormat(clip.format))));
  if (!rgb && clip.color_range != AVCOL_RANGE_UNSPECIFIED && encoder.color_range != clip.color_range)
    return differ("the colour range", ColourName(av_color_range_name(encoder.color_range)),
                  ColourName(av_color_range_name(clip.color_range)));
  if (!rgb && clip.color_space != AVCOL_SPC_UNSPECIFIED && encoder.colorspace != clip.color_space)
    return differ("the colour matrix", ColourName(av_color_space_name(encoder.colorspace)),
                  ColourName(av_color_space_name(clip.color_space)));
  if (clip.profile >= 0 && encoder.profile >= 0 && encoder.profile != clip.profile)
    return differ("the profile", std::to_string(encoder.profile), std::to_string(clip.profile));
  // FFV1's coding settings are read once, from the stream's header: they must be the clip's
  // exactly. The other codecs carry theirs in every frame.
  if (clip.codec_id == AV_CODEC_ID_FFV1 &&
      (encoder.extradata_size != clip.extradata_size ||
       (clip.extradata_size > 0 &&
        std::memcmp(encoder.extradata, clip.extradata, std::size_t(clip.extradata_size)) != 0)))
    return "it writes another stream header (coding settings) than the clip's";
  return {};
}

}  // namespace vorlent
