#include "app/output/OutputWriter.h"

#include "app/output/OutputFiles.h"
#include "platform/files/AtomicSave.h"
#include "app/output/OptionError.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent {
namespace {

constexpr int kFirstSequenceNumber = 1;                   // as the image2 muxer numbers by default
constexpr const char* kStreamFormat = "matroska";         // for standard output without -f
constexpr const char* kPicturePipeFormat = "image2pipe";  // a picture on standard output: PNG

bool Supports(const AVOutputFormat* format, AVCodecID id) {
  const int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  // The transport stream muxer cannot be asked what it holds; H.264 and AAC are what camcorders
  // (.m2ts) and broadcasters put in it.
  return std::string_view(format->name) == "mpegts" && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_AAC);
}

// Muxers that write a single picture file, for extensions the image2 muxer does not know.
constexpr std::array<const char*, 4> kPictureMuxers{"gif", "webp", "avif", "apng"};

// The image2 muxer for a name it knows a picture codec for; for a single picture also the
// muxers above. Null for anything else.
const AVOutputFormat* PictureFormat(const char* name, bool single) {
  const AVOutputFormat* image2 = av_guess_format("image2", nullptr, nullptr);
  // image2 takes any name it has no codec for as JPEG, its default.
  if (image2 && (av_guess_codec(image2, nullptr, name, nullptr, AVMEDIA_TYPE_VIDEO) != image2->video_codec ||
                 av_match_ext(name, "jpg,jpeg")))
    return image2;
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
  if (!first || !(first->capabilities & AV_CODEC_CAP_DELAY)) return first;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it))
    if (c->id == id && av_codec_is_encoder(c) && !(c->capabilities & (AV_CODEC_CAP_DELAY | AV_CODEC_CAP_HARDWARE)))
      return c;
  return first;
}

AVPixelFormat PixelFormatFor(const AVCodec* codec, bool picture) {
  if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
  // Pictures get what loses least from RGB, as ffmpeg would choose it.
  if (picture) return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGB24, 0, nullptr);
  for (AVPixelFormat preferred : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24})
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == preferred) return *f;
  return codec->pix_fmts[0];
}

// --crf within the encoder's own range, set; a usage error in words when it is not.
void CheckCrf(const AVCodec* codec, AVCodecContext* enc, double crf) {
  const AVOption* o = enc->priv_data ? av_opt_find(enc->priv_data, "crf", nullptr, 0, 0) : nullptr;
  if (!o) throw OptionError(std::string("--crf: the ") + codec->name + " encoder has no constant-quality setting");
  // Below 0 some encoders mean "not set"; the x264 and x265 wrappers leave the top open, and
  // the libraries quietly clamp at 51.
  const bool x26x = std::strncmp(codec->name, "libx26", 6) == 0;
  const double lo = std::max(o->min, 0.0), hi = x26x ? std::min(o->max, 51.0) : o->max;
  if (crf < lo || crf > hi) {
    char range[64];
    std::snprintf(range, sizeof range, "from %g to %g", lo, hi);
    throw OptionError(std::string("--crf must be ") + range + " for " + codec->name);
  }
  av_opt_set_double(enc->priv_data, "crf", crf, 0);
}

// --preset by a name the encoder knows, set; a usage error naming the encoder's presets when
// not. The x264 and x265 wrappers take any text and fail only when the encoder opens.
void CheckPreset(const AVCodec* codec, AVCodecContext* enc, const std::string& preset) {
  static constexpr const char* kX26xPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                 "medium",    "slow",      "slower",   "veryslow", "placebo"};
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
    throw OptionError("--preset " + preset + ": the " + std::string(codec->name) +
                      " encoder has no such speed preset");
}

constexpr int kMxfSampleRate = 48000;

// The encoder the user named: of that kind, and one the format can hold.
const AVCodec* NamedEncoder(const std::string& name, AVMediaType type, const AVOutputFormat* format,
                            const std::string& path) {
  const std::string kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "sound";
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != type)
    throw std::runtime_error("no " + kind + " encoder named '" + name + "' (see ffmpeg -encoders)");
  if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
    throw std::runtime_error(path + ": a " + format->name + " file cannot hold " + codec->name + " " + kind);
  return codec;
}

bool Takes(const AVCodec* codec, AVPixelFormat format) {
  if (!codec->pix_fmts) return true;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

// 8-bit planar YUV of the clip's chroma subsampling where the encoder takes it, else the
// clip's own format where the encoder takes that.
AVPixelFormat FollowSource(const AVCodec* codec, AVPixelFormat source) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  if (!d) return AV_PIX_FMT_NONE;
  if (!(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3) {
    for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV440P,
                            AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV410P}) {
      const AVPixFmtDescriptor* c = av_pix_fmt_desc_get(f);
      if (c->log2_chroma_w == d->log2_chroma_w && c->log2_chroma_h == d->log2_chroma_h && Takes(codec, f)) return f;
    }
  }
  return Takes(codec, source) ? source : AV_PIX_FMT_NONE;
}

// The encoder's layout nearest the track's: its own where the encoder takes it, else the
// largest the encoder takes that has no more channels.
AVChannelLayout LayoutFor(const AVCodec* codec, const AVChannelLayout& wanted) {
  AVChannelLayout chosen{};
  if (!codec->ch_layouts) {
    av_channel_layout_copy(&chosen, &wanted);
    return chosen;
  }
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
    if (!av_channel_layout_compare(l, &wanted)) {
      best = l;
      break;
    }
    const bool fits = l->nb_channels <= wanted.nb_channels;
    if (!best || (fits && (best->nb_channels > wanted.nb_channels || l->nb_channels > best->nb_channels)) ||
        (!fits && best->nb_channels > wanted.nb_channels && l->nb_channels < best->nb_channels))
      best = l;
  }
  av_channel_layout_copy(&chosen, best);
  return chosen;
}

// A converter from planar float in `from` to the encoder's format; where FFmpeg has no rule
// for the two layouts, input channel i goes to output channel i modulo their number.
SwrContext* SoundConverter(const AVCodecContext* enc, const AVChannelLayout& from, int rate) {
  AVChannelLayout in = from, out = enc->ch_layout;  // the call takes them as non-const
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
        const int sources = (n - o + m - 1) / m;
        for (int i = o; i < n; i += m) matrix[std::size_t(o * n + i)] = 1.0 / std::max(sources, 1);
      }
      swr_set_matrix(swr, matrix.data(), n);
    }
    if (swr_init(swr) >= 0) return swr;
    swr_free(&swr);
  }
  return nullptr;
}

void CopyTags(AVDictionary** to, const AVDictionary* from) {
  av_dict_copy(to, from, 0);
  av_dict_set(to, "encoder", nullptr, 0);  // ours is another
}

int SampleRateFor(const AVCodec* codec, int wanted) {
  if (!codec->supported_samplerates) return wanted;
  int best = codec->supported_samplerates[0];
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == wanted) return wanted;
    if (std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  }
  return best;
}

}  // namespace

OutputWriter::OutputWriter(const OutputOptions& options) : path_(options.path), overwrite_(options.overwrite) {
  const std::string name = path_.string();
  pipe_ = PipeDescriptor(name);
  url_ = !pipe_ && av::IsUrl(name);
  sequence_ = !options.still && !pipe_ && av_filename_number_test(name.c_str());
  if (!pipe_ && !url_) {
    std::filesystem::path dir = path_.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
      throw std::runtime_error(name + ": the folder " + dir.string() + " does not exist");
    if (access(dir.c_str(), W_OK) != 0)
      throw std::runtime_error(name + ": cannot write into " + dir.string() + ": " + std::strerror(errno));
    for (int64_t i = 0; i < (sequence_ ? options.expectedFrames : 1); ++i)
      CheckOutputName(FinalName(kFirstSequenceNumber + i), options.input, overwrite_);
    plat::RemoveStaleTemporaries(dir);
    temp_ = plat::TemporaryName(path_);
  }

  try {
    Open(options);
  } catch (...) {
    Close();  // a constructor that throws gets no destructor
    throw;
  }
}

void OutputWriter::Open(const OutputOptions& options) {
  const std::string name = path_.string();
  const bool pictures = sequence_ || options.still;
  const AVOutputFormat* format = nullptr;
  if (!options.format.empty()) {
    format = av_guess_format(options.format.c_str(), nullptr, nullptr);
    if (!format) throw std::runtime_error("-f " + options.format + ": no such container (see ffmpeg -muxers)");
  } else if (pipe_) {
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
    if (!pictures && PictureFormat(name.c_str(), false))
      throw std::runtime_error(name + ": pictures need a numbered name for a sequence, like frames/%05d.png");
  }
  const std::string target = temp_.empty() ? name : temp_.string();
  if (const int r = avformat_alloc_output_context2(&muxer_, format, nullptr, target.c_str()); r < 0)
    Fail("cannot set up", r);
  // Muxers that open their own files (picture sequences) make each exclusively.
  muxer_->io_open = CreateExclusiveIo;
  muxer_->io_close2 = CloseIo;
  // No random identifiers or dates in the container: the same run writes the same bytes.
  muxer_->flags |= AVFMT_FLAG_BITEXACT;
  OpenVideo(options);
  for (const SoundTrack& track : options.sound) OpenAudio(options, track);
  PassOn(options);
  for (const auto& [key, value] : options.tags) av_dict_set(&muxer_->metadata, key.c_str(), value.c_str(), 0);

  AVDictionary* muxerOptions = nullptr;
  if (options.still) av_dict_set(&muxerOptions, "update", "1", 0);
  int r = 0;
  if (format->flags & AVFMT_NOFILE) {
  } else if (pipe_) {
    const int fd = dup(*pipe_);
    if (fd < 0)
      r = AVERROR(errno);
    else
      muxer_->pb = OpenDescriptorIo(fd);
  } else if (url_) {
    r = avio_open(&muxer_->pb, name.c_str(), AVIO_FLAG_WRITE);
  } else {
    r = CreateExclusiveIo(muxer_, &muxer_->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr);
  }
  if (r < 0) {
    av_dict_free(&muxerOptions);
    Fail("cannot write", r);
  }
  r = avformat_write_header(muxer_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (r < 0 && pipe_)
    Fail(std::string("cannot write ") + format->name + " as a stream; choose one with -f, e.g. matroska or mpegts", r);
  if (r < 0) Fail("cannot start writing", r);
  WriteSubtitles(options);
}

// Tags, chapters and subtitle streams of the clip, as a user of an editor expects them kept.
void OutputWriter::PassOn(const OutputOptions& options) {
  if (!options.source || sequence_ || options.still) return;
  CopyTags(&muxer_->metadata, options.source->metadata);
  for (unsigned i = 0; i < options.source->nb_chapters; ++i) {
    const AVChapter* in = options.source->chapters[i];
    const double start = double(in->start) * av_q2d(in->time_base), end = double(in->end) * av_q2d(in->time_base);
    if (end <= options.sourceStart || start >= options.sourceEnd) continue;
    auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!out || av_dynarray_add_nofree(&muxer_->chapters, reinterpret_cast<int*>(&muxer_->nb_chapters), out) < 0) {
      av_free(out);
      throw std::bad_alloc();
    }
    out->id = in->id;
    out->time_base = AVRational{1, 1000};
    out->start = std::llround((std::max(start, options.sourceStart) - options.sourceStart) * 1000);
    out->end = std::llround((std::min(end, options.sourceEnd) - options.sourceStart) * 1000);
    av_dict_copy(&out->metadata, in->metadata, 0);
  }
  if (!options.subtitles) return;
  for (unsigned i = 0; i < options.source->nb_streams; ++i) {
    const AVStream* in = options.source->streams[i];
    if (in->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVOutputFormat* f = muxer_->oformat;
    const AVCodecID id = in->codecpar->codec_id;
    // MP4 and MOV answer yes for any codec they have a tag for, but hold only their own text.
    const bool movFamily = f->codec_tag && av_codec_get_tag(f->codec_tag, AV_CODEC_ID_MOV_TEXT);
    if (avformat_query_codec(f, id, FF_COMPLIANCE_NORMAL) != 1 || (movFamily && id != AV_CODEC_ID_MOV_TEXT)) {
      notes_.push_back("its " + std::string(avcodec_get_name(in->codecpar->codec_id)) + " subtitles cannot go into a " +
                       muxer_->oformat->name + " file and were left out; a .mkv takes them");
      continue;
    }
    AVStream* out = avformat_new_stream(muxer_, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) throw std::bad_alloc();
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    CopyTags(&out->metadata, in->metadata);
    subtitleStreams_.emplace_back(out, in);
  }
}

void OutputWriter::WriteSubtitles(const OutputOptions& options) {
  if (!options.subtitles || !options.source) return;
  for (const auto& [out, in] : subtitleStreams_) {
    const int64_t from = std::llround(options.sourceStart / av_q2d(in->time_base));
    const int64_t to = std::llround(options.sourceEnd / av_q2d(in->time_base));
    for (const av::Packet& p : *options.subtitles) {
      const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (p->stream_index != in->index || t == AV_NOPTS_VALUE || t < from || t >= to) continue;
      if (av_packet_ref(packet_.get(), p.get()) < 0) throw std::bad_alloc();
      packet_->pts = t - from;
      packet_->dts = packet_->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet_->dts - from;
      packet_->pos = -1;
      av_packet_rescale_ts(packet_.get(), in->time_base, out->time_base);
      packet_->stream_index = out->index;
      Write(packet_.get());
    }
  }
}

int OutputWriter::CloseFile() {
  if (!muxer_ || (muxer_->oformat->flags & AVFMT_NOFILE) || !muxer_->pb) return 0;
  if (url_) return avio_closep(&muxer_->pb);
  const int r = CloseDescriptorIo(muxer_->pb);
  muxer_->pb = nullptr;
  return r;
}

OutputWriter::~OutputWriter() { Close(); }

void OutputWriter::Close() {
  CloseFile();
  avformat_free_context(muxer_);
  muxer_ = nullptr;
  if (!finished_) RemoveTemporaries();
}

void OutputWriter::Fail(const std::string& what, int code) const {
  throw std::runtime_error(path_.string() + ": " + what + ": " + av::ErrorText(code));
}

void OutputWriter::OpenVideo(const OutputOptions& options) {
  if (options.videoPackets) return OpenCopiedVideo(options);
  const AVOutputFormat* format = muxer_->oformat;
  const AVCodec* codec = nullptr;
  if (!options.codec.empty()) {
    codec = NamedEncoder(options.codec, AVMEDIA_TYPE_VIDEO, format, path_.string());
  } else if (options.still && pipe_) {
    codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  } else if (sequence_ || options.still) {
    codec = PictureEncoder(av_guess_codec(format, nullptr, path_.c_str(), nullptr, AVMEDIA_TYPE_VIDEO));
  } else if (Supports(format, AV_CODEC_ID_H264) && (codec = avcodec_find_encoder_by_name("libx264"))) {
  } else {
    codec = avcodec_find_encoder(format->video_codec);
  }
  if (!codec) throw std::runtime_error(path_.string() + ": no video encoder for this kind of file");

  videoEncoder_.reset(avcodec_alloc_context3(codec));
  if (!videoEncoder_) throw std::bad_alloc();
  AVCodecContext* enc = videoEncoder_.get();
  enc->width = options.width;
  enc->height = options.height;
  enc->pix_fmt = PixelFormatFor(codec, sequence_ || options.still);
  // Every encoder gets the threads ffmpeg gives it by default: as many as it can use.
  enc->thread_count = 0;
  if (!options.pixelFormat.empty()) {
    enc->pix_fmt = av_get_pix_fmt(options.pixelFormat.c_str());
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
      throw std::runtime_error("no pixel format named '" + options.pixelFormat + "' (see ffmpeg -pix_fmts)");
    if (!Takes(codec, enc->pix_fmt)) {
      std::string taken;
      for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        taken += std::string(" ") + av_get_pix_fmt_name(*f);
      throw std::runtime_error(std::string("the ") + codec->name + " encoder cannot write " + options.pixelFormat +
                               "; it takes" + taken);
    }
  } else if (!sequence_ && !options.still) {
    if (const AVPixelFormat f = FollowSource(codec, options.sourcePixelFormat); f != AV_PIX_FMT_NONE) enc->pix_fmt = f;
  }
  const int flags = format->flags;
  const bool ownTimes = !options.constantRate && !sequence_ && !options.still;
  // Raw streams keep no times and AVI counts frames: those need a constant rate.
  repeatToRate_ = ownTimes && ((flags & AVFMT_NOTIMESTAMPS) || std::strcmp(format->name, "avi") == 0);
  if (repeatToRate_)
    notes_.push_back(std::string("the clip's frame rate varies and a ") + format->name +
                     " file needs a constant one: frames were repeated or dropped to " +
                     std::to_string(av_q2d(options.frameRate)).substr(0, 5) + " per second");
  enc->time_base = ownTimes && !repeatToRate_ ? options.timeBase : av_inv_q(options.frameRate);
  enc->framerate = options.frameRate;
  enc->sample_aspect_ratio = options.sampleAspect;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(enc->pix_fmt);
  const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
  if (desc && ((options.width >> desc->log2_chroma_w << desc->log2_chroma_w) != options.width ||
               (options.height >> desc->log2_chroma_h << desc->log2_chroma_h) != options.height))
    throw std::runtime_error(path_.string() + ": " + codec->name + " in " + desc->name +
                             " needs an even width and height, not " + std::to_string(options.width) + "x" +
                             std::to_string(options.height));
  if (yuv) {
    // JPEG files are full range with the BT.601 matrix, whatever the clip was.
    const bool jpeg = codec->id == AV_CODEC_ID_MJPEG || std::strncmp(desc->name, "yuvj", 4) == 0;
    enc->colorspace = jpeg ? AVCOL_SPC_BT470BG : options.colour.matrix;
    enc->color_range = jpeg || options.colour.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  enc->color_primaries = options.colour.primaries;
  enc->color_trc = options.colour.transfer;
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (options.crf) CheckCrf(codec, enc, *options.crf);
  if (options.fastest && options.preset.empty() && std::strncmp(codec->name, "libx26", 6) == 0)
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
  if (!options.preset.empty()) CheckPreset(codec, enc, options.preset);
  if (const int r = avcodec_open2(enc, codec, nullptr); r < 0)
    Fail(std::string("cannot open the ") + codec->name + " encoder with these settings", r);
  videoStream_ = avformat_new_stream(muxer_, nullptr);
  if (!videoStream_) throw std::bad_alloc();
  videoStream_->time_base = enc->time_base;
  videoStream_->avg_frame_rate = options.frameRate;
  videoStream_->sample_aspect_ratio = options.sampleAspect;
  avcodec_parameters_from_context(videoStream_->codecpar, enc);
  if (const AVStream* in = options.sourceVideo; in && !sequence_ && !options.still) {
    CopyTags(&videoStream_->metadata, in->metadata);
    av_dict_set(&videoStream_->metadata, "rotate", nullptr, 0);  // the frames are written upright
  }

  converter_.emplace(options.width, options.height, enc->pix_fmt, enc->colorspace, enc->color_range);
  videoFrame_->format = enc->pix_fmt;
  videoFrame_->width = options.width;
  videoFrame_->height = options.height;
  if (av_frame_get_buffer(videoFrame_.get(), 0) < 0) throw std::bad_alloc();
}

void OutputWriter::OpenCopiedVideo(const OutputOptions& options) {
  const AVCodecID id = options.videoPackets->codec_id;
  if (!Supports(muxer_->oformat, id))
    throw std::runtime_error(path_.string() + ": a " + muxer_->oformat->name + " file cannot hold " +
                             avcodec_get_name(id) + " video");
  videoStream_ = avformat_new_stream(muxer_, nullptr);
  if (!videoStream_ || avcodec_parameters_copy(videoStream_->codecpar, options.videoPackets) < 0)
    throw std::bad_alloc();
  videoStream_->codecpar->codec_tag = 0;  // the other container's
  videoStream_->time_base = av_inv_q(options.frameRate);
  videoStream_->avg_frame_rate = options.frameRate;
  videoStream_->sample_aspect_ratio = options.videoPackets->sample_aspect_ratio;
}

void OutputWriter::OpenAudio(const OutputOptions& options, const SoundTrack& track) {
  const AVOutputFormat* format = muxer_->oformat;
  const std::string number = std::to_string(audio_.size() + 1);
  if (sequence_ || options.still) {
    soundNote_ = "pictures carry no sound";
    return;
  }
  AudioOut out;
  out.source = track.source;
  if (options.audioCodec == "copy") {
    const AVCodecID id = track.source->codecpar->codec_id;
    if (avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) != 1)
      throw std::runtime_error(path_.string() + ": a " + format->name + " file cannot hold the " +
                               avcodec_get_name(id) + " sound of track " + number +
                               " as it is; give another --audio-codec than copy");
    out.stream = avformat_new_stream(muxer_, nullptr);
    if (!out.stream || avcodec_parameters_copy(out.stream->codecpar, track.source->codecpar) < 0)
      throw std::bad_alloc();
    out.stream->codecpar->codec_tag = 0;
    out.stream->time_base = track.source->time_base;
    out.sourceOffset = std::llround(options.sourceStart / av_q2d(track.source->time_base));
    copySound_ = true;
  } else {
    const AVCodec* codec = nullptr;
    if (!options.audioCodec.empty()) {
      codec = NamedEncoder(options.audioCodec, AVMEDIA_TYPE_AUDIO, format, path_.string());
    } else {
      const AVCodecID id = Supports(format, AV_CODEC_ID_AAC) ? AV_CODEC_ID_AAC : format->audio_codec;
      codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    }
    if (!codec) {
      soundNote_ = "no sound encoder for this kind of file";
      return;
    }
    out.encoder.reset(avcodec_alloc_context3(codec));
    if (!out.encoder) throw std::bad_alloc();
    AVCodecContext* enc = out.encoder.get();
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // MXF takes sound at 48 kHz only, and says so only as "Operation not permitted".
    enc->sample_rate =
        std::strncmp(format->name, "mxf", 3) == 0 ? kMxfSampleRate : SampleRateFor(codec, track.sampleRate);
    enc->ch_layout = LayoutFor(codec, track.layout);
    enc->time_base = AVRational{1, enc->sample_rate};
    if (format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // An encoder that lists no layouts may still refuse a channel count: then the common
    // layouts below it are tried in turn.
    int r = avcodec_open2(enc, codec, nullptr);
    for (const int fewer : {8, 6, 2, 1}) {
      if (r >= 0 || codec->ch_layouts || fewer >= track.layout.nb_channels) continue;
      av::Codec retry(avcodec_alloc_context3(codec));
      if (!retry) throw std::bad_alloc();
      retry->sample_fmt = enc->sample_fmt;
      retry->sample_rate = enc->sample_rate;
      retry->time_base = enc->time_base;
      retry->flags = enc->flags;
      av_channel_layout_default(&retry->ch_layout, fewer);
      out.encoder = std::move(retry);
      enc = out.encoder.get();
      r = avcodec_open2(enc, codec, nullptr);
    }
    if (r < 0)
      Fail(std::string("cannot open the ") + codec->name + " encoder for the " +
               std::to_string(track.layout.nb_channels) + " channels of sound track " + number,
           r);
    if (enc->ch_layout.nb_channels != track.layout.nb_channels)
      notes_.push_back("sound track " + number + " has " + std::to_string(track.layout.nb_channels) +
                       " channels, more than the " + codec->name + " encoder takes: mixed down to " +
                       av::LayoutName(enc->ch_layout) + "; --audio-codec pcm_s16le keeps them all in a .mkv or .mov");
    out.stream = avformat_new_stream(muxer_, nullptr);
    if (!out.stream) throw std::bad_alloc();
    out.stream->time_base = enc->time_base;
    avcodec_parameters_from_context(out.stream->codecpar, enc);
    out.resampler.reset(SoundConverter(enc, track.layout, track.sampleRate));
    if (!out.resampler)
      throw std::runtime_error(path_.string() + ": cannot convert sound track " + number + " for the encoder");
    out.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
    if (!out.fifo) throw std::bad_alloc();
  }
  if (track.source) {
    CopyTags(&out.stream->metadata, track.source->metadata);
    out.stream->disposition = track.source->disposition;
  }
  audio_.push_back(std::move(out));
}

void OutputWriter::Write(AVPacket* packet) {
  if (const int w = av_interleaved_write_frame(muxer_, packet); w < 0) Fail("writing failed", w);
}

void OutputWriter::Encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
  if (const int r = avcodec_send_frame(encoder, frame); r < 0) Fail("encoding failed", r);
  while (true) {
    const int r = avcodec_receive_packet(encoder, packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) Fail("encoding failed", r);
    if (encoder == videoEncoder_.get()) {
      // Each frame's own duration; encoders keep none, and the last frame's would be lost.
      if (const auto d = durations_.find(packet_->pts); d != durations_.end()) {
        packet_->duration = d->second;
        durations_.erase(d);
      }
    }
    av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    Write(packet_.get());
    if (stream == videoStream_) ++framesEncoded_;
  }
}

void OutputWriter::EncodeVideo(AVFrame& picture) {
  picture.pts = nextPts_++;
  ++framesWritten_;
  Encode(videoEncoder_.get(), videoStream_, &picture);
}

av::Frame OutputWriter::NewVideoFrame() const {
  av::Frame f = av::NewFrame();
  f->format = videoFrame_->format;
  f->width = videoFrame_->width;
  f->height = videoFrame_->height;
  if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
  return f;
}

std::optional<bool> OutputWriter::ConvertVideo(const plat::PixMap& argb, AVFrame& into, const HandedIn& handedIn) {
  // The encoder may still hold the frame's last pixels.
  if (av_frame_make_writable(&into) < 0) throw std::bad_alloc();
  return converter_->Convert(argb, into, handedIn);
}

void OutputWriter::WriteVideo(const plat::PixMap& argb, double start, double end) {
  ConvertVideo(argb, *videoFrame_);
  WriteVideo(*videoFrame_, start, end);
}

void OutputWriter::WriteVideo(AVFrame& picture, double start, double end) {
  const double tick = av_q2d(videoEncoder_->time_base);
  if (repeatToRate_) {
    // As many frames of the constant rate as start in this frame's time; none drops it.
    for (const int64_t last = std::llround(end / tick); nextPts_ < last;) EncodeVideo(picture);
    return;
  }
  nextPts_ = std::max<int64_t>(nextPts_, std::llround(start / tick));
  durations_[nextPts_] = std::max<int64_t>(1, std::llround(end / tick) - nextPts_);
  EncodeVideo(picture);
}

void OutputWriter::WriteVideoPacket(AVPacket* packet) {
  av_packet_rescale_ts(packet, av_inv_q(videoStream_->avg_frame_rate), videoStream_->time_base);
  packet->stream_index = videoStream_->index;
  packet->pos = -1;
  ++framesWritten_;
  Write(packet);
  ++framesEncoded_;
}

void OutputWriter::WriteAudio(std::size_t track, const std::vector<std::vector<float>>& planes, int count) {
  if (track >= audio_.size() || !audio_[track].encoder) return;
  AudioOut& a = audio_[track];
  const AVCodecContext* enc = a.encoder.get();
  std::vector<const uint8_t*> in(planes.size());
  for (std::size_t c = 0; c < planes.size(); ++c) in[c] = reinterpret_cast<const uint8_t*>(planes[c].data());
  const int room = swr_get_out_samples(a.resampler.get(), count);
  uint8_t** out = nullptr;
  if (av_samples_alloc_array_and_samples(&out, nullptr, enc->ch_layout.nb_channels, std::max(room, 1), enc->sample_fmt,
                                         0) < 0)
    throw std::bad_alloc();
  const int got = swr_convert(a.resampler.get(), out, room, count ? in.data() : nullptr, count);
  if (got > 0) av_audio_fifo_write(a.fifo.get(), reinterpret_cast<void**>(out), got);
  av_freep(&out[0]);
  av_freep(&out);
  if (got < 0) Fail("converting sound failed", got);
  DrainAudio(a, false);
}

void OutputWriter::WriteAudioPacket(std::size_t track, AVPacket* packet) {
  if (track >= audio_.size() || audio_[track].encoder) return;
  const AudioOut& a = audio_[track];
  for (int64_t* t : {&packet->pts, &packet->dts})
    if (*t != AV_NOPTS_VALUE) *t -= a.sourceOffset;
  packet->pos = -1;
  av_packet_rescale_ts(packet, a.source->time_base, a.stream->time_base);
  packet->stream_index = a.stream->index;
  Write(packet);
}

void OutputWriter::DrainAudio(AudioOut& a, bool all) {
  AVCodecContext* enc = a.encoder.get();
  const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
  while (av_audio_fifo_size(a.fifo.get()) >= frameSize || (all && av_audio_fifo_size(a.fifo.get()) > 0)) {
    const int n = std::min(frameSize, av_audio_fifo_size(a.fifo.get()));
    av_frame_unref(audioFrame_.get());
    audioFrame_->nb_samples = n;
    audioFrame_->format = enc->sample_fmt;
    audioFrame_->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&audioFrame_->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(audioFrame_.get(), 0) < 0) throw std::bad_alloc();
    // Past eight channels the planes live in extended_data only.
    av_audio_fifo_read(a.fifo.get(), reinterpret_cast<void**>(audioFrame_->extended_data), n);
    audioFrame_->pts = a.samplesWritten;
    a.samplesWritten += n;
    Encode(enc, a.stream, audioFrame_.get());
  }
}

void OutputWriter::Finish() {
  if (videoEncoder_) Encode(videoEncoder_.get(), videoStream_, nullptr);
  for (std::size_t t = 0; t < audio_.size(); ++t) {
    if (!audio_[t].encoder) continue;
    WriteAudio(t, {}, 0);  // what the resampler still holds
    DrainAudio(audio_[t], true);
    Encode(audio_[t].encoder.get(), audio_[t].stream, nullptr);
  }
  if (const int r = av_write_trailer(muxer_); r < 0) Fail("finishing the file failed", r);
  if (const int r = CloseFile(); r < 0) Fail("writing failed", r);
  if (sequence_) {
    for (; renamed_ < framesWritten_; ++renamed_)
      PutInPlace(TempName(kFirstSequenceNumber + renamed_), FinalName(kFirstSequenceNumber + renamed_), overwrite_);
  } else if (!temp_.empty()) {
    PutInPlace(temp_, path_, overwrite_);
  }
  if (!temp_.empty()) plat::SyncFolder(temp_.parent_path());  // the renames made durable
  finished_ = true;
}

std::filesystem::path OutputWriter::TempName(int64_t number) const {
  char buf[4096];
  if (av_get_frame_filename2(buf, sizeof buf, temp_.c_str(), int(number), 0) < 0) return temp_;
  return buf;
}

std::filesystem::path OutputWriter::FinalName(int64_t number) const {
  char buf[4096];
  if (av_get_frame_filename2(buf, sizeof buf, path_.c_str(), int(number), 0) < 0) return path_;
  return buf;
}

// A sequence that could not be completed takes back the frames already under their final names.
void OutputWriter::RemoveTemporaries() {
  std::error_code ec;
  if (temp_.empty()) return;
  if (!sequence_) {
    std::filesystem::remove(temp_, ec);
    return;
  }
  for (int64_t i = 0; i < renamed_; ++i) std::filesystem::remove(FinalName(kFirstSequenceNumber + i), ec);
  for (int64_t i = renamed_; i < framesWritten_ + 1; ++i)
    std::filesystem::remove(TempName(kFirstSequenceNumber + i), ec);
}

}  // namespace vorlent
