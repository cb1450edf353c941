#include "app/commands/RenderCommand.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "app/commands/UsageError.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/RenderRun.h"
#include "app/hosting/Results.h"
#include "app/media/ClipAudio.h"
#include "app/media/ClipDemuxer.h"
#include "app/media/ClipSource.h"
#include "app/media/DisplayShape.h"
#include "app/output/OutputFiles.h"
#include "app/output/OutputWriter.h"
#include "app/output/Progress.h"
#include "app/output/WriterThread.h"

namespace vorlent {
namespace {

constexpr int kMaxCoord = 32767;
constexpr int kUnityLevel = 256;
constexpr int kInterruptedStatus = 130;
constexpr int kProxyFromLines = 720;

// Set by the signal handler, which may run on any of the process's threads.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Stops a render cleanly on Ctrl-C, SIGTERM, a closed terminal (SIGHUP) or SIGQUIT. Further
// signals while it stops are taken the same way, so that nothing breaks off the clean-up.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { gInterrupted = 1; };
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~InterruptGuard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, kSignals.size()> old_{};
};

std::string Failure(const RunOutcome& outcome, const HostSession& session) {
  std::string text = EffectFailure(outcome.result, outcome.failedStep);
  if (!session.lastError().empty()) text += ": " + session.lastError();
  return text;
}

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

std::pair<int16_t, int16_t> FrameSize(const std::optional<std::pair<int, int>>& size, const ClipSource& clip,
                                      bool proxy) {
  const auto [w, h] =
      size.value_or(proxy ? ProxySize(clip.Width(), clip.Height()) : std::pair{clip.Width(), clip.Height()});
  if (w > kMaxCoord || h > kMaxCoord)
    throw std::runtime_error(clip.path().string() + ": frames of " + std::to_string(w) + "x" + std::to_string(h) +
                             " are too large for the effect; give a smaller --size");
  return {int16_t(w), int16_t(h)};
}

// The run's frame count, once --from and --frames are known to lie inside the clip.
int32_t CheckedRange(const RenderOptions& options, const ClipSource& clip) {
  const int64_t count = clip.FrameCount();
  const std::string has =
      clip.path().string() + " has " + std::to_string(count) + " frames (0 to " + std::to_string(count - 1) + ")";
  if (options.from >= count) throw UsageError("--from " + std::to_string(options.from) + " is past its end: " + has);
  const int64_t frames = options.frames.value_or(int32_t(count - options.from));
  if (options.from + frames > count)
    throw UsageError("--from " + std::to_string(options.from) + " --frames " + std::to_string(frames) +
                     " reaches past its end: " + has + ", so at most " + std::to_string(count - options.from) +
                     " from frame " + std::to_string(options.from));
  return int32_t(frames);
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
  if (r.dropped > 0)
    parts.push_back(std::to_string(r.dropped) + (r.dropped == 1 ? " frame" : " frames") +
                    " shown before the frame decoded ahead of it dropped");
  if (r.moved > 0)
    parts.push_back(std::to_string(r.moved) + (r.moved == 1 ? " frame" : " frames") +
                    " moved just after the frame before");
  if (r.jumpAfter >= 0) {
    char gap[32];
    std::snprintf(gap, sizeof gap, "%.2f s", r.jumpSeconds);
    parts.push_back(std::string("a jump of ") + gap + " forward after frame " + std::to_string(r.jumpAfter) +
                    " kept as a gap");
  }
  if (parts.empty()) return {};
  std::string text = clip.path().string() + ": its frame times are broken; as FFmpeg does: ";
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

constexpr const char* kSegmentFormat = "matroska";
constexpr const char* kSegmentSound = "pcm_f32le";  // the mix's own float samples

// The frames this run renders: the whole effect, or the piece --segment names.
FrameSpan SegmentSpan(const RenderOptions& options, const ClipSource& clip, int32_t frameCount) {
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
  return SpanOf(s, frameCount);
}

// What must be equal in every piece of one run for the pieces to join.
std::string RenderSettings(const RenderOptions& o, int width, int height) {
  std::string text = "from " + std::to_string(o.from) + ", fades " + std::to_string(o.fadeIn) + "/" +
                     std::to_string(o.fadeOut) + ", size " + std::to_string(width) + "x" + std::to_string(height) +
                     ", codec " + (o.codec.empty() ? "default" : o.codec);
  if (o.crf) text += ", crf " + std::to_string(*o.crf);
  if (!o.preset.empty()) text += ", preset " + o.preset;
  if (!o.pixelFormat.empty()) text += ", pix-fmt " + o.pixelFormat;
  if (o.proxy) text += ", proxy";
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

}  // namespace

bool Interrupted() { return gInterrupted != 0; }

std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return std::nullopt;
  if (w < 1 || h < 1 || w > kMaxCoord || h > kMaxCoord) return std::nullopt;
  return std::pair{w, h};
}

int RunRender(const RenderOptions& options, std::ostream& out) {
  const InterruptGuard interruptGuard;  // before anything is written
  ClipSource clip(options.clip);
  const std::string clipName = options.clip.string();
  if (const std::string mended = TimesReport(clip); !mended.empty())
    std::fprintf(stderr, "vorlent: %s\n", mended.c_str());
  const int32_t frameCount = CheckedRange(options, clip);
  const auto [width, height] = FrameSize(options.size, clip, options.proxy);

  const FrameSpan span = SegmentSpan(options, clip, frameCount);
  if (options.checkOnly) {
    for (const auto& [name, type] : {std::pair{options.codec, AVMEDIA_TYPE_VIDEO}, {options.audioCodec, AVMEDIA_TYPE_AUDIO}}) {
      const AVCodec* codec = name.empty() || name == "copy" ? nullptr : avcodec_find_encoder_by_name(name.c_str());
      if (!name.empty() && name != "copy" && (!codec || codec->type != type))
        throw UsageError((type == AVMEDIA_TYPE_VIDEO ? "--codec " : "--audio-codec ") + name + ": no " +
                         (type == AVMEDIA_TYPE_VIDEO ? "video" : "sound") + " encoder of that name (see ffmpeg -encoders)");
    }
    return 0;
  }
  // Effect frame k shows from effectTime(k) to effectTime(k + 1): each frame keeps its own
  // time. Output frame k is effect frame span.first + k.
  auto effectTime = [&](int64_t k) { return clip.FrameTime(options.from + int32_t(k)) - clip.FrameTime(options.from); };
  const double firstTime = clip.FrameTime(options.from + span.first);
  auto outTime = [&](int64_t k) { return clip.FrameTime(options.from + span.first + int32_t(k)) - firstTime; };

  const PluginModule plugin(options.bundle);
  HostSession session(clip);

  // Every sound track, decoded for the effect's mix or copied as it is.
  const bool copySound = options.audioCodec == "copy";
  ClipDemuxer& demuxer = clip.demuxer();
  std::vector<std::unique_ptr<ClipAudio>> tracks;
  std::vector<std::unique_ptr<TrackPackets>> copies;
  OutputOptions outputOptions;
  for (unsigned i = 0; i < demuxer.format()->nb_streams && !options.proxy; ++i) {
    if (demuxer.stream(int(i))->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    SoundTrack track;
    if (copySound) {
      copies.push_back(std::make_unique<TrackPackets>(demuxer, int(i), clip.StartTime()));
      track.source = copies.back()->stream();
    } else {
      if (span.first > 0) {
        // A piece after the first: its sound decoded on from where the whole run's starts.
        tracks.push_back(std::make_unique<ClipAudio>(options.clip, int(i), clip.StartTime()));
        const int rate = tracks.back()->sampleRate();
        tracks.back()->DecodeThrough(std::llround(clip.FrameTime(options.from) * rate), std::llround(firstTime * rate));
      } else {
        tracks.push_back(std::make_unique<ClipAudio>(demuxer, int(i), clip.StartTime()));
      }
      track.sampleRate = tracks.back()->sampleRate();
      track.layout = tracks.back()->layout();
      track.source = tracks.back()->stream();
    }
    outputOptions.sound.push_back(track);
  }
  outputOptions.path = options.output;
  outputOptions.format = options.format;
  if (options.segment) {
    // Sound is joined as samples and encoded once: encoded pieces would not join without gaps.
    outputOptions.format = kSegmentFormat;
    outputOptions.audioCodec = kSegmentSound;
    // The effect saves its settings file when first called: the digest is then of what it renders with.
    plat::HYProcs procs = MakeHostProcs();
    plat::HYPluginParams params = MakeParams(&procs, &session);
    if (const auto r = plugin.Call(plat::kPlugGetInfo, params); r != plat::kPluginOK)
      throw std::runtime_error(EffectFailure(r, "the information request"));
    SegmentRecord record{*options.segment,
                         span,
                         frameCount,
                         clip.frameRate(),
                         ClipIdentity(options.clip),
                         RenderSettings(options, width, height),
                         PicturesIdentity(),
                         options.audioCodec,
                         {},
                         {},
                         clip.StartTime() + firstTime,
                         clip.StartTime() + clip.FrameTime(options.from)};
    for (const auto& track : tracks) {
      record.layouts.push_back(av::LayoutName(track->layout()));
      const int rate = track->sampleRate();
      record.soundSamples.push_back(std::llround(effectTime(span.end) * rate) - std::llround(effectTime(span.first) * rate));
    }
    outputOptions.tags = SegmentTags(record);
  }
  outputOptions.overwrite = options.overwrite;
  outputOptions.input = options.clip;
  outputOptions.expectedFrames = span.end - span.first;
  outputOptions.width = width;
  outputOptions.height = height;
  outputOptions.frameRate = clip.frameRate();
  outputOptions.constantRate = clip.constantRate();
  outputOptions.timeBase = clip.stream()->time_base;
  outputOptions.codec = options.codec;
  outputOptions.crf = options.crf;
  outputOptions.preset = options.preset;
  outputOptions.pixelFormat = options.pixelFormat;
  outputOptions.sourcePixelFormat = AVPixelFormat(clip.stream()->codecpar->format);
  outputOptions.colour = clip.colour();
  outputOptions.fastest = options.proxy;
  outputOptions.sampleAspect = SampleAspect(clip, width, height);
  outputOptions.sourceVideo = clip.stream();
  if (!options.segment) outputOptions.audioCodec = options.audioCodec;
  outputOptions.source = demuxer.format();
  outputOptions.sourceStart = clip.StartTime() + firstTime;
  outputOptions.sourceEnd = clip.StartTime() + clip.FrameTime(options.from + span.end);
  outputOptions.subtitles = &clip.subtitlePackets();
  OutputWriter writer(outputOptions);
  session.filterInfo = {{0.5f, 0.5f, 0.5f}, options.fadeIn, options.fadeOut};
  // Output frame k carries the sound of the clip frame fetched for it, cut to the length of
  // its own slot on the output's clock so that sound and picture stay together.
  const bool mixing = writer.hasSound() && !copySound;
  int64_t done = 0;
  // Slots are cut on the effect's clock, so that the pieces of a run join into its own sound.
  auto slot = [&](std::size_t t, int64_t k) {
    return std::llround(effectTime(span.first + k) * tracks[t]->sampleRate());
  };
  auto slotLength = [&](std::size_t t) { return int(slot(t, done + 1) - slot(t, done)); };
  std::vector<FrameSound> sound;
  auto clearMix = [&] {
    sound.clear();
    sound.resize(tracks.size() + copies.size());
    for (std::size_t t = 0; t < tracks.size() && mixing; ++t) {
      sound[t].count = slotLength(t);
      sound[t].planes.assign(std::size_t(tracks[t]->channels()), std::vector<float>(std::size_t(sound[t].count), 0.0f));
    }
  };
  clearMix();
  std::vector<std::vector<float>> piece;
  if (mixing)
    session.mixAudio = [&](int32_t frame, int32_t level) {
      for (std::size_t t = 0; t < tracks.size(); ++t) {
        tracks[t]->Read(std::llround(clip.FrameTime(frame) * tracks[t]->sampleRate()), sound[t].count,
                        float(level) / kUnityLevel, piece);
        for (std::size_t c = 0; c < piece.size(); ++c)
          for (std::size_t i = 0; i < piece[c].size(); ++i) sound[t].planes[c][i] += piece[c][i];
      }
      return plat::HYPluginResult(plat::kPluginOK);
    };

  Progress progress(span.end - span.first, !options.quiet, [&writer] { return writer.framesEncoded(); });
  RunSettings settings;
  settings.startFrame = options.from;
  settings.frameCount = frameCount;
  settings.renderFrom = span.first;
  settings.renderTo = span.end;
  settings.width = width;
  settings.height = height;
  settings.proxy = options.proxy;
  WriterThread output(writer);
  bool passedThrough = true;  // every frame came back as the clip's
  const RunOutcome outcome = RenderRun(CallOf(plugin), session, settings, [&](const plat::PixMap& frame, int32_t) {
    for (std::size_t t = 0; t < copies.size(); ++t)
      copies[t]->Take(firstTime + outTime(done), firstTime + outTime(done + 1), sound[t].packets);
    // Rows the effect gave back as it got them keep the clip's decoded YUV.
    const HandedIn handedIn{session.lastLent(), clip.exactSource()};
    const std::optional<bool> unchanged = output.Write(frame, outTime(done), outTime(done + 1), std::move(sound), handedIn);
    passedThrough = passedThrough && session.lastLent() &&
                    (unchanged ? *unchanged : SamePixels(frame, *session.lastLent()));
    ++done;
    clearMix();
    return !Interrupted();
  });
  if (outcome.result != plat::kPluginOK) throw std::runtime_error(Failure(outcome, session));
  if (outcome.stopped) {
    progress.Clear();
    std::fprintf(stderr, "vorlent: interrupted; %s not written\n", options.output.c_str());
    return kInterruptedStatus;
  }
  if (const std::string damage = DamageReport(clip, tracks); !damage.empty()) {
    if (!options.tolerateDamage)
      throw std::runtime_error(damage + "; the output was not kept: give --tolerate-damage to keep it");
    std::fprintf(stderr, "vorlent: %s\n", damage.c_str());
  }
  output.Finish();
  progress.Clear();
  for (const std::string& note : writer.notes())
    std::fprintf(stderr, "vorlent: %s: %s\n", options.output.c_str(), note.c_str());
  const double seconds = progress.Seconds();
  // The summary keeps out of a video written to standard output.
  std::ostream& summary = PipeDescriptor(options.output.string()) ? std::cerr : out;
  if (!options.quiet) {
    char videoLength[32], took[32];
    const std::string tracksText =
        outputOptions.sound.size() > 1 ? std::to_string(outputOptions.sound.size()) + " sound tracks" : "sound";
    const std::string soundText = writer.hasSound()             ? "with " + tracksText
                                  : options.proxy               ? "silent (proxy)"
                                  : outputOptions.sound.empty() ? "without sound (the clip has none)"
                                                                : "without sound (" + writer.soundNote() + ")";
    char fpsText[32];
    std::snprintf(fpsText, sizeof fpsText, "%.1f", seconds > 0 ? double(done) / seconds : 0.0);
    summary << options.output.string() << ": " << done << " frames " << width << "x" << height << " "
            << writer.videoCodecName() << ", " << FormatSeconds(videoLength, outTime(done)) << " " << soundText
            << ", rendered in " << FormatSeconds(took, seconds) << " (" << fpsText << " fps)"
            << (passedThrough ? "; no picture chosen: frames passed through" : "") << "\n";
    if (!options.look.empty()) summary << "look: " << options.look << "\n";
  }
  return 0;
}

int RunPlaceholder(const PlaceholderOptions& options, std::ostream& out) {
  ClipSource clip(options.clip);
  if (options.frame >= clip.FrameCount())
    throw UsageError("--frame " + std::to_string(options.frame) + " is past its end: " + options.clip.string() +
                     " has " + std::to_string(clip.FrameCount()) + " frames (0 to " +
                     std::to_string(clip.FrameCount() - 1) + ")");
  const auto [width, height] = FrameSize(std::nullopt, clip, false);
  OutputOptions outputOptions;
  outputOptions.path = options.output;
  outputOptions.overwrite = options.overwrite;
  outputOptions.input = options.clip;
  outputOptions.width = SquareWidth(clip.sampleAspect(), width);
  outputOptions.height = height;
  outputOptions.still = true;
  OutputWriter writer(outputOptions);
  const PluginModule plugin(options.bundle);

  HostSession session(clip);
  plat::HYProcs procs = MakeHostProcs();
  plat::HYPluginParams params = MakeParams(&procs, &session);
  params.getInfo2.selectedFrames = clip.FrameCount();
  if (const auto r = plugin.Call(plat::kPlugGetInfo, params); r != plat::kPluginOK)
    throw std::runtime_error(EffectFailure(r, "the information request"));
  const plat::Rect frameRect{0, 0, height, width};
  plat::GWorldPtr raw = nullptr;
  if (plat::NewGWorld(&raw, 32, &frameRect, nullptr, nullptr, 0) != plat::noErr)
    throw std::runtime_error("no memory for a placeholder frame");
  const std::unique_ptr<plat::GrafPort, void (*)(plat::GWorldPtr)> frame(raw, &plat::DisposeGWorld);
  params.frame = frame.get();
  params.frameRect = frameRect;
  params.frameCount = clip.FrameCount();
  params.getInfo.bestThumbOffset = options.frame;
  if (const auto r = plugin.Call(plat::kPlugFilePlaceHolder, params); r != plat::kPluginOK) {
    RunOutcome outcome{r, "the placeholder request"};
    throw std::runtime_error(Failure(outcome, session));
  }
  // The picture shows the frame as players display it.
  const DisplayedFrame shown(frame->pixMap, clip.sampleAspect());
  writer.WriteVideo(shown.pixMap(), 0, 0);
  writer.Finish();
  if (!options.quiet)
    (PipeDescriptor(options.output.string()) ? std::cerr : out)
        << options.output.string() << ": placeholder from frame " << options.frame << ", " << outputOptions.width << "x"
        << outputOptions.height << "\n";
  return 0;
}

}  // namespace vorlent
