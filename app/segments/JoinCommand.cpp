#include "app/segments/JoinCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "app/av/Av.h"
#include "app/media/ClipAudio.h"
#include "app/media/ClipDemuxer.h"
#include "app/output/ContentDigest.h"
#include "app/output/EncoderChoice.h"
#include "app/output/OutputWriter.h"
#include "app/output/Progress.h"
#include "app/segments/Segments.h"
#include "platform/text/Printable.h"

namespace vorlent {
namespace {

constexpr std::size_t kMessageBytes = 4096;

// A segment is read at random (its header, then its packets): pipes and devices are refused before they are opened.
void CheckSegmentFile(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes the test below.
  if (stat(path.c_str(), &st) != 0)
    throw std::runtime_error(plat::Printable(path.string(), kMessageBytes) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(plat::Printable(path.string(), kMessageBytes) +
                             ": is not a regular file (a pipe, a device or a folder); a segment is a file");
}

// One segment's file, opened, with what it says about itself.
struct SegmentFile {
  std::filesystem::path path;
  // RunJoin replaces this with a fresh input between the two readings. The stream indices below
  // stay in use, as the same file is opened again, but pointers to streams of the old input do not
  // survive.
  av::Input input;
  SegmentRecord record;
  int video = -1;
  std::vector<int> sound;  // its sound streams, in order

  // What it says comes from its tags, which anyone may have written: printed harmless.
  [[noreturn]] void Fault(const std::string& why) const {
    throw std::runtime_error(plat::Printable(path.string() + ": " + why, kMessageBytes));
  }
  AVStream* stream(int index) const { return input->streams[index]; }
};

av::Input OpenInput(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input frees the context itself, so there is nothing to release before
  // the throw.
  if (const int r = avformat_open_input(&raw, av::FFmpegName(path.string()).c_str(), nullptr, nullptr); r < 0)
    throw std::runtime_error(plat::Printable(path.string(), kMessageBytes) + ": cannot read: " + av::ErrorText(r));
  av::Input input(raw);
  // Reads ahead to fill in codec parameters that the header alone may not give; CheckSet compares
  // them later.
  if (const int r = avformat_find_stream_info(raw, nullptr); r < 0)
    throw std::runtime_error(plat::Printable(path.string(), kMessageBytes) + ": cannot read: " + av::ErrorText(r));
  return input;
}

SegmentFile OpenSegment(const std::filesystem::path& path) {
  SegmentFile s{path, OpenInput(path), {}, -1, {}};
  const auto record = ReadSegmentTags(s.input->metadata);
  if (!record) s.Fault("not a segment of a render (vorlent render --segment K/N writes them)");
  s.record = *record;
  if (s.record.content.empty()) s.Fault("records no digest of its content; render it again with this vorlent");
  for (unsigned i = 0; i < s.input->nb_streams; ++i) {
    const AVMediaType type = s.input->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && s.video < 0) s.video = int(i);
    if (type == AVMEDIA_TYPE_AUDIO) {
      if (s.input->streams[i]->codecpar->codec_id != AV_CODEC_ID_PCM_F32LE)
        s.Fault("its sound is not the samples a segment holds");
      s.sound.push_back(int(i));
    }
  }
  if (s.video < 0) s.Fault("has no video");
  return s;
}

std::string Name(const Segment& s) { return std::to_string(s.index) + "/" + std::to_string(s.count); }

bool SameBytes(const uint8_t* a, int aSize, const uint8_t* b, int bSize) {
  // The size test comes first so that memcmp is not handed the null pointer of a stream without
  // extradata.
  return aSize == bSize && (aSize == 0 || std::memcmp(a, b, std::size_t(aSize)) == 0);
}

// Packets of this video join into one stream only when their codec's set-up is the same.
bool SameVideo(const AVCodecParameters& a, const AVCodecParameters& b) {
  // The output is set up from the first segment's parameters alone. For codecs that keep their
  // decoder headers in extradata, packets made with other headers would not decode, hence the byte
  // comparison at the end.
  return a.codec_id == b.codec_id && a.format == b.format && a.width == b.width && a.height == b.height &&
         a.profile == b.profile && a.level == b.level && a.field_order == b.field_order &&
         a.color_range == b.color_range && a.color_space == b.color_space && a.color_primaries == b.color_primaries &&
         a.color_trc == b.color_trc && av_cmp_q(a.sample_aspect_ratio, b.sample_aspect_ratio) == 0 &&
         SameBytes(a.extradata, a.extradata_size, b.extradata, b.extradata_size);
}

bool SameSound(const AVCodecParameters& a, const AVCodecParameters& b) {
  // The sample format needs no comparison, because OpenSegment has already insisted on one codec
  // for all sound.
  return a.sample_rate == b.sample_rate && av_channel_layout_compare(&a.ch_layout, &b.ch_layout) == 0;
}

// The N segments of one run, in order; a clear error naming the segment that does not fit.
void CheckSet(std::vector<SegmentFile>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const SegmentFile& a, const SegmentFile& b) {
    return a.record.segment.index < b.record.segment.index;
  });
  const SegmentFile& first = segments.front();
  const SegmentRecord& r0 = first.record;
  const int32_t count = r0.segment.count;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SegmentFile& s = segments[i];
    const SegmentRecord& r = s.record;
    const std::string of = " than " + first.path.string();
    if (r.segment.count != count)
      s.Fault("is segment " + Name(r.segment) + " of a run in " + std::to_string(r.segment.count) + " pieces, " +
              first.path.string() + " one of " + std::to_string(count));
    if (const std::string why = Difference(r, r0, "segment " + Name(r0.segment) + " (" + first.path.string() + ")");
        !why.empty())
      s.Fault("segment " + Name(r.segment) + " " + why);
    if (i > 0 && r.segment.index == segments[i - 1].record.segment.index)
      s.Fault("is segment " + Name(r.segment) + ", as " + segments[i - 1].path.string() + " is");
    if (r.segment.index != int32_t(i))
      throw std::runtime_error("segment " + Name(Segment{int32_t(i), count}) + " is missing; give all " +
                               std::to_string(count) + " segments of the run");
    // Where the segments are cut depends on the clip's key frames: each starts where the one
    // before it ended.
    const int32_t from = i == 0 ? 0 : segments[i - 1].record.span.end;
    const bool last = r.segment.index == count - 1;
    if (r.span.first != from || r.span.end <= r.span.first || (last && r.span.end != r.effectFrames))
      s.Fault("holds frames " + std::to_string(r.span.first) + " to " + std::to_string(r.span.end - 1) +
              ", not the segment's: it should start at frame " + std::to_string(from) +
              (last ? " and end at frame " + std::to_string(r.effectFrames - 1) : std::string()));
    if (!SameVideo(*s.stream(s.video)->codecpar, *first.stream(first.video)->codecpar))
      s.Fault("its video was encoded with other codec parameters" + of);
    if (s.sound.size() != first.sound.size())
      s.Fault("has " + std::to_string(s.sound.size()) + " sound tracks, other" + of);
    for (std::size_t t = 0; t < s.sound.size(); ++t)
      if (!SameSound(*s.stream(s.sound[t])->codecpar, *first.stream(first.sound[t])->codecpar))
        s.Fault("sound track " + std::to_string(t + 1) + " has another rate or channels" + of);
  }
  if (int32_t(segments.size()) != count)
    throw std::runtime_error("segment " + Name(Segment{int32_t(segments.size()), count}) + " is missing; give all " +
                             std::to_string(count) + " segments of the run");
}

// A subtitle packet of a segment timed from the start of the whole run, as a one-piece render
// times it: the times the clip gave it, less where the run starts.
av::Packet Retimed(const SegmentFile& s, const AVPacket& in) {
  av::Packet p = av::NewPacket();
  // The new packet holds its own reference to the data, so it outlives the unref that the reading
  // loop does after each packet.
  if (av_packet_ref(p.get(), &in) < 0) throw std::bad_alloc();
  const AVRational tb = s.stream(in.stream_index)->time_base;
  // Each start is rounded to ticks by itself and then subtracted. In a time base of 1/1000, a
  // start of 10.0006 s and a run start of 4.0004 s give 10001 - 4000 = 6001, where rounding the
  // difference would give 6000.
  const int64_t shift = std::llround(s.record.start / av_q2d(tb)) - std::llround(s.record.runStart / av_q2d(tb));
  if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
  if (p->dts != AV_NOPTS_VALUE) p->dts += shift;
  // The byte position belonged to the segment's file; -1 marks it as unknown.
  p->pos = -1;
  return p;
}

// The chapters of all segments as the whole run's: each segment holds the part of a chapter
// that lies in it, timed from its own start, and says which of the clip's chapters it is (a
// muxer may have renumbered their ids, and not in every segment alike).
void JoinChapters(std::vector<SegmentFile>& segments) {
  struct Span {
    double start, end;
    int64_t id;
    const AVChapter* chapter;
  };
  std::map<int64_t, Span> chapters;  // by the clip's index
  for (const SegmentFile& s : segments)
    for (unsigned i = 0; i < s.input->nb_chapters; ++i) {
      const AVChapter* c = s.input->chapters[i];
      const AVDictionaryEntry* tag = av_dict_get(c->metadata, kChapterTag, nullptr, 0);
      long long index = -1, id = 0;
      char tail = 0;
      if (!tag || std::sscanf(tag->value, "%lld %lld%c", &index, &id, &tail) != 2 || index < 0)
        s.Fault("chapter " + std::to_string(i + 1) + " does not record which of the clip's chapters it is");
      const double offset = s.record.start - s.record.runStart, tb = av_q2d(c->time_base);
      const Span span{offset + double(c->start) * tb, offset + double(c->end) * tb, id, c};
      const auto [at, added] = chapters.emplace(index, span);
      if (!added) {
        at->second.start = std::min(at->second.start, span.start);
        at->second.end = std::max(at->second.end, span.end);
      }
    }
  AVFormatContext* first = segments.front().input.get();
  std::vector<AVChapter*> joined;
  for (const auto& [index, span] : chapters) {
    auto* c = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!c) throw std::bad_alloc();
    c->id = span.id;
    c->time_base = AVRational{1, 1000000};
    c->start = std::llround(span.start * 1e6);
    c->end = std::llround(span.end * 1e6);
    av_dict_copy(&c->metadata, span.chapter->metadata, 0);
    av_dict_set(&c->metadata, kChapterTag, nullptr, 0);
    joined.push_back(c);
  }
  for (unsigned i = 0; i < first->nb_chapters; ++i) {
    av_dict_free(&first->chapters[i]->metadata);
    av_freep(&first->chapters[i]);
  }
  av_freep(&first->chapters);
  first->nb_chapters = 0;
  for (AVChapter* c : joined)
    if (av_dynarray_add_nofree(&first->chapters, reinterpret_cast<int*>(&first->nb_chapters), c) < 0) {
      av_dict_free(&c->metadata);
      av_free(c);
      throw std::bad_alloc();
    }
}

// Each subtitle stream of a segment as the same stream of the first segment (each carries the
// clip's subtitle streams in order), by stream index; -1 for its other streams.
std::vector<int> SubtitleStreams(const SegmentFile& s, const SegmentFile& first) {
  std::vector<int> theirs, map(s.input->nb_streams, -1);
  for (unsigned i = 0; i < first.input->nb_streams; ++i)
    if (first.stream(int(i))->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) theirs.push_back(int(i));
  std::size_t nth = 0;
  for (unsigned i = 0; i < s.input->nb_streams; ++i) {
    if (s.stream(int(i))->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    if (nth >= theirs.size() || s.stream(int(i))->codecpar->codec_id != first.stream(theirs[nth])->codecpar->codec_id)
      s.Fault("has other subtitle streams than " + first.path.string());
    map[i] = theirs[nth++];
  }
  if (nth != theirs.size()) s.Fault("has other subtitle streams than " + first.path.string());
  return map;
}

// How many frames the decoder must see before the earliest one it shows, as the segments'
// codec declares it; a segment that needs more says so as it is copied.
int64_t DeclaredDelay(const std::vector<SegmentFile>& segments) {
  int64_t delay = 0;
  for (const SegmentFile& s : segments) delay = std::max<int64_t>(delay, s.stream(s.video)->codecpar->video_delay);
  return delay;
}

// Frees the layout when it goes out of scope. A layout may own a heap-allocated channel map, so
// copying is forbidden to keep two owners from freeing it.
struct ChannelLayout {
  AVChannelLayout layout{};
  ChannelLayout() = default;
  ChannelLayout(const ChannelLayout&) = delete;
  ChannelLayout& operator=(const ChannelLayout&) = delete;
  ~ChannelLayout() { av_channel_layout_uninit(&layout); }
};

// How many samples a packet of interleaved floats holds.
int SampleCount(const AVPacket& p, int channels) { return p.size / int(sizeof(float)) / channels; }

// Interleaved float samples of a packet into planes.
void Deinterleave(const AVPacket& p, int channels, std::vector<std::vector<float>>& planes, int& count) {
  count = SampleCount(p, channels);
  planes.assign(std::size_t(channels), std::vector<float>(std::size_t(count)));
  const auto* bytes = p.data;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c, bytes += sizeof(float))
      std::memcpy(&planes[std::size_t(c)][std::size_t(i)], bytes, sizeof(float));
}

// Work done in order on a thread of its own while the video packets are copied (the sound's
// encoding, the segments' digests), a few items at most waiting, so that it keeps up with the
// copying; a failure of the work comes out of the next call.
template <typename Item>
class InOrder {
 public:
  explicit InOrder(std::function<void(Item&)> work) : work_(std::move(work)), thread_([this] { Run(); }) {}
  ~InOrder() { Stop(); }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // Waits while the queue is full.
  void Push(Item item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kDepth || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(item));
    changed_.notify_all();
  }
  // Until everything pushed is done.
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kDepth = 32;
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (stopping_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      changed_.notify_all();
      lock.unlock();
      std::exception_ptr failure;
      try {
        work_(item);
      } catch (...) {
        failure = std::current_exception();
      }
      item = Item();
      lock.lock();
      busy_ = false;
      if (failure) failure_ = failure;
      changed_.notify_all();
      if (failure) return;
    }
  }
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::function<void(Item&)> work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool busy_ = false, stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// A sound packet of a segment for the encoder: interleaved float samples of one track.
struct Samples {
  std::size_t track = 0;
  int channels = 0;
  av::Packet packet;
};

// The clip's own sound packets, copied into the joined output as a one-piece render that copies
// the clip's frames copies them: those of the run's time, taken as the video reaches them so
// that both interleave.
class ClipSound {
 public:
  // Throws where the clip is gone or changed since the segments were rendered.
  explicit ClipSound(const SegmentRecord& run) : demuxer_(Checked(run.clip)), runStart_(run.runStart) {
    for (unsigned i = 0; i < demuxer_.format()->nb_streams; ++i)
      if (demuxer_.stream(int(i))->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        tracks_.push_back(std::make_unique<TrackPackets>(demuxer_, int(i), run.runStart));
  }
  bool FitsIn(const AVOutputFormat* format) const { return HoldsEverySound(format, *demuxer_.format()); }
  std::size_t size() const { return tracks_.size(); }
  SoundTrack Track(std::size_t t) const {
    SoundTrack track;
    track.source = tracks_[t]->stream();
    track.sampleRate = track.source->codecpar->sample_rate;
    track.layout = track.source->codecpar->ch_layout;
    return track;
  }
  // Every packet that starts before `until`, in seconds from the run's start, timed from there.
  void Through(double until, OutputWriter& writer) {
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
      packets_.clear();
      tracks_[t]->Take(taken_, until, packets_);
      const AVRational tb = tracks_[t]->stream()->time_base;
      const int64_t shift = std::llround(runStart_ / av_q2d(tb));
      for (av::Packet& p : packets_) {
        if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
        writer.WriteAudioPacket(t, p.get());
      }
    }
    taken_ = std::max(taken_, until);
  }

 private:
  static std::filesystem::path Checked(const std::string& identity) {
    const std::filesystem::path clip = ClipPath(identity);
    if (ClipIdentity(clip) != identity)
      throw std::runtime_error(plat::Printable(clip.string(), kMessageBytes) +
                               ": the clip is gone or changed since the segments were rendered, and the joined "
                               "sound is copied from it; render the segments again");
    return clip;
  }

  ClipDemuxer demuxer_;
  std::vector<std::unique_ptr<TrackPackets>> tracks_;
  std::vector<av::Packet> packets_;
  double runStart_, taken_ = 0;
};

// Copies one segment into the output in one reading: its video packets timed from their place
// in the whole run (never from the container's), its samples to the sound encoder, its
// subtitles; and checks it as it goes, so that what the output holds is what was rendered. The
// frame numbers come from the presentation times, the container's rounding undone by the frame
// rate. A packet that would be decoded after it is shown asks for a longer delay: nullopt then,
// and the join starts again with `needed`.
bool CopySegment(SegmentFile& s, const SegmentFile& first, int64_t delay, OutputWriter& writer,
                 InOrder<Samples>& sound, InOrder<av::Packet>& digest, ContentDigest& content, ClipSound* clipSound,
                 int64_t& needed) {
  const std::vector<int> subtitles = SubtitleStreams(s, first);
  const AVRational tb = s.stream(s.video)->time_base;
  const int64_t start = s.record.span.first, want = s.record.span.end - s.record.span.first;
  std::vector<int64_t> numbers;
  std::vector<int64_t> samples(s.sound.size(), 0);
  int64_t origin = 0;
  content = ContentDigest();
  av::Packet p = av::NewPacket();
  int r = 0;
  while ((r = av_read_frame(s.input.get(), p.get())) >= 0) {
    const int index = p->stream_index;
    const AVMediaType type = s.stream(index)->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
      av::Packet digested = av::NewPacket();
      if (av_packet_ref(digested.get(), p.get()) < 0) throw std::bad_alloc();
      digest.Push(std::move(digested));
    }
    if (index == s.video) {
      if (p->pts == AV_NOPTS_VALUE) s.Fault("a video packet has no time");
      if (numbers.empty()) {
        if (!(p->flags & AV_PKT_FLAG_KEY)) s.Fault("does not start on a key frame");
        origin = p->pts;
      }
      const int64_t i = int64_t(numbers.size());
      const int64_t number = av_rescale_q_rnd(p->pts - origin, tb, av_inv_q(s.record.frameRate), AV_ROUND_NEAR_INF);
      if (i - delay > number) {
        needed = i - number;
        return false;
      }
      numbers.push_back(number);
      p->pts = start + number;
      p->dts = start + i - delay;
      p->duration = 1;
      writer.WriteVideoPacket(p.get());
      writer.WriteWaiting();
      if (clipSound) clipSound->Through(double(start + i - delay + 1) / av_q2d(s.record.frameRate), writer);
    } else if (const auto t = std::find(s.sound.begin(), s.sound.end(), index); t != s.sound.end()) {
      const std::size_t track = std::size_t(t - s.sound.begin());
      const int channels = std::max(s.stream(index)->codecpar->ch_layout.nb_channels, 1);
      samples[track] += SampleCount(*p, channels);
      if (!clipSound) {
        Samples samplesOf{track, channels, av::NewPacket()};
        av_packet_move_ref(samplesOf.packet.get(), p.get());
        sound.Push(std::move(samplesOf));
      }
    } else if (subtitles[std::size_t(index)] >= 0) {
      av::Packet retimed = Retimed(s, *p);
      av_packet_rescale_ts(retimed.get(), s.stream(index)->time_base, first.stream(subtitles[std::size_t(index)])->time_base);
      retimed->stream_index = subtitles[std::size_t(index)];
      writer.WriteSubtitlePacket(retimed.get());
    }
    av_packet_unref(p.get());
  }
  if (r != AVERROR_EOF) s.Fault("cannot read: " + av::ErrorText(r));
  if (int64_t(numbers.size()) != want)
    s.Fault("holds " + std::to_string(numbers.size()) + " frames, not the " + std::to_string(want) +
            " of its segment (cut short?)");
  if (samples.size() != s.record.soundSamples.size()) s.Fault("does not record how many sound samples it holds");
  for (std::size_t t = 0; t < samples.size(); ++t)
    if (samples[t] != s.record.soundSamples[t])
      s.Fault("sound track " + std::to_string(t + 1) + " holds " + std::to_string(samples[t]) + " samples, not the " +
              std::to_string(s.record.soundSamples[t]) + " it was rendered with (cut short or edited?)");
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i] != int64_t(i)) s.Fault("its frames' times are not one frame apart");
  digest.Wait();
  if (content.Finish() != s.record.content)
    s.Fault("its frames or sound are not what segment " + Name(s.record.segment) +
            " was rendered with (changed or replaced since; render it again)");
  return true;
}

// The segments opened and checked as one run, then copied into the output in one reading of
// each; false, with `delay` raised, when the video needs a longer decoding delay than assumed.
bool JoinOnce(const JoinOptions& options, std::ostream& out, int64_t& delay) {
  std::vector<SegmentFile> segments;
  const std::string outputName = plat::Printable(options.output.string(), kMessageBytes);
  for (const auto& path : options.segments) segments.push_back(OpenSegment(path));
  CheckSet(segments);
  {
    std::error_code ec;
    const std::filesystem::path clip = ClipPath(segments.front().record.clip);
    if (std::filesystem::equivalent(clip, options.output, ec))
      throw std::runtime_error(outputName + ": is the clip the segments were rendered from; write the joined file elsewhere");
  }
  for (const SegmentFile& s : segments) SubtitleStreams(s, segments.front());  // refused before anything is written
  delay = std::max(delay, DeclaredDelay(segments));
  JoinChapters(segments);
  // The clip's tags, chapters and subtitles, which the segments carry, without the segments' own tags.
  AVDictionary*& clipTags = segments.front().input->metadata;
  std::vector<std::string> own;
  for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(clipTags, "", e, AV_DICT_IGNORE_SUFFIX));)
    if (IsSegmentTag(e->key)) own.push_back(e->key);
  for (const std::string& key : own) av_dict_set(&clipTags, key.c_str(), nullptr, 0);

  const SegmentFile& first = segments.front();
  const SegmentRecord& run = first.record;
  const AVStream* video = first.stream(first.video);
  OutputOptions o;
  o.path = options.output;
  o.format = options.format;
  o.overwrite = options.overwrite;
  o.input = first.path;
  o.width = video->codecpar->width;
  o.height = video->codecpar->height;
  o.frameRate = run.frameRate;
  o.timeBase = av_inv_q(run.frameRate);
  o.videoPackets = video->codecpar;
  o.audioCodec = run.audioCodec == "copy" ? "" : run.audioCodec;
  std::optional<ClipSound> clipSound;
  if (run.audioCodec == "copy") {
    clipSound.emplace(run);
    const AVOutputFormat* format = av_guess_format(options.format.empty() ? nullptr : options.format.c_str(),
                                                  options.output.string().c_str(), nullptr);
    if (clipSound->size() != first.sound.size()) first.Fault("does not hold the clip's sound tracks");
    if (format && clipSound->FitsIn(format)) {
      o.audioCodec = "copy";
      for (std::size_t t = 0; t < clipSound->size(); ++t) o.sound.push_back(clipSound->Track(t));
    } else {
      clipSound.reset();
    }
  }
  std::vector<ChannelLayout> layouts(first.sound.size());
  for (std::size_t t = 0; t < first.sound.size() && !clipSound; ++t) {
    const AVStream* s = first.stream(first.sound[t]);
    if (t >= run.layouts.size() || av_channel_layout_from_string(&layouts[t].layout, run.layouts[t].c_str()) < 0 ||
        layouts[t].layout.nb_channels != s->codecpar->ch_layout.nb_channels)
      first.Fault("the channel layout of sound track " + std::to_string(t + 1) + " is not recorded");
    SoundTrack track;
    track.sampleRate = s->codecpar->sample_rate;
    track.layout = layouts[t].layout;
    track.source = s;
    o.sound.push_back(track);
  }
  o.source = first.input.get();
  o.sourceStart = 0;
  o.sourceEnd = 1e9;  // everything: the segments hold only what lies in the run
  const std::vector<av::Packet> none;  // the subtitles come as the segments are read
  o.subtitles = &none;
  OutputWriter writer(o);

  Progress progress(run.effectFrames, !options.quiet, [&writer] { return writer.framesEncoded(); });
  // The sound thread only encodes; its packets are written here, beside the video's.
  writer.MuxOnThisThread();
  InOrder<Samples> sound([&writer, planes = std::vector<std::vector<float>>()](Samples& s) mutable {
    int count = 0;
    Deinterleave(*s.packet, s.channels, planes, count);
    writer.WriteAudio(s.track, planes, count);
  });
  ContentDigest content;
  InOrder<av::Packet> digest([&content](av::Packet& p) { content.Add(*p); });
  for (SegmentFile& s : segments) {
    int64_t needed = 0;
    if (!CopySegment(s, first, delay, writer, sound, digest, content, clipSound ? &*clipSound : nullptr, needed)) {
      delay = needed;
      return false;
    }
  }
  if (clipSound) clipSound->Through(double(run.effectFrames) / av_q2d(run.frameRate), writer);
  sound.Wait();
  writer.WriteWaiting();
  writer.Finish();
  progress.Clear();
  if (!options.quiet)
    out << options.output.string() << ": " << writer.framesEncoded() << " frames " << writer.videoCodecName()
        << (writer.hasSound() ? (clipSound ? " with the clip's sound copied as coded" : " with sound") : "")
        << ", joined from " << segments.size() << " segments\n";
  return true;
}

}  // namespace

int RunJoin(const JoinOptions& options, std::ostream& out) {
  const std::string outputName = plat::Printable(options.output.string(), kMessageBytes);
  for (const auto& path : options.segments) {
    std::error_code ec;
    if (std::filesystem::equivalent(path, options.output, ec))
      throw std::runtime_error(outputName + ": is one of the segments; write the joined file elsewhere");
    CheckSegmentFile(path);
  }
  // Rarely more than once: only where a codec reorders more than it declares.
  for (int64_t delay = 0; !JoinOnce(options, out, delay);) {
  }
  return 0;
}

}  // namespace vorlent
