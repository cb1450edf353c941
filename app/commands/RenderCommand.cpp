#include "app/commands/RenderCommand.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "app/commands/SoundMixer.h"
#include "app/commands/UsageError.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/RenderRun.h"
#include "app/hosting/Results.h"
#include "app/media/ClipAudio.h"
#include "app/media/ClipPackets.h"
#include "app/media/ClipSource.h"
#include "app/output/CodedCopy.h"
#include "app/output/EncoderChoice.h"
#include "app/output/MemoryBudget.h"
#include "app/output/OutputFiles.h"
#include "app/output/OutputWriter.h"
#include "app/output/Progress.h"
#include "app/output/ScopedSignals.h"
#include "app/output/WriterThread.h"
#include "platform/text/Printable.h"
#include "platform/threads/BandPool.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vorlent {
namespace {

constexpr int kMaxCoord = 32767;
constexpr int kInterruptedStatus = 130;
constexpr int kProxyFromLines = 720;

// Set by the signal handler, which may run on any of the process's threads.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Whether two frames of the same size hold the same pixels.
bool SamePixels(const plat::PixMap& a, const plat::PixMap& b) {
  const int width = a.bounds.right - a.bounds.left, height = a.bounds.bottom - a.bounds.top;
  if (width != b.bounds.right - b.bounds.left || height != b.bounds.bottom - b.bounds.top) return false;
  for (int y = 0; y < height; ++y)
    if (std::memcmp(a.baseAddr + std::ptrdiff_t(y) * a.rowBytes, b.baseAddr + std::ptrdiff_t(y) * b.rowBytes,
                    std::size_t(width) * 4) != 0)
      return false;
  return true;
}

// A proxy of HD renders at half size: a quarter of the pixels to draw, convert and encode.
std::pair<int, int> ProxySize(int w, int h) {
  if (h < kProxyFromLines) return {w, h};
  return {std::max(2, w / 4 * 2), std::max(2, h / 4 * 2)};
}

// The clip frames a run writes, and the stretches of them the effect covers.
struct Window {
  int32_t from = 0, frames = 0;
  std::vector<FrameRange> ranges;  // none: the effect covers all the frames
};

// --from, --frames and --at resolved on the clip's frame times and checked against it.
Window ResolveWindow(const RenderOptions& options, const ClipSource& clip) {
  const int64_t count = clip.FrameCount();
  const std::string has =
      clip.path().string() + " has " + std::to_string(count) + " frames (0 to " + std::to_string(count - 1) + ")";
  const int64_t from = options.from.FrameIn(clip);
  if (from >= count) throw UsageError("--from " + options.from.WithFrame(from) + " is past its end: " + has);
  const int64_t frames = options.frames ? options.frames->FramesFrom(clip, from) : count - from;
  if (frames < 1)
    throw UsageError("--frames " + options.frames->text() + " holds no frame from frame " + std::to_string(from));
  if (from + frames > count)
    throw UsageError("--from " + options.from.WithFrame(from) + " --frames " + options.frames->text() +
                     " reaches past its end: " + has + ", so at most " + std::to_string(count - from) + " from frame " +
                     std::to_string(from));
  Window w{int32_t(from), int32_t(frames), {}};
  const bool whole = from == 0 && frames == count;
  w.ranges = ResolveRanges(options.at, clip, from, from + frames,
                           whole ? "the clip's end" : "the frames written (--from, --frames)");
  return w;
}

// A stretch of the output in clip frames [first, end): part of one run of the effect over a
// range, or, without a run, the clip's own frames.
struct Piece {
  int32_t first = 0, end = 0;
  std::optional<FrameRange> run;
};

// The pieces of the window that the output frames `span` cover, in order.
std::vector<Piece> Pieces(const Window& w, FrameSpan span) {
  const int32_t first = w.from + span.first, end = w.from + span.end;
  if (w.ranges.empty()) return {{first, end, FrameRange{w.from, w.from + w.frames}}};
  std::vector<Piece> pieces;
  int32_t at = first;
  for (const FrameRange& r : w.ranges) {
    const auto a = int32_t(std::clamp<int64_t>(r.first, first, end)),
               b = int32_t(std::clamp<int64_t>(r.end, first, end));
    if (a > at) pieces.push_back({at, a, std::nullopt});
    if (b > a) pieces.push_back({a, b, r});
    at = std::max(at, b);
  }
  if (at < end) pieces.push_back({at, end, std::nullopt});
  return pieces;
}

// What the decoders had to conceal, in words; empty when nothing.
std::string DamageReport(const ClipSource& clip, const std::vector<std::unique_ptr<ClipAudio>>& tracks) {
  int64_t sound = 0;
  for (const auto& t : tracks) sound += t->damagedPackets();
  std::vector<std::string> parts;
  auto count = [&](int64_t n, const std::string& one, const std::string& many) {
    if (n > 0) parts.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
  };
  count(clip.missingFrames(), "frame missing at its end (cut short)", "frames missing at its end (cut short)");
  count(clip.damagedPackets(), "damaged video packet", "damaged video packets");
  count(clip.repeatedFrames(), "lost frame shown as the one before", "lost frames shown as the one before");
  count(sound, "damaged sound packet made silence", "damaged sound packets made silence");
  if (parts.empty()) return {};
  std::string text = clip.path().string() + ": the file is damaged: ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  return text;
}

// What mending the clip's frame times did, in words; empty when they needed nothing.
std::string TimesReport(const ClipSource& clip) {
  const ClipSource::TimeRepairs& r = clip.timeRepairs();
  std::vector<std::string> parts;
  auto seconds = [](double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return std::string(text);
  };
  if (r.putBack > 0)
    parts.push_back(r.putBack == 1 ? "frame " + std::to_string(r.putBackFrame) + ", stamped " +
                                         seconds(r.putBackSeconds) + " from its place, put back between its neighbours"
                                   : std::to_string(r.putBack) +
                                         " frames stamped out of place put back between their neighbours (frame " +
                                         std::to_string(r.putBackFrame) + " by " + seconds(r.putBackSeconds) + ")");
  if (r.dropped > 0)
    parts.push_back(std::to_string(r.dropped) + (r.dropped == 1 ? " frame" : " frames") +
                    " shown before the frame decoded ahead of it dropped");
  if (r.moved > 0)
    parts.push_back(std::to_string(r.moved) + (r.moved == 1 ? " frame" : " frames") +
                    " moved just after the frame before");
  if (r.jumpAfter >= 0)
    parts.push_back("a jump of " + seconds(r.jumpSeconds) + " forward after frame " + std::to_string(r.jumpAfter) +
                    " kept as a gap");
  if (parts.empty()) return {};
  std::string text = clip.path().string() + ": its frame times are broken, mended: ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  return text;
}

// The output's pixel shape: the clip's, adjusted where --size changes the frame's proportions
// so that the picture keeps its displayed shape.
AVRational SampleAspect(ClipSource& clip, int width, int height) {
  const AVRational sar = clip.sampleAspect();
  if (sar.num <= 0 || sar.den <= 0 || av_cmp_q(sar, AVRational{1, 1}) == 0) return AVRational{1, 1};
  AVRational out{};
  av_reduce(&out.num, &out.den, int64_t(sar.num) * clip.Width() * height, int64_t(sar.den) * clip.Height() * width,
            INT32_MAX);
  return out;
}

// Whether frames the ranges leave can be copied as the clip coded them: nullopt where that is
// not in question, empty where the encoder is to be tried, else why not.
std::optional<std::string> CopyBlocker(const RenderOptions& o, const Window& w, const ClipSource& clip, int width,
                                       int height) {
  if (o.reencode || w.ranges.empty() || o.proxy) return std::nullopt;
  const AVCodecParameters& coded = *clip.stream()->codecpar;
  if (!IntraOnly(coded.codec_id) && !CopiedInStretches(coded.codec_id))
    return std::string("the clip's ") + avcodec_get_name(coded.codec_id) +
           " frames depend on each other (frames are copied from clips in H.264, HEVC, MPEG-2, ProRes, DNxHD, MJPEG, "
           "FFV1 or PNG)";
  if (IntraOnly(coded.codec_id) && !clip.FramesStandAlone())
    return "the clip's frames are not each a key frame (or it is turned or cut)";
  if (!clip.PacketsAsShown()) return "the clip is turned, cut by an edit list or its frame times were mended";
  if (width != clip.Width() || height != clip.Height()) return "--size changes the frames";
  if (!o.pixelFormat.empty() && av_get_pix_fmt(o.pixelFormat.c_str()) != coded.format)
    return "--pix-fmt changes the frames";
  if (Interlaced(coded.field_order)) return "the clip is interlaced";
  return std::string();
}

// Which of the clip's frames go in as its packets: those of the stretches that lie wholly in
// the frames a run writes and that no range touches.
class CopyPlan {
 public:
  CopyPlan(const ClipPackets& packets, const Window& w, int32_t first, int32_t end)
      : packets_(packets), ranges_(w.ranges), first_(first), end_(end) {}
  bool Copied(int32_t frame) const {
    const ClipPackets::Stretch s = packets_.StretchOf(frame);
    if (s.first < first_ || s.end > end_) return false;
    return std::none_of(ranges_.begin(), ranges_.end(),
                        [&](const FrameRange& r) { return r.first < s.end && r.end > s.first; });
  }
  bool CopiesAny() const {
    for (int32_t f = first_; f < end_; f = packets_.StretchOf(f).end)
      if (Copied(f)) return true;
    return false;
  }

 private:
  const ClipPackets& packets_;
  const std::vector<FrameRange>& ranges_;
  const int32_t first_, end_;
};

// Why a run copies none of the clip's frames though its codec and shape allow it; empty when it
// copies some. Decided over the whole run, so that every segment of it decides alike.
std::string CopiesNone(const ClipPackets& packets, const ClipSource& clip, const Window& w) {
  const std::string codec = avcodec_get_name(clip.stream()->codecpar->codec_id);
  if (!packets.refusal().empty()) return "the clip's " + codec + " cannot be cut between its frames: " + packets.refusal();
  if (CopyPlan(packets, w, w.from, w.from + w.frames).CopiesAny()) return "";
  return packets.openGroups()
             ? "the clip's " + codec +
                   " groups of pictures are open (frames refer across key frames), so that none decodes apart from the "
                   "range's"
             : "every group of pictures of the clip's " + codec + " holds frames of a range";
}

constexpr const char* kSegmentFormat = "matroska";
constexpr const char* kSegmentSound = "pcm_f32le";  // the mix's own float samples

// The frames this run renders: the whole effect, or the piece --segment names.
FrameSpan SegmentSpan(const RenderOptions& options, const ClipSource& clip, const Window& window,
                      const ClipPackets* copied) {
  const int32_t frameCount = window.frames;
  if (!options.segment) return {0, frameCount};
  const Segment s = *options.segment;
  const std::string name = "--segment " + std::to_string(s.index) + "/" + std::to_string(s.count);
  if (s.count > frameCount)
    throw UsageError(name + ": the effect has " + std::to_string(frameCount) + " frames, fewer than " +
                     std::to_string(s.count) + " segments");
  if (!clip.constantRate())
    throw UsageError(name + ": " + clip.path().string() + " has a varying frame rate; segments need a constant one");
  if (options.audioCodec == "copy")
    throw UsageError(name + ": the sound of segments cannot be copied; leave out --audio-codec copy");
  if (PipeDescriptor(options.output.string())) throw UsageError(name + ": a segment is a file, not standard output");
  // Each segment starts where the clip has a key frame, where one is near. Where the run copies
  // the clip's coded frames, on the first frame of one of the clip's stretches, and not between
  // two stretches encoded anew, which the run in one piece encodes as one stream.
  const int32_t end = window.from + frameCount;
  std::optional<CopyPlan> whole;
  if (copied) whole.emplace(*copied, window, window.from, end);
  std::vector<int32_t> keys;
  for (const int32_t f : clip.KeyFrames()) {
    if (f <= window.from || f >= end) continue;
    if (whole && (copied->StretchOf(f).first != f || (!whole->Copied(f - 1) && !whole->Copied(f)))) continue;
    keys.push_back(f - window.from);
  }
  return SpanOf(s, frameCount, keys);
}

// What must be equal in every piece of one run for the pieces to join.
std::string RenderSettings(const RenderOptions& o, const Window& w, int width, int height) {
  std::string text = "from " + std::to_string(w.from) + ", fades " + std::to_string(o.fadeIn) + "/" +
                     std::to_string(o.fadeOut) + ", size " + std::to_string(width) + "x" + std::to_string(height) +
                     ", codec " + (o.codec.empty() ? "default" : o.codec);
  if (o.crf) text += ", crf " + std::to_string(*o.crf);
  if (!o.preset.empty()) text += ", preset " + o.preset;
  if (!o.pixelFormat.empty()) text += ", pix-fmt " + o.pixelFormat;
  if (o.proxy) text += ", proxy";
  if (o.reencode) text += ", reencode";
  if (!w.ranges.empty()) {
    text += ", at";
    for (const FrameRange& r : w.ranges) text += " " + std::to_string(r.first) + "-" + std::to_string(r.end);
  }
  // Segments cut evenly, as earlier versions cut them, do not meet these, cut at key frames.
  text += ", cut at-key-frames";
  // Encoders of another version may not give packets that join.
  const unsigned v = avcodec_version();
  text += ", encoder libavcodec-" + std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) +
          "." + std::to_string(AV_VERSION_MICRO(v));
  return text + ", effect settings " + EffectSettingsDigest();
}

char* FormatSeconds(char (&buf)[32], double s) {
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

// What the output is asked to be: the clip's shape, clock, colour and sound tracks, and the
// run's encoder settings; a segment goes into Matroska with its sound as samples.
OutputOptions RunOutput(const RenderOptions& options, ClipSource& clip, int32_t from, FrameSpan span, int width,
                        int height, double firstTime, const std::vector<SoundTrack>& sound) {
  OutputOptions o;
  o.sound = sound;
  o.path = options.output;
  o.format = options.format;
  if (options.segment) {
    // Sound is joined as samples and encoded once: encoded pieces would not join without gaps.
    o.format = kSegmentFormat;
    o.audioCodec = kSegmentSound;
    o.chapterTag = kChapterTag;
    o.contentTag = kContentTag;
  } else {
    o.audioCodec = options.audioCodec;
  }
  o.overwrite = options.overwrite;
  o.input = options.clip;
  o.expectedFrames = span.end - span.first;
  o.width = width;
  o.height = height;
  o.frameRate = clip.frameRate();
  o.constantRate = clip.constantRate();
  o.timeBase = clip.stream()->time_base;
  o.codec = options.codec;
  o.crf = options.crf;
  o.preset = options.preset;
  o.pixelFormat = options.pixelFormat;
  o.sourcePixelFormat = AVPixelFormat(clip.stream()->codecpar->format);
  o.colour = clip.colour();
  // Fields survive only where the lines stay where they were.
  if (height == clip.Height()) o.fieldOrder = clip.stream()->codecpar->field_order;
  o.fastest = options.proxy;
  o.sampleAspect = SampleAspect(clip, width, height);
  o.sourceVideo = clip.stream();
  o.source = clip.demuxer().format();
  o.sourceStart = clip.StartTime() + firstTime;
  o.sourceEnd = clip.StartTime() + clip.FrameTime(from + span.end);
  o.subtitles = &clip.subtitlePackets();
  return o;
}

// What a segment records about itself in its tags, once the effect has run: it saves its
// settings file when first called, so that the digest is of what it renders with.
std::map<std::string, std::string> SegmentRecordTags(const RenderOptions& options, const PluginModule& plugin,
                                                     HostSession& session, ClipSource& clip, const Window& window,
                                                     FrameSpan span, int width, int height,
                                                     const std::vector<std::unique_ptr<ClipAudio>>& tracks) {
  plat::HYProcs procs = MakeHostProcs();
  plat::HYPluginParams params = MakeParams(&procs, &session);
  if (const auto r = plugin.Call(plat::kPlugGetInfo, params); r != plat::kPluginOK)
    throw std::runtime_error(EffectFailure(r, "the information request"));
  const int32_t from = window.from;
  const double firstTime = clip.FrameTime(from + span.first);
  auto effectTime = [&](int64_t k) { return clip.FrameTime(from + int32_t(k)) - clip.FrameTime(from); };
  SegmentRecord record{*options.segment,
                       span,
                       window.frames,
                       clip.frameRate(),
                       ClipIdentity(options.clip),
                       RenderSettings(options, window, width, height),
                       PicturesIdentity(),
                       // A run that copies the clip's frames copies its sound too where the joined
                       // output holds it; the segment's samples are the sound otherwise.
                       options.audioCodec.empty() && CopyBlocker(options, window, clip, width, height) == ""
                           ? std::string("copy")
                           : options.audioCodec,
                       {},
                       {},
                       clip.StartTime() + firstTime,
                       clip.StartTime() + clip.FrameTime(from)};
  for (const auto& track : tracks) {
    record.layouts.push_back(av::LayoutName(track->layout()));
    const int rate = track->sampleRate();
    record.soundSamples.push_back(std::llround(effectTime(span.end) * rate) -
                                  std::llround(effectTime(span.first) * rate));
  }
  return SegmentTags(record);
}

// Clip frames read for the output as they are where the writer cannot take the decoded picture
// itself (another size or pixel format, a clip stored turned): through ARGB, with the rows kept
// as decoded where the conversion allows.
class UntouchedFrames {
 public:
  UntouchedFrames(ClipSource& clip, int width, int height) : clip_(clip), width_(width), height_(height) {}
  const plat::PixMap& Read(int32_t frame) {
    if (pixels_.empty()) {
      pixels_.resize(std::size_t(width_) * std::size_t(height_) * 4);
      map_.baseAddr = pixels_.data();
      map_.rowBytes = width_ * 4;
      map_.bounds = plat::Rect{0, 0, int16_t(height_), int16_t(width_)};
    }
    clip_.ReadFrame(frame, map_, plat::kDVHighQuality);
    return map_;
  }
  HandedIn handedIn() const { return {&map_, clip_.ExactSourceOf(map_)}; }

 private:
  ClipSource& clip_;
  const int width_, height_;
  std::vector<uint8_t> pixels_;
  plat::PixMap map_;
};

// What was written, one line: frames, size, encoder, length, sound, time taken.
struct RunSummary {
  int64_t frames = 0;
  int width = 0, height = 0;
  double length = 0, seconds = 0;
  std::size_t tracks = 0;  // the clip's sound tracks
  bool passedThrough = false;
  std::string ranges;  // where the effect ran, when not over every frame
};

// Whether the output can hold every sound track of the clip as it is coded.
bool SoundFits(const RenderOptions& o, ClipSource& clip) {
  const AVOutputFormat* format =
      av_guess_format(o.format.empty() ? nullptr : o.format.c_str(), o.output.string().c_str(), nullptr);
  return format && !PipeDescriptor(o.output.string()) && HoldsEverySound(format, *clip.demuxer().format());
}

// "effect over frames 125 to 374 (00:00:05.000 to 00:00:15.000); 1125 other frames are the
// clip's own, copied as coded"; where some of those were encoded with the ranges' stretches,
// how many and which. Empty without ranges.
std::string RangesText(const Window& w, const ClipSource& clip, int64_t untouched, bool copying,
                       const std::vector<FrameRange>& encodedOwn) {
  if (w.ranges.empty()) return {};
  std::string text = "effect over";
  auto frames = [&](int64_t first, int64_t end) {
    return "frames " + std::to_string(first) + " to " + std::to_string(end - 1) + " (" +
           ClockText(clip.FrameTime(int32_t(first))) + " to " + ClockText(clip.FrameTime(int32_t(end))) + ")";
  };
  for (std::size_t i = 0; i < w.ranges.size(); ++i) text += std::string(i ? ", " : " ") + frames(w.ranges[i].first, w.ranges[i].end);
  int64_t encoded = 0;
  for (const FrameRange& r : encodedOwn) encoded += r.end - r.first;
  text += "; " + std::to_string(untouched) + " other frames are the clip's own, ";
  if (!copying) return text + "encoded again";
  if (encoded == 0) return text + "copied as coded";
  text += std::to_string(untouched - encoded) + " copied as coded, " + std::to_string(encoded) +
          " encoded again with the ranges (their stretches of frames that depend on each other):";
  for (std::size_t i = 0; i < encodedOwn.size(); ++i)
    text += std::string(i ? ", " : " ") + frames(encodedOwn[i].first, encodedOwn[i].end);
  return text;
}

void PrintSummary(std::ostream& to, const RenderOptions& options, const OutputWriter& writer, const RunSummary& s) {
  char videoLength[32], took[32];
  const std::string tracksText = s.tracks > 1 ? std::to_string(s.tracks) + " sound tracks" : "sound";
  const std::string soundText = writer.hasSound() ? "with " + tracksText +
                                                       (writer.copiesSound() ? " copied as coded"
                                                        : s.ranges.empty()   ? ""
                                                                             : " encoded again")
                                : options.proxy   ? "silent (proxy)"
                                : s.tracks == 0   ? "without sound (the clip has none)"
                                                  : "without sound (" + writer.soundNote() + ")";
  char fpsText[32];
  std::snprintf(fpsText, sizeof fpsText, "%.1f", s.seconds > 0 ? double(s.frames) / s.seconds : 0.0);
  to << options.output.string() << ": " << s.frames << " frames " << s.width << "x" << s.height << " "
     << writer.videoCodecName() << ", " << FormatSeconds(videoLength, s.length) << " " << soundText << ", rendered in "
     << FormatSeconds(took, s.seconds) << " (" << fpsText << " fps)"
     << (s.passedThrough ? "; no picture chosen: frames passed through" : "") << "\n";
  if (!s.ranges.empty()) to << s.ranges << "\n";
  if (!options.look.empty()) to << "look: " << options.look << "\n";
}

// The frames in flight that fit the memory the process may use; the encoder is told of its
// share. Refuses a render whose shortest pipeline does not fit, before anything is written.
Pipeline FitPipeline(OutputOptions& output, const ClipSource& clip, bool proxy) {
  auto bytes = [](AVPixelFormat format, int w, int h) {
    const int n = format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, w, h, 1);
    return n > 0 ? int64_t(n) : int64_t(w) * h * 3 / 2;
  };
  // The frames the encoder takes are in the output's pixel format, which may hold more than the clip's.
  const EncoderChoice encoders = ChooseEncoders(output);
  const FrameBytes frames{bytes(output.sourcePixelFormat, clip.Width(), clip.Height()),
                          int64_t(output.width) * output.height * 4,
                          bytes(encoders.video ? encoders.pixels : output.sourcePixelFormat, output.width,
                                output.height)};
  const MemoryRoom room = ProcessRoom();
  KeepArenasFew(room);
  const PipelinePlan plan =
      PlanPipeline(frames, room, DefaultEncoderThreads(int(plat::UsableCpus())),
                   EncoderHoldsFor(encoders.video, output.preset, output.fastest || proxy));
  if (!plan.fits) throw std::runtime_error(MemoryRefusal(plan, room, output.width, output.height));
  output.encoderThreads = plan.pipeline.encoderThreads;
  output.encoderLookahead = plan.pipeline.lookahead;
  return plan.pipeline;
}

}  // namespace

bool Interrupted() { return gInterrupted != 0; }

std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return std::nullopt;
  if (w < 1 || h < 1 || w > kMaxCoord || h > kMaxCoord) return std::nullopt;
  return std::pair{w, h};
}

std::pair<int16_t, int16_t> FrameSize(const std::optional<std::pair<int, int>>& size, const ClipSource& clip,
                                      bool proxy) {
  const auto [w, h] =
      size.value_or(proxy ? ProxySize(clip.Width(), clip.Height()) : std::pair{clip.Width(), clip.Height()});
  if (w > kMaxCoord || h > kMaxCoord)
    throw std::runtime_error(clip.path().string() + ": frames of " + std::to_string(w) + "x" + std::to_string(h) +
                             " are too large for the effect; give a smaller --size");
  return {int16_t(w), int16_t(h)};
}

int RunRender(const RenderOptions& options, std::ostream& out) {
  // Before anything is written: Ctrl-C, SIGTERM, a closed terminal (SIGHUP) or SIGQUIT stop the
  // render cleanly, and further signals while it stops are taken the same way, so that nothing
  // breaks off the clean-up.
  gInterrupted = 0;
  const ScopedSignals<4> interruptGuard([](int) { gInterrupted = 1; }, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  ClipSource clip(options.clip);
  clip.SetConversionThreads(kRenderConversionThreads);
  if (const std::string mended = TimesReport(clip); !mended.empty())
    std::fprintf(stderr, "vorlent: %s\n", plat::Printable(mended, 1 << 16).c_str());
  const Window window = ResolveWindow(options, clip);
  const auto [width, height] = FrameSize(options.size, clip, options.proxy);

  // Where ranges leave frames as they were, those are copied as coded if an encoder of the
  // clip's codec matches its stream; else every frame is encoded, and the user told why.
  const std::optional<std::string> copyBlocker = CopyBlocker(options, window, clip, width, height);
  const bool tryCopy = copyBlocker && copyBlocker->empty();
  std::vector<std::string> runNotes;
  auto refuse = [&](const std::string& why) { runNotes.push_back("every frame encoded: " + why); };
  std::optional<ClipPackets> packets;
  if (tryCopy) {
    packets.emplace(clip, IntraOnly(clip.stream()->codecpar->codec_id));
    if (const std::string why = CopiesNone(*packets, clip, window); !why.empty()) {
      refuse(why);
      packets.reset();
    }
  } else if (copyBlocker) {
    refuse(*copyBlocker);
  }
  const FrameSpan span = SegmentSpan(options, clip, window, packets ? &*packets : nullptr);
  if (options.checkOnly) {
    for (const auto& [name, type] :
         {std::pair{options.codec, AVMEDIA_TYPE_VIDEO}, {options.audioCodec, AVMEDIA_TYPE_AUDIO}}) {
      const AVCodec* codec = name.empty() || name == "copy" ? nullptr : avcodec_find_encoder_by_name(name.c_str());
      if (!name.empty() && name != "copy" && (!codec || codec->type != type))
        throw UsageError((type == AVMEDIA_TYPE_VIDEO ? "--codec " : "--audio-codec ") + name + ": no " +
                         (type == AVMEDIA_TYPE_VIDEO ? "video" : "sound") +
                         " encoder of that name (see ffmpeg -encoders)");
    }
    // For a segment, the record it would have, "KEY\0VALUE\0" each: what farm keeps finished
    // segments by.
    if (options.segment) {
      const PluginModule plugin(options.bundle);
      HostSession session(clip);
      const SoundMixer mixer(clip, options, window.from, span, clip.FrameTime(window.from + span.first), false);
      for (const auto& [key, value] :
           SegmentRecordTags(options, plugin, session, clip, window, span, width, height, mixer.decoded()))
        out << key << '\0' << value << '\0';
    }
    return 0;
  }
  // Output frame k is clip frame window.from + span.first + k and keeps its own time: it shows
  // from outTime(k) to outTime(k + 1) on the output's clock.
  const int32_t first = window.from + span.first;
  const double firstTime = clip.FrameTime(first);
  auto outTime = [&](int64_t k) { return clip.FrameTime(first + int32_t(k)) - firstTime; };

  const PluginModule plugin(options.bundle);
  HostSession session(clip);
  // The effect mixes each frame's own sound at its full level, so that where frames are copied
  // the sound is copied too, as coded, unless the output cannot hold it so or --audio-codec says
  // otherwise; a segment's sound stays samples, joined and encoded once.
  RenderOptions withSound = options;
  if (tryCopy && !options.segment && options.audioCodec.empty() && SoundFits(options, clip))
    withSound.audioCodec = "copy";
  SoundMixer mixer(clip, withSound, window.from, span, firstTime, tryCopy);
  OutputOptions outputOptions =
      RunOutput(withSound, clip, window.from, span, width, height, firstTime, mixer.outputTracks());
  const Pipeline pipeline = FitPipeline(outputOptions, clip, options.proxy);
  if (options.segment)
    outputOptions.tags =
        SegmentRecordTags(options, plugin, session, clip, window, span, width, height, mixer.decoded());
  std::unique_ptr<OutputWriter> opened;
  std::optional<CopyPlan> plan;
  if (packets) {
    plan.emplace(*packets, window, first, window.from + span.end);
    outputOptions.copyFrom = clip.stream()->codecpar;
    outputOptions.copyParameterSetIds = packets->parameterSetIds();
    outputOptions.copyReorderDepth = packets->reorderDepth();
    // A piece after the first follows frames encoded anew where the whole run's frame before it is.
    outputOptions.copyJoinedAfter =
        span.first > 0 && !CopyPlan(*packets, window, window.from, window.from + window.frames).Copied(first - 1);
    const double frameLength = 1 / av_q2d(clip.frameRate());
    outputOptions.frameStart = [&outTime, frameLength](int64_t k) { return k < 0 ? double(k) * frameLength : outTime(k); };
    try {
      opened = std::make_unique<OutputWriter>(outputOptions);
    } catch (const CodedCopyRefused& e) {
      refuse(std::string(e.what()) + "; the clip's frames cannot be copied");
      outputOptions.copyFrom = nullptr;
    }
  }
  if (!opened) opened = std::make_unique<OutputWriter>(outputOptions);
  OutputWriter& writer = *opened;
  if (!writer.copiesCoded()) {
    packets.reset();
    plan.reset();
  }
  session.filterInfo = {{0.5f, 0.5f, 0.5f}, options.fadeIn, options.fadeOut};
  mixer.Start(session, writer.hasSound() && !writer.copiesSound());

  Progress progress(span.end - span.first, !options.quiet, [&writer] { return writer.framesEncoded(); });
  WriterThread output(writer, std::size_t(pipeline.writerDepth));
  int64_t done = 0, untouchedCount = 0;
  std::vector<FrameRange> encodedOwn;  // stretches of the clip's own frames encoded again
  bool passedThrough = true;  // every frame came back as the clip's
  auto write = [&](const plat::PixMap& frame, const HandedIn& handedIn) {
    return output.Write(frame, outTime(done), outTime(done + 1),
                        mixer.Take(firstTime + outTime(done), firstTime + outTime(done + 1)), handedIn);
  };
  UntouchedFrames untouched(clip, width, height);
  RunOutcome outcome;
  for (const Piece& piece : Pieces(window, span)) {
    if (!piece.run) {
      for (int32_t c = piece.first; c < piece.end && !outcome.stopped;) {
        if (plan && plan->Copied(c)) {
          // A stretch goes in whole, its packets in the file's order, each with the sound of
          // one frame in turn so that the sound stays in order.
          const ClipPackets::Stretch stretch = packets->StretchOf(c);
          std::vector<std::vector<FrameSound>> sound;
          for (int32_t f = stretch.first; f < stretch.end; ++f) {
            mixer.AddClipSound(f);
            sound.push_back(mixer.Take(firstTime + outTime(f - first), firstTime + outTime(f - first + 1)));
          }
          std::size_t next = 0;
          for (ClipPackets::Coded& coded : packets->Read(stretch)) {
            const int64_t k = coded.frame - first;
            output.WriteCoded(std::move(coded.packet), outTime(k), outTime(k + 1), std::move(sound[next++]));
          }
          const int32_t n = stretch.end - stretch.first;
          c += n;
          done += n;
          untouchedCount += n;
          outcome.stopped = Interrupted();
          continue;
        }
        if (plan) {
          if (encodedOwn.empty() || encodedOwn.back().end != c) encodedOwn.push_back({c, c});
          ++encodedOwn.back().end;
        }
        mixer.AddClipSound(c);
        ++untouchedCount;
        const double from = outTime(done), to = outTime(done + 1);
        std::vector<FrameSound> sound = mixer.Take(firstTime + from, firstTime + to);
        if (const AVFrame* decoded = clip.DecodedFrame(c); decoded && writer.TakesDecoded(*decoded)) {
          output.WriteDecoded(*decoded, from, to, std::move(sound));
        } else {
          // Read before its decoded picture is asked for: reading replaces it.
          const plat::PixMap& frame = untouched.Read(c);
          output.Write(frame, from, to, std::move(sound), untouched.handedIn());
        }
        outcome.stopped = Interrupted();
        ++c;
        ++done;
      }
      if (outcome.stopped) break;
      continue;
    }
    RunSettings settings;
    settings.startFrame = int32_t(piece.run->first);
    settings.frameCount = int32_t(piece.run->end - piece.run->first);
    settings.renderFrom = piece.first - settings.startFrame;
    settings.renderTo = piece.end - settings.startFrame;
    settings.width = width;
    settings.height = height;
    settings.proxy = options.proxy;
    // The next frame is decoded and converted while the effect draws this one.
    if (pipeline.readAhead) session.ReadAhead(piece.end);
    outcome = RenderRun(CallOf(plugin), session, settings, [&](const plat::PixMap& frame, int32_t) {
      // Rows the effect gave back as it got them keep the clip's decoded YUV.
      const plat::PixMap* lent = session.lastLent();
      const std::optional<bool> unchanged = write(frame, {lent, lent ? clip.ExactSourceOf(*lent) : nullptr});
      passedThrough =
          passedThrough && session.lastLent() && (unchanged ? *unchanged : SamePixels(frame, *session.lastLent()));
      ++done;
      return !Interrupted();
    });
    session.ReadAhead(0);  // nothing reads the clip behind the next piece or the counts below
    if (outcome.result != plat::kPluginOK) throw std::runtime_error(RunFailure(outcome, session));
    if (outcome.stopped) break;
  }
  if (outcome.stopped) {
    progress.Clear();
    std::fprintf(stderr, "vorlent: interrupted; %s not written\n", options.output.c_str());
    return kInterruptedStatus;
  }
  if (const std::string damage = DamageReport(clip, mixer.decoded()); !damage.empty()) {
    if (!options.tolerateDamage)
      throw std::runtime_error(damage + "; the output was not kept: give --tolerate-damage to keep it");
    std::fprintf(stderr, "vorlent: %s\n", plat::Printable(damage, 1 << 16).c_str());
  }
  output.Finish();
  progress.Clear();
  runNotes.insert(runNotes.end(), writer.notes().begin(), writer.notes().end());
  for (const std::string& note : runNotes)
    std::fprintf(stderr, "vorlent: %s\n", plat::Printable(options.output.string() + ": " + note, 1 << 16).c_str());
  // The summary keeps out of a video written to standard output.
  if (!options.quiet)
    PrintSummary(PipeDescriptor(options.output.string()) ? std::cerr : out, options, writer,
                 {done, width, height, outTime(done), progress.Seconds(), outputOptions.sound.size(), passedThrough,
                  RangesText(window, clip, untouchedCount, writer.copiesCoded(), encodedOwn)});
  return 0;
}

}  // namespace vorlent
