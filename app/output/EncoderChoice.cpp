#include "app/output/EncoderChoice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>

#include "app/output/OptionError.h"
#include "app/output/OutputFiles.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent {
namespace {

constexpr const char* kStreamFormat = "matroska";         // for standard output without -f
constexpr const char* kPicturePipeFormat = "image2pipe";  // a picture on standard output: PNG
constexpr int kMxfSampleRate = 48000;
constexpr const char* kX26xPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                       "medium",    "slow",      "slower",   "veryslow", "placebo"};

// Muxers that write a single picture file, for extensions the image2 muxer does not know.
constexpr std::array<const char*, 4> kPictureMuxers{"gif", "webp", "avif", "apng"};

// The image2 muxer for a name it knows a picture codec for; for a single picture also the
// muxers above. Null for anything else.
const AVOutputFormat* PictureFormat(const char* name, bool single) {
  // A name ending in .png makes the guess differ from the default codec, so image2 is taken. JPEG
  // names give the default itself and therefore need the extension test.
  const AVOutputFormat* image2 = av_guess_format("image2", nullptr, nullptr);
  // image2 takes any name it has no codec for as JPEG, its default.
  if (image2 && (av_guess_codec(image2, nullptr, name, nullptr, AVMEDIA_TYPE_VIDEO) != image2->video_codec ||
                 av_match_ext(name, "jpg,jpeg")))
    return image2;
  // The guess by extension may well be a video muxer, so it counts only when its name is in
  // kPictureMuxers.
  const AVOutputFormat* own = single ? av_guess_format(nullptr, name, nullptr) : nullptr;
  if (own && std::find_if(kPictureMuxers.begin(), kPictureMuxers.end(),
                          [&](const char* m) { return std::strcmp(m, own->name) == 0; }) != kPictureMuxers.end())
    return own;
  return nullptr;
}

// A picture file takes one frame: of the encoders for the codec, one that answers each frame
// at once (the animated WebP encoder would hold every frame back for one file).
const AVCodec* PictureEncoder(AVCodecID id) {
  const AVCodec* first = avcodec_find_encoder(id);
  // A missing encoder is passed on as null, which ChooseVideoEncoder turns into an error.
  if (!first || !(first->capabilities & AV_CODEC_CAP_DELAY)) return first;
  void* it = nullptr;
  // Hardware encoders are passed over as well, since they depend on the machine having the device.
  // If nothing qualifies, the first encoder is used despite its delay.
  while (const AVCodec* c = av_codec_iterate(&it))
    if (c->id == id && av_codec_is_encoder(c) && !(c->capabilities & (AV_CODEC_CAP_DELAY | AV_CODEC_CAP_HARDWARE)))
      return c;
  return first;
}

// For video the order of preference decides, not the order of the encoder's list: one that lists
// YUV422P before RGB24 gets RGB24. The list's first entry is the last resort.
AVPixelFormat PixelFormatFor(const AVCodec* codec, bool picture) {
  if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
  // Pictures get what loses least from RGB, as ffmpeg would choose it.
  if (picture) return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGB24, 0, nullptr);
  for (AVPixelFormat preferred : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24})
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == preferred) return *f;
  return codec->pix_fmts[0];
}

// The encoder the user named: of that kind, and one the format can hold.
const AVCodec* NamedEncoder(const std::string& name, AVMediaType type, const AVOutputFormat* format,
                            const std::string& path) {
  const std::string kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "sound";
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != type)
    throw std::runtime_error("no " + kind + " encoder named '" + name + "' (see ffmpeg -encoders)");
  // Only a definite no (0) is refused. A muxer that cannot tell answers with a negative number,
  // and the user's choice then stands.
  if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
    throw std::runtime_error(path + ": a " + format->name + " file cannot hold " + codec->name + " " + kind);
  return codec;
}

bool Takes(const AVCodec* codec, AVPixelFormat format) {
  // An encoder without a list states no limits, so any format passes here.
  if (!codec->pix_fmts) return true;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

// 8-bit planar YUV of the clip's chroma subsampling where the encoder takes it, else the
// clip's own format where the encoder takes that.
AVPixelFormat FollowSource(const AVCodec* codec, AVPixelFormat source) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  // An unknown source format has no descriptor. The answer NONE tells ChoosePixelFormat to keep
  // its default.
  if (!d) return AV_PIX_FMT_NONE;
  // RGB and grey sources have no subsampling to match and go straight to the last line. A 10-bit
  // 4:2:2 clip matches YUV422P, since only the chroma shifts are compared and not the depth.
  if (!(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3) {
    for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV440P,
                            AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV410P}) {
      const AVPixFmtDescriptor* c = av_pix_fmt_desc_get(f);
      if (c->log2_chroma_w == d->log2_chroma_w && c->log2_chroma_h == d->log2_chroma_h && Takes(codec, f)) return f;
    }
  }
  return Takes(codec, source) ? source : AV_PIX_FMT_NONE;
}

// The list ends with 0. From 48000, 44100 and 32000, a wanted 22050 gets 32000. On a tie the
// earlier entry stays, because only a strictly smaller distance replaces it.
int NearestRate(const AVCodec* codec, int wanted) {
  if (!codec->supported_samplerates) return wanted;
  int best = codec->supported_samplerates[0];
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == wanted) return wanted;
    if (std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  }
  return best;
}

}  // namespace

bool Supports(const AVOutputFormat* format, AVCodecID id) {
  const int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  // The transport and program stream muxers cannot be asked what they hold: these are what
  // camcorders (.m2ts, .mpg), broadcasters and discs put in them.
  auto among = [id](std::initializer_list<AVCodecID> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  const std::string_view name = format->name;
  if (name == "mpegts")
    return among({AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AAC, AV_CODEC_ID_MP2,
                  AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3});
  if (name == "mpeg" || name == "vob" || name == "dvd")
    return among({AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3});
  return false;
}

bool HoldsEverySound(const AVOutputFormat* format, const AVFormatContext& file) {
  for (unsigned i = 0; i < file.nb_streams; ++i) {
    const AVCodecParameters& par = *file.streams[i]->codecpar;
    if (par.codec_type == AVMEDIA_TYPE_AUDIO && !Supports(format, par.codec_id)) return false;
  }
  return true;
}

OutputKind KindOf(const OutputOptions& options) {
  OutputKind kind;
  const std::string name = options.path.string();
  kind.pipe = PipeDescriptor(name);
  // The pipe test comes first, so that a pipe's name is not taken for a URL too.
  kind.url = !kind.pipe && av::IsUrl(name);
  kind.still = options.still;
  // A name with a number pattern such as frames/%05d.png makes a sequence, but not when a single
  // still is asked for: then it is one file.
  kind.sequence = !options.still && !kind.pipe && av_filename_number_test(name.c_str());
  return kind;
}

const AVOutputFormat* ChooseContainer(const OutputOptions& options, const OutputKind& kind) {
  const std::string name = options.path.string();
  const bool pictures = kind.pictures();
  const AVOutputFormat* format = nullptr;
  if (!options.format.empty()) {
    // A container named with -f is taken as it is, without the checks on the file name further
    // down.
    format = av_guess_format(options.format.c_str(), nullptr, nullptr);
    if (!format) throw std::runtime_error("-f " + options.format + ": no such container (see ffmpeg -muxers)");
  } else if (kind.pipe) {
    // A pipe has no extension to judge by, so the format is fixed by whether one picture or a
    // stream is written.
    format = av_guess_format(options.still ? kPicturePipeFormat : kStreamFormat, nullptr, nullptr);
  } else {
    format = pictures ? PictureFormat(name.c_str(), options.still) : av_guess_format(nullptr, name.c_str(), nullptr);
    if (!format && pictures)
      throw std::runtime_error(name + ": not a kind of picture FFmpeg writes" +
                               (options.still ? "" : " as a sequence") +
                               "; end it in .png, .jpg, .webp, .tiff or the like");
    if (!format)
      throw std::runtime_error(name +
                               ": cannot tell the output format from its name; end it in .mp4, .mkv, .mov or the like");
    // This catches a plain picture name given for a whole clip. Passing false asks about image2
    // alone, so a name that only kPictureMuxers covers can still pass as a video.
    if (!pictures && PictureFormat(name.c_str(), false))
      throw std::runtime_error(name + ": pictures need a numbered name for a sequence, like frames/%05d.png");
  }
  return format;
}

// The first rule that applies wins: the user's encoder, PNG for a still on a pipe, the picture's
// own codec, libx264 where the container holds H.264, and last the container's default. The
// libx264 branch is empty because its condition already sets codec. If FFmpeg was built without
// libx264, that leaves codec null and the default is tried.
const AVCodec* ChooseVideoEncoder(const OutputOptions& options, const OutputKind& kind, const AVOutputFormat* format) {
  const AVCodec* codec = nullptr;
  if (!options.codec.empty()) {
    codec = NamedEncoder(options.codec, AVMEDIA_TYPE_VIDEO, format, options.path.string());
  } else if (options.still && kind.pipe) {
    codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  } else if (kind.pictures()) {
    codec = PictureEncoder(av_guess_codec(format, nullptr, options.path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO));
  } else if (Supports(format, AV_CODEC_ID_H264) && (codec = avcodec_find_encoder_by_name("libx264"))) {
  } else {
    // A container for sound alone has no default video codec, so this finds nothing and the check
    // below throws.
    codec = avcodec_find_encoder(format->video_codec);
  }
  if (!codec) throw std::runtime_error(options.path.string() + ": no video encoder for this kind of file");
  return codec;
}

// Starts from a default, which the user's format or the clip's own replaces, and then makes sure
// the frame size divides into the chroma samples. `note` may be null, and is written only when the
// size forces another format.
AVPixelFormat ChoosePixelFormat(const OutputOptions& options, const OutputKind& kind, const AVCodec* codec,
                                std::string* note) {
  AVPixelFormat chosen = PixelFormatFor(codec, kind.pictures());
  if (!options.pixelFormat.empty()) {
    chosen = av_get_pix_fmt(options.pixelFormat.c_str());
    if (chosen == AV_PIX_FMT_NONE)
      throw std::runtime_error("no pixel format named '" + options.pixelFormat + "' (see ffmpeg -pix_fmts)");
    if (!Takes(codec, chosen)) {
      std::string taken;
      // Takes refuses a format only when the encoder has a list, so pix_fmts is not null here.
      for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        taken += std::string(" ") + av_get_pix_fmt_name(*f);
      throw std::runtime_error(std::string("the ") + codec->name + " encoder cannot write " + options.pixelFormat +
                               "; it takes" + taken);
    }
  } else if (!kind.pictures()) {
    if (const AVPixelFormat f = FollowSource(codec, options.sourcePixelFormat); f != AV_PIX_FMT_NONE) chosen = f;
  }
  // A format the user named is kept even if the frame size does not suit it. The fitting below is
  // for automatic choices only.
  if (!options.pixelFormat.empty()) return chosen;
  // Shifting down and up again clears the low bits, so the size survives only if it is a multiple
  // of the chroma block. With a shift of 1, 1919 becomes 1918 and does not fit, while 1920 does.
  const auto fits = [&](AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && (options.width >> d->log2_chroma_w << d->log2_chroma_w) == options.width &&
           (options.height >> d->log2_chroma_h << d->log2_chroma_h) == options.height;
  };
  if (fits(chosen)) return chosen;
  // Tried from less colour data to more. YUV422P halves only the width and suits 1920x1079,
  // YUV440P halves only the height and suits 1919x1080, and YUV444P suits any size.
  for (const AVPixelFormat f : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUV444P}) {
    if (!Takes(codec, f) || !fits(f)) continue;
    if (note)
      *note = std::string("frames of ") + std::to_string(options.width) + "x" + std::to_string(options.height) +
              " do not divide into " + av_get_pix_fmt_name(chosen) + "'s colour samples: written in " +
              av_get_pix_fmt_name(f) + " to keep their size";
    return f;
  }
  // No format fits the size, so the first choice goes back without a note.
  return chosen;
}

// Null means the output gets no sound encoder, either because the container has no default sound
// codec or because FFmpeg has no encoder for it. A name the user gave throws instead.
const AVCodec* ChooseSoundEncoder(const OutputOptions& options, const AVOutputFormat* format) {
  if (!options.audioCodec.empty())
    return NamedEncoder(options.audioCodec, AVMEDIA_TYPE_AUDIO, format, options.path.string());
  const AVCodecID id = Supports(format, AV_CODEC_ID_AAC) ? AV_CODEC_ID_AAC : format->audio_codec;
  return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
}

// Comparing three letters also takes in the muxer's variants, such as mxf_opatom. For them the
// encoder's own list of rates is not asked.
int SoundRateFor(const AVOutputFormat* format, const AVCodec* codec, int wanted) {
  // MXF takes sound at 48 kHz only, and says so only as "Operation not permitted".
  return std::strncmp(format->name, "mxf", 3) == 0 ? kMxfSampleRate : NearestRate(codec, wanted);
}

// An exact match wins, then the layout with the most channels that does not exceed the wanted
// count, then the smallest one above it. Six wanted from mono, stereo and eight channels gives
// stereo; one wanted from two and six gives two. The caller owns the returned layout.
AVChannelLayout LayoutFor(const AVCodec* codec, const AVChannelLayout& wanted) {
  // It must start zeroed, because av_channel_layout_copy first releases what the target holds.
  AVChannelLayout chosen{};
  if (!codec->ch_layouts) {
    av_channel_layout_copy(&chosen, &wanted);
    return chosen;
  }
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
    // The comparison returns 0 for equal layouts, hence the negation.
    if (!av_channel_layout_compare(l, &wanted)) {
      best = l;
      break;
    }
    // `fits` means that no channels have to be made up. A layout that fits replaces one that is
    // too large, but never the other way round.
    const bool fits = l->nb_channels <= wanted.nb_channels;
    if (!best || (fits && (best->nb_channels > wanted.nb_channels || l->nb_channels > best->nb_channels)) ||
        (!fits && best->nb_channels > wanted.nb_channels && l->nb_channels < best->nb_channels))
      best = l;
  }
  av_channel_layout_copy(&chosen, best);
  return chosen;
}

// Checks the value against the range the encoder itself declares, both ends included, then stores
// it. This has to happen before the encoder opens, since it reads its private options then.
void CheckCrf(const AVCodec* codec, AVCodecContext* enc, double crf) {
  const AVOption* o = enc->priv_data ? av_opt_find(enc->priv_data, "crf", nullptr, 0, 0) : nullptr;
  if (!o) throw OptionError(std::string("--crf: the ") + codec->name + " encoder has no constant-quality setting");
  // Below 0 some encoders mean "not set"; the x264 and x265 wrappers leave the top open, and
  // the libraries quietly clamp at 51.
  const bool x26x = std::strncmp(codec->name, "libx26", 6) == 0;
  // An encoder that declares -1 to 63 accepts 0 to 63 here. For the libx26 names an open top
  // becomes 51.
  const double lo = std::max(o->min, 0.0), hi = x26x ? std::min(o->max, 51.0) : o->max;
  if (crf < lo || crf > hi) {
    char range[64];
    std::snprintf(range, sizeof range, "from %g to %g", lo, hi);
    throw OptionError(std::string("--crf must be ") + range + " for " + codec->name);
  }
  av_opt_set_double(enc->priv_data, "crf", crf, 0);
}

bool NamesSpeedPreset(const std::string& value) {
  std::error_code ec;
  return value.find_first_of("/.") == std::string::npos && !std::filesystem::is_regular_file(value, ec);
}

void CheckPreset(const AVCodec* codec, AVCodecContext* enc, const std::string& preset) {
  // The x264 and x265 wrappers take any text and fail only when the encoder opens.
  if (std::strncmp(codec->name, "libx26", 6) == 0) {
    std::string names;
    bool known = false;
    for (const char* name : kX26xPresets) {
      known = known || preset == name;
      names += (names.empty() ? "" : ", ") + std::string(name);
    }
    if (!known)
      throw OptionError("--preset " + preset + ": the " + codec->name + " encoder's speed presets are " + names);
  }
  if (av_opt_set(enc->priv_data, "preset", preset.c_str(), 0) < 0)
    throw OptionError("--preset " + preset + ": the " + std::string(codec->name) + " encoder has no such speed preset");
}

namespace {

// The encoders that look ahead: the option that says how far (the wrapper's own, or a key in its
// dictionary of the library's settings), and what each holds by default.
struct LookaheadSetting {
  const char* encoder;
  const char* option;
  const char* key;  // null for the wrapper's own option
  EncoderHolds holds;
};
constexpr LookaheadSetting kLookaheads[] = {
    {"libx264", "rc-lookahead", nullptr, {40, 0, 6}},
    {"libx264rgb", "rc-lookahead", nullptr, {40, 0, 6}},
    // Fewer than its B-frames is refused; its frame threads and their rows are its own.
    {"libx265", "x265-params", "rc-lookahead", {20, 5, 40}},
    {"libvpx-vp9", "lag-in-frames", nullptr, {25, 0, 6}},
    {"libaom-av1", "lag-in-frames", nullptr, {35, 0, 6}},
    {"libsvtav1", "svtav1-params", "lookahead", {40, 0, 6}},
    {"librav1e", "rav1e-params", "rdo_lookahead_frames", {40, 1, 6}},
};

const LookaheadSetting* LookaheadOf(const AVCodec* codec) {
  for (const LookaheadSetting& s : kLookaheads)
    if (codec && std::strcmp(codec->name, s.encoder) == 0) return &s;
  return nullptr;
}

// The x264 and x265 speed presets' lookahead, in the order of kX26xPresets.
constexpr int kX264PresetLookahead[] = {0, 0, 10, 20, 30, 40, 50, 60, 60, 60};
constexpr int kX265PresetLookahead[] = {5, 10, 15, 15, 15, 20, 25, 40, 40, 60};

}  // namespace

EncoderHolds EncoderHoldsFor(const AVCodec* codec, const std::string& preset, bool fastest) {
  const LookaheadSetting* s = LookaheadOf(codec);
  if (!s) return {};
  EncoderHolds holds = s->holds;
  if (std::strncmp(codec->name, "libx26", 6) != 0) return holds;
  const std::string name = preset.empty() && fastest ? "ultrafast" : preset;
  const bool x265 = std::strcmp(codec->name, "libx265") == 0;
  for (std::size_t i = 0; i < std::size(kX26xPresets); ++i)
    if (name == kX26xPresets[i]) holds.lookahead = x265 ? kX265PresetLookahead[i] : kX264PresetLookahead[i];
  return holds;
}

void CutLookahead(const AVCodec* codec, AVCodecContext* enc, int frames) {
  const LookaheadSetting* s = LookaheadOf(codec);
  if (!s) return;
  frames = std::max(frames, s->holds.leastLookahead);
  if (!s->key) {
    av_opt_set_int(enc->priv_data, s->option, frames, 0);
    return;
  }
  // Into the settings the dictionary holds already.
  AVDictionary* settings = nullptr;
  av_opt_get_dict_val(enc->priv_data, s->option, 0, &settings);
  av_dict_set_int(&settings, s->key, frames, 0);
  av_opt_set_dict_val(enc->priv_data, s->option, settings, 0);
  av_dict_free(&settings);
}

EncoderChoice ChooseEncoders(const OutputOptions& options) {
  const OutputKind kind = KindOf(options);
  EncoderChoice choice;
  choice.container = ChooseContainer(options, kind);
  // Ready-made video packets need no encoder or pixel format. The return also skips the sound
  // choice, so only the container is set.
  if (options.videoPackets) return choice;
  choice.video = ChooseVideoEncoder(options, kind, choice.container);
  choice.pixels = ChoosePixelFormat(options, kind, choice.video);
  // "copy" is a request to pass the sound on and not an encoder's name; NamedEncoder would look it
  // up and throw.
  if (!kind.pictures() && options.audioCodec != "copy") choice.sound = ChooseSoundEncoder(options, choice.container);
  return choice;
}

// Progressive and unknown orders both answer false.
bool Interlaced(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

// TB and BT name the coded order first, then the shown one.
bool TopFieldFirst(AVFieldOrder order) { return order == AV_FIELD_TT || order == AV_FIELD_BT; }

// Null is allowed and answers false. Whole names are compared, so libx264rgb does not count as
// libx264.
bool CodesInterlaced(const AVCodec* codec) {
  return codec && (std::strcmp(codec->name, "libx264") == 0 || std::strcmp(codec->name, "mpeg2video") == 0);
}

}  // namespace vorlent
