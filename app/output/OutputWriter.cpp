#include "app/output/OutputWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "app/av/NalUnits.h"
#include "app/output/CarryOver.h"
#include "app/output/CodedCopy.h"
#include "app/output/EncoderChoice.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent {

// kind_ is declared before muxer_, so it is ready when muxer_ is constructed from it. Video is
// opened first, then sound in the order of options.sound, then subtitles, which fixes the order of
// the streams.
OutputWriter::OutputWriter(const OutputOptions& options) : kind_(KindOf(options)), muxer_(options, kind_) {
  muxer_.Create(ChooseContainer(options, kind_));
  OpenVideo(options);
  for (const SoundTrack& track : options.sound) OpenSound(options, track);
  PassOn(options);
  // Set after PassOn, so where the clip has a tag of the same key the value from the options
  // replaces it.
  for (const auto& [key, value] : options.tags) av_dict_set(&muxer_.get()->metadata, key.c_str(), value.c_str(), 0);
  muxer_.Start(options.still);
  if (options.subtitles && options.source)
    WriteSubtitlePackets(subtitleStreams_, *options.subtitles, options.sourceStart, options.sourceEnd, packet_.get(),
                         [this](AVPacket* p) { muxer_.Write(p); });
}

OutputWriter::~OutputWriter() = default;

// Tags, chapters and subtitle streams of the clip, as a user of an editor expects them kept.
void OutputWriter::PassOn(const OutputOptions& options) {
  if (!options.source || kind_.pictures()) return;
  CopyTags(&muxer_.get()->metadata, options.source->metadata);
  CarryChapters(muxer_.get(), options.source, options.sourceStart, options.sourceEnd, options.chapterTag);
  if (options.subtitles) subtitleStreams_ = AddSubtitleStreams(muxer_.get(), options.source, notes_);
}

void OutputWriter::OpenVideo(const OutputOptions& options) {
  if (options.videoPackets) return OpenCopiedVideo(options);
  const AVOutputFormat* format = muxer_.get()->oformat;
  if (options.copyFrom && kind_.pictures()) throw CodedCopyRefused("a picture sequence holds no coded frames");
  videoCodec_ = options.copyFrom ? CopyEncoder(options, format) : ChooseVideoEncoder(options, kind_, format);
  std::string sizeNote;
  pixels_ = options.copyFrom ? AVPixelFormat(options.copyFrom->format)
                             : ChoosePixelFormat(options, kind_, videoCodec_, &sizeNote);
  if (!sizeNote.empty()) notes_.push_back(sizeNote);
  const bool ownTimes = !options.constantRate && !kind_.pictures();
  // Raw streams keep no times and AVI counts frames: those need a constant rate.
  repeatToRate_ = ownTimes && ((format->flags & AVFMT_NOTIMESTAMPS) || std::strcmp(format->name, "avi") == 0);
  if (repeatToRate_ && options.copyFrom)
    throw CodedCopyRefused(std::string("a ") + format->name + " file needs a constant frame rate");
  if (repeatToRate_)
    notes_.push_back(std::string("the clip's frame rate varies and a ") + format->name +
                     " file needs a constant one: frames were repeated or dropped to " +
                     std::to_string(av_q2d(options.frameRate)).substr(0, 5) + " per second");
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixels_);
  if (desc && ((options.width >> desc->log2_chroma_w << desc->log2_chroma_w) != options.width ||
               (options.height >> desc->log2_chroma_h << desc->log2_chroma_h) != options.height))
    throw std::runtime_error(options.path.string() + ": " + videoCodec_->name + " in " + desc->name +
                             " needs an even width and height, not " + std::to_string(options.width) + "x" +
                             std::to_string(options.height) + "; give an even --size, or a --pix-fmt without " +
                             "subsampled colour if the encoder has one");
  // The frames pass through whole, so an interlaced clip's keep their fields in its order.
  // Progressive clips are left unmarked, as their outputs always were.
  if (Interlaced(options.fieldOrder) && !kind_.pictures()) {
    interlaced_ = true;
    topFieldFirst_ = TopFieldFirst(options.fieldOrder);
  }
  videoOptions_ = options;
  videoEncoder_ = OpenEncoder();
  AVCodecContext* enc = videoEncoder_.get();
  // A codec copied in stretches keeps the clip's stream header: the copied packets need it, and
  // the encoded stretches carry their own parameter sets in every key frame.
  const bool stretches = options.copyFrom && CopiedInStretches(options.copyFrom->codec_id);
  if (options.copyFrom) {
    if (const std::string why = Mismatch(*options.copyFrom, *enc); !why.empty())
      throw CodedCopyRefused(std::string("the ") + videoCodec_->name + " encoder cannot match the clip: " + why);
    copiesCoded_ = true;
    setsReplaced_ = options.copyJoinedAfter;
    lengthSize_ = stretches ? av::NalLengthSize(*options.copyFrom) : 0;
    decodeDelay_ = std::max(options.copyReorderDepth, enc->has_b_frames);
  }
  videoStream_ = avformat_new_stream(muxer_.get(), nullptr);
  if (!videoStream_) throw std::bad_alloc();
  videoStream_->time_base = enc->time_base;
  videoStream_->avg_frame_rate = options.frameRate;
  videoStream_->sample_aspect_ratio = options.sampleAspect;
  if (stretches) {
    if (avcodec_parameters_copy(videoStream_->codecpar, options.copyFrom) < 0) throw std::bad_alloc();
    videoStream_->codecpar->codec_tag = 0;  // the clip container's
  } else {
    avcodec_parameters_from_context(videoStream_->codecpar, enc);
  }
  if (const AVStream* in = options.sourceVideo; in && !kind_.pictures()) {
    CopyTags(&videoStream_->metadata, in->metadata);
    av_dict_set(&videoStream_->metadata, "rotate", nullptr, 0);  // the frames are written upright
  }

  converter_.emplace(options.width, options.height, enc->pix_fmt, enc->colorspace, enc->color_range,
                     kRenderConversionThreads);
  videoFrame_->format = enc->pix_fmt;
  videoFrame_->width = options.width;
  videoFrame_->height = options.height;
  if (av_frame_get_buffer(videoFrame_.get(), 0) < 0) throw std::bad_alloc();
}

namespace {
constexpr int kStretchEncoderThreads = 16;
}  // namespace

av::Codec OutputWriter::OpenEncoder() {
  const OutputOptions& options = videoOptions_;
  const AVCodec* codec = videoCodec_;
  const AVOutputFormat* format = muxer_.get()->oformat;
  av::Codec opened(avcodec_alloc_context3(codec));
  if (!opened) throw std::bad_alloc();
  AVCodecContext* enc = opened.get();
  enc->width = options.width;
  enc->height = options.height;
  enc->pix_fmt = pixels_;
  // Every encoder gets the threads ffmpeg gives it by default, as many as it can use, unless
  // memory is too short for the frames they hold.
  enc->thread_count = std::max(options.encoderThreads, 0);
  // Encoders of frames that depend on each other write what their thread count makes of them:
  // frames encoded anew beside copied ones come out the same on any machine at a fixed count,
  // so that pieces rendered on other nodes join into what one piece renders.
  const bool stretches = options.copyFrom && CopiedInStretches(options.copyFrom->codec_id);
  if (stretches && enc->thread_count == 0) enc->thread_count = kStretchEncoderThreads;
  const bool ownTimes = !options.constantRate && !kind_.pictures();
  enc->time_base = ownTimes && !repeatToRate_ ? options.timeBase : av_inv_q(options.frameRate);
  enc->framerate = options.frameRate;
  enc->sample_aspect_ratio = options.sampleAspect;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(enc->pix_fmt);
  const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
  if (yuv) {
    // JPEG files are full range with the BT.601 matrix, whatever the clip was.
    const bool jpeg = codec->id == AV_CODEC_ID_MJPEG || std::strncmp(desc->name, "yuvj", 4) == 0;
    enc->colorspace = jpeg ? AVCOL_SPC_BT470BG : options.colour.matrix;
    enc->color_range = jpeg || options.colour.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  enc->color_primaries = options.colour.primaries;
  enc->color_trc = options.colour.transfer;
  if ((format->flags & AVFMT_GLOBALHEADER) && !stretches) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (interlaced_) {
    enc->field_order = options.fieldOrder;
    if (CodesInterlaced(codec)) enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    // x264 takes the frames' order as it goes, but heads its stream with the order it opened with.
    if (std::strcmp(codec->name, "libx264") == 0 && !topFieldFirst_)
      av_opt_set(enc->priv_data, "x264-params", "bff=1", 0);
  }
  if (options.crf) CheckCrf(codec, enc, *options.crf);
  if (options.fastest && options.preset.empty() && std::strncmp(codec->name, "libx26", 6) == 0)
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
  if (!options.preset.empty()) CheckPreset(codec, enc, options.preset);
  if (options.encoderLookahead >= 0) CutLookahead(codec, enc, options.encoderLookahead);
  if (options.copyFrom) MatchClip(enc, *options.copyFrom, options.copyParameterSetIds);
  if (const int r = avcodec_open2(enc, codec, nullptr); r < 0) {
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    // An external encoder says only that it failed: its settings, or memory it could not have.
    const std::string size = std::to_string(enc->width) + "x" + std::to_string(enc->height);
    muxer_.Fail(std::string("cannot open the ") + codec->name + " encoder" +
                    (r == AVERROR_EXTERNAL ? " with these settings or the memory it needs for frames of " + size
                                           : " with these settings"),
                r);
  }
  return opened;
}

// Leaves videoEncoder_ and converter_ empty, so after this the video may only come through
// WriteVideoPacket.
void OutputWriter::OpenCopiedVideo(const OutputOptions& options) {
  const AVCodecID id = options.videoPackets->codec_id;
  if (!Supports(muxer_.get()->oformat, id))
    throw std::runtime_error(options.path.string() + ": a " + muxer_.get()->oformat->name + " file cannot hold " +
                             avcodec_get_name(id) + " video");
  videoStream_ = avformat_new_stream(muxer_.get(), nullptr);
  if (!videoStream_ || avcodec_parameters_copy(videoStream_->codecpar, options.videoPackets) < 0)
    throw std::bad_alloc();
  videoStream_->codecpar->codec_tag = 0;  // the other container's
  // avg_frame_rate, set next, also serves WriteVideoPacket as the clock its packets arrive on,
  // because time_base may be changed by the muxer.
  videoStream_->time_base = av_inv_q(options.frameRate);
  videoStream_->avg_frame_rate = options.frameRate;
  videoStream_->sample_aspect_ratio = options.videoPackets->sample_aspect_ratio;
}

// Adds one entry to audio_ or explains in soundNote_ why not. Neither refusal looks at the track
// itself, so the indices in audio_ stay those of options.sound.
void OutputWriter::OpenSound(const OutputOptions& options, const SoundTrack& track) {
  const int number = int(audio_.size()) + 1;
  if (kind_.pictures()) {
    soundNote_ = "pictures carry no sound";
    return;
  }
  if (options.audioCodec == "copy") {
    audio_.push_back(SoundTrackOut::Copied(muxer_, options, track, number));
    copySound_ = true;
    return;
  }
  const AVCodec* codec = ChooseSoundEncoder(options, muxer_.get()->oformat);
  if (!codec) {
    soundNote_ = "no sound encoder for this kind of file";
    return;
  }
  audio_.push_back(SoundTrackOut::Encoded(muxer_, codec, track, number, notes_));
}

void OutputWriter::EncodeVideo(const AVFrame* frame) {
  if (frame) unflushed_ = true;
  // Each frame's own duration; encoders keep none, and the last frame's would be lost.
  EncodeInto(
      muxer_, videoEncoder_.get(), videoStream_, frame, packet_.get(),
      [this](AVPacket* p) {
        if (const auto d = durations_.find(p->pts); d != durations_.end()) {
          p->duration = d->second;
          durations_.erase(d);
        }
        if (copiesCoded_) {
          ToClipsForm(p);
          StampDecoding(p);
        }
      },
      &framesEncoded_);
}

namespace {

// The packet's data replaced by `bytes`, its times and flags kept.
void Replace(AVPacket* packet, const std::vector<uint8_t>& bytes) {
  av::Packet formed = av::NewPacket();
  if (av_new_packet(formed.get(), int(bytes.size())) < 0 || av_packet_copy_props(formed.get(), packet) < 0)
    throw std::bad_alloc();
  std::memcpy(formed->data, bytes.data(), bytes.size());
  av_packet_unref(packet);
  av_packet_move_ref(packet, formed.get());
}

}  // namespace

void OutputWriter::ToClipsForm(AVPacket* packet) {
  if (lengthSize_ > 0) Replace(packet, av::WithLengths(packet->data, std::size_t(packet->size), lengthSize_));
}

void OutputWriter::WithClipsParameterSets(AVPacket* packet) {
  std::vector<uint8_t> bytes = av::Written(av::HeaderUnits(*videoOptions_.copyFrom), lengthSize_);
  bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
  Replace(packet, bytes);
}

void OutputWriter::StampDecoding(AVPacket* packet) {
  // The n-th packet decodes when the frame `decodeDelay_` places before the n-th is shown:
  // increasing, and never after the packet's own frame, for copied and encoded ones alike.
  const int64_t dts =
      std::llround(videoOptions_.frameStart(packetsOut_ - decodeDelay_) / av_q2d(videoEncoder_->time_base));
  if (dts > packet->pts)
    throw std::runtime_error(videoOptions_.path.string() + ": copied and encoded frames do not join in time (frame " +
                             std::to_string(packetsOut_) + "); give --reencode");
  packet->dts = dts;
  ++packetsOut_;
}

void OutputWriter::SendVideo(AVFrame& picture) {
  // A new encoder, opened only when frames come for it: most stretches copied last.
  if (drained_) {
    videoEncoder_ = OpenEncoder();
    drained_ = false;
  }
  picture.pts = nextPts_++;
  picture.interlaced_frame = interlaced_;
  picture.top_field_first = topFieldFirst_;
  muxer_.CountFrame();
  EncodeVideo(&picture);
}

// Takes its shape from videoFrame_, which only OpenVideo fills in, so it needs encoded video. Each
// call allocates its own buffer, so one frame can be converted while another is encoded.
av::Frame OutputWriter::NewVideoFrame() const {
  av::Frame f = av::NewFrame();
  f->format = videoFrame_->format;
  f->width = videoFrame_->width;
  f->height = videoFrame_->height;
  if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
  return f;
}

std::optional<bool> OutputWriter::ConvertVideo(const plat::PixMap& argb, AVFrame& into, const HandedIn& handedIn) {
  // The converter writes into buffers of the frame's own, not those the encoder may still hold.
  return converter_->Convert(argb, into, handedIn);
}

// Goes through the shared videoFrame_, so two calls must not overlap.
void OutputWriter::WriteVideo(const plat::PixMap& argb, double start, double end) {
  ConvertVideo(argb, *videoFrame_);
  WriteVideo(*videoFrame_, start, end);
}

void OutputWriter::WriteVideo(AVFrame& picture, double start, double end) {
  const double tick = av_q2d(videoEncoder_->time_base);
  if (repeatToRate_) {
    // As many frames of the constant rate as start in this frame's time; none drops it.
    for (const int64_t last = std::llround(end / tick); nextPts_ < last;) SendVideo(picture);
    return;
  }
  NextStamp(start, end);
  SendVideo(picture);
}

int64_t OutputWriter::NextStamp(double start, double end) {
  const double tick = av_q2d(videoEncoder_->time_base);
  nextPts_ = std::max<int64_t>(nextPts_, std::llround(start / tick));
  durations_[nextPts_] = std::max<int64_t>(1, std::llround(end / tick) - nextPts_);
  return nextPts_;
}

void OutputWriter::WriteCoded(AVPacket* packet, double start, double end) {
  // The frames encoded before come out first, all of them: the copied ones refer to none, and
  // the frames encoded next start a stream of their own, on a key frame.
  if (unflushed_) {
    EncodeVideo(nullptr);
    unflushed_ = false;
    drained_ = true;
    setsReplaced_ = true;
  }
  if (setsReplaced_ && RepeatsParameterSets(videoOptions_.copyFrom->codec_id)) WithClipsParameterSets(packet);
  setsReplaced_ = false;
  // Copied packets come in decoding order: each is stamped with its own frame's time.
  const double tick = av_q2d(videoEncoder_->time_base);
  packet->pts = std::llround(start / tick);
  packet->duration = std::max<int64_t>(1, std::llround(end / tick) - packet->pts);
  nextPts_ = std::max(nextPts_, packet->pts + 1);
  StampDecoding(packet);
  av_packet_rescale_ts(packet, videoEncoder_->time_base, videoStream_->time_base);
  packet->stream_index = videoStream_->index;
  packet->pos = -1;
  muxer_.CountFrame();
  muxer_.Write(packet);
  ++framesEncoded_;
}

bool OutputWriter::TakesDecoded(const AVFrame& decoded) const {
  // Asked on the caller's thread: the encoder itself is the writer thread's, opened anew there.
  // Without one (copied video) the frame has no format, which no decoded frame matches.
  return decoded.format == videoFrame_->format && decoded.width == videoFrame_->width &&
         decoded.height == videoFrame_->height;
}

void OutputWriter::WriteVideoPacket(AVPacket* packet) {
  av_packet_rescale_ts(packet, av_inv_q(videoStream_->avg_frame_rate), videoStream_->time_base);
  packet->stream_index = videoStream_->index;
  // The byte position belonged to the source file; -1 marks it unknown.
  packet->pos = -1;
  muxer_.CountFrame();
  muxer_.Write(packet);
  // No encoder runs for copied packets, so the count that framesEncoded reports is kept here.
  ++framesEncoded_;
}

// A track that was not opened is ignored, so callers may hand over sound even when there is none
// in the output.
void OutputWriter::WriteAudio(std::size_t track, const std::vector<std::vector<float>>& planes, int count) {
  if (track < audio_.size()) audio_[track].Write(muxer_, planes, count);
}

void OutputWriter::WriteAudioPacket(std::size_t track, AVPacket* packet) {
  if (track < audio_.size()) audio_[track].WritePacket(muxer_, packet);
}

void OutputWriter::WriteSubtitlePacket(AVPacket* packet) {
  for (const auto& [out, in] : subtitleStreams_)
    if (in->index == packet->stream_index) {
      av_packet_rescale_ts(packet, in->time_base, out->time_base);
      packet->stream_index = out->index;
      packet->pos = -1;
      muxer_.Write(packet);
      return;
    }
}

void OutputWriter::Finish() {
  if (videoEncoder_ && !drained_) EncodeVideo(nullptr);
  for (SoundTrackOut& track : audio_) track.Finish(muxer_);
  muxer_.Finish();
}

}  // namespace vorlent
