#include "app/commands/ClipTime.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "app/commands/UsageError.h"
#include "app/media/ClipSource.h"

namespace vorlent {
namespace {

// Frame times come from rationals on the stream's clock; a time written in seconds that lands
// on a frame's start must name that frame, not the one before.
constexpr double kSlack = 1e-6;

std::optional<int64_t> WholeOf(std::string_view text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-') return std::nullopt;
  return v;
}

std::optional<double> SecondsOf(std::string_view text) {
  double v = 0;
  // Digits, and at most one point between digits: no signs, exponents or "inf".
  if (text.empty() || text.front() == '.' || text.back() == '.' ||
      text.find_first_not_of("0123456789.") != std::string_view::npos || std::count(text.begin(), text.end(), '.') > 1)
    return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> Fields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(separator, at);
    fields.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return fields;
    at = next + 1;
  }
}

// The frame shown at `seconds` from the clip's first frame.
int64_t FrameAt(const ClipSource& clip, double seconds) {
  const int32_t count = clip.FrameCount();
  const double end = clip.FrameTime(count);
  if (seconds >= end - kSlack) {
    const double past = (seconds - end) * av_q2d(clip.frameRate());
    return past <= kSlack ? count : count + std::max<int64_t>(1, std::llround(past));
  }
  int32_t lo = 0, hi = count;  // the first frame starting after `seconds` lies in (lo, hi]
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    (clip.FrameTime(mid) <= seconds + kSlack ? lo : hi) = mid;
  }
  return lo;
}

int NominalRate(const ClipSource& clip) { return std::max(1, int(std::ceil(av_q2d(clip.frameRate()) - 1e-3))); }

}  // namespace

ClipTime ClipTime::Frame(int64_t frame) {
  ClipTime t;
  t.frame_ = frame;
  t.text_ = std::to_string(frame);
  return t;
}

std::optional<ClipTime> ClipTime::Parse(const std::string& text) {
  ClipTime t;
  t.text_ = text;
  if (const auto frame = WholeOf(text)) {
    t.frame_ = *frame;
    return t;
  }
  if (text.size() > 1 && text.back() == 's') {
    const auto seconds = SecondsOf(std::string_view(text).substr(0, text.size() - 1));
    if (!seconds) return std::nullopt;
    t.kind_ = Kind::kSeconds;
    t.seconds_ = *seconds;
    return t;
  }
  const std::vector<std::string_view> f = Fields(text, ':');
  if (f.size() < 2 || f.size() > 4) return std::nullopt;
  // MM:SS[.mmm], HH:MM:SS[.mmm] or HH:MM:SS:FF; minutes and seconds below 60 after the first field.
  const bool withFrames = f.size() == 4;
  const std::size_t secondsField = withFrames ? 2 : f.size() - 1;
  double seconds = 0;
  for (std::size_t i = 0; i <= secondsField; ++i) {
    std::optional<double> value;
    if (i == secondsField && !withFrames)
      value = SecondsOf(f[i]);
    else if (const auto whole = WholeOf(f[i]))
      value = double(*whole);
    const std::size_t digits = std::min(f[i].find('.'), f[i].size());
    if (!value || (i > 0 && (*value >= 60 || digits > 2))) return std::nullopt;
    seconds = seconds * 60 + *value;
  }
  if (withFrames) {
    const auto frames = WholeOf(f[3]);
    if (!frames) return std::nullopt;
    t.frame_ = *frames;
  }
  t.kind_ = withFrames ? Kind::kTimecode : Kind::kSeconds;
  t.seconds_ = seconds;
  return t;
}

std::string ClipTime::WithFrame(int64_t frame) const {
  return isFrameNumber() ? text_ : text_ + " (frame " + std::to_string(frame) + ")";
}

int64_t ClipTime::TimecodeFrames(const ClipSource& clip) const {
  if (kind_ != Kind::kTimecode) return 0;
  if (frame_ >= NominalRate(clip))
    throw UsageError(text_ + ": a timecode's frames run from 0 to " + std::to_string(NominalRate(clip) - 1) + " on " +
                     clip.path().string());
  return frame_;
}

int64_t ClipTime::FrameIn(const ClipSource& clip) const {
  if (kind_ == Kind::kFrame) return frame_;
  return FrameAt(clip, seconds_) + TimecodeFrames(clip);
}

int64_t ClipTime::FramesFrom(const ClipSource& clip, int64_t start) const {
  if (kind_ == Kind::kFrame) return frame_;
  const double from = clip.FrameTime(int32_t(std::min<int64_t>(start, clip.FrameCount())));
  return FrameAt(clip, from + seconds_) + TimecodeFrames(clip) - start;
}

std::optional<TimeRange> ParseTimeRange(const std::string& text) {
  const std::vector<std::string_view> f = Fields(text, '-');
  if (f.size() != 2) return std::nullopt;
  const auto start = ClipTime::Parse(std::string(f[0])), end = ClipTime::Parse(std::string(f[1]));
  if (!start || !end) return std::nullopt;
  return TimeRange{*start, *end, text};
}

std::vector<FrameRange> ResolveRanges(const std::vector<TimeRange>& ranges, const ClipSource& clip,
                                      int64_t firstAllowed, int64_t limit, const std::string& limitText) {
  struct Resolved {
    FrameRange frames;
    const TimeRange* range;
  };
  auto name = [](const Resolved& r) {
    return "--at " + r.range->text + " (frames " + std::to_string(r.frames.first) + " to " +
           std::to_string(r.frames.end - 1) + ")";
  };
  std::vector<Resolved> resolved;
  for (const TimeRange& range : ranges) {
    const Resolved r{{range.start.FrameIn(clip), range.end.FrameIn(clip)}, &range};
    if (r.frames.end <= r.frames.first)
      throw UsageError("--at " + range.text + " is empty: it ends (frame " + std::to_string(r.frames.end) +
                       ") where it starts (frame " + std::to_string(r.frames.first) + ") or before");
    if (r.frames.first < firstAllowed || r.frames.end > limit)
      throw UsageError(name(r) + " reaches past " + limitText + " (frames " + std::to_string(firstAllowed) + " to " +
                       std::to_string(limit - 1) + ")");
    resolved.push_back(r);
  }
  std::sort(resolved.begin(), resolved.end(),
            [](const Resolved& a, const Resolved& b) { return a.frames.first < b.frames.first; });
  std::vector<FrameRange> frames;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (i > 0 && resolved[i - 1].frames.end > resolved[i].frames.first)
      throw UsageError(name(resolved[i - 1]) + " and " + name(resolved[i]) + " overlap");
    frames.push_back(resolved[i].frames);
  }
  return frames;
}

std::string ClockText(double seconds) {
  const int64_t ms = std::llround(std::max(0.0, seconds) * 1000);
  char text[40];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

std::string TimecodeOf(const ClipSource& clip, int64_t frame) {
  const int64_t whole = int64_t(std::floor(clip.FrameTime(int32_t(frame)) + kSlack));
  const int64_t frames = frame - FrameAt(clip, double(whole));
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64, whole / 3600,
                whole / 60 % 60, whole % 60, frames);
  return text;
}

}  // namespace vorlent
