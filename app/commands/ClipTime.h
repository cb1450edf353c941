// Places in a clip as users write them: a frame number (150), seconds (5s, 5.5s), a clock time
// (00:01:05.500, 01:05) or a timecode with frames (00:01:05:12: frame 12 after the one shown at
// 1:05). Times are resolved on the clip's own frame times, so that on a clip of variable rate a
// time names the frame shown then. What does not fit the clip is a UsageError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlent {

class ClipSource;

class ClipTime {
 public:
  ClipTime() = default;  // frame 0
  static ClipTime Frame(int64_t frame);
  // Nullopt when the text is none of the forms above.
  static std::optional<ClipTime> Parse(const std::string& text);

  // The frame shown at this time: the last one starting at or before it. A time at or after
  // the clip's end gives FrameCount() or more.
  int64_t FrameIn(const ClipSource& clip) const;
  // As a length from frame `start`: the frames shown before this much time has passed.
  int64_t FramesFrom(const ClipSource& clip, int64_t start) const;
  // As the user wrote it.
  const std::string& text() const { return text_; }
  bool isFrameNumber() const { return kind_ == Kind::kFrame; }
  // For messages: "3s (frame 75)", or the number alone where that is what was written.
  std::string WithFrame(int64_t frame) const;

 private:
  int64_t TimecodeFrames(const ClipSource& clip) const;

  enum class Kind : uint8_t { kFrame, kSeconds, kTimecode };
  Kind kind_ = Kind::kFrame;
  int64_t frame_ = 0;   // a frame number, or a timecode's frames past its seconds
  double seconds_ = 0;  // of a time or a timecode
  std::string text_ = "0";
};

// A stretch of a clip written START-END, END not included.
struct TimeRange {
  ClipTime start, end;
  std::string text;
};
std::optional<TimeRange> ParseTimeRange(const std::string& text);

// The same stretch as clip frames [first, end).
struct FrameRange {
  int64_t first = 0, end = 0;
};
// Resolved, checked and in order; throws a UsageError naming the range (both of two that
// overlap) when one is empty, reaches past `limit` or overlaps another. `limit` is named as
// `limitText` ("the clip's end, frame 1500").
std::vector<FrameRange> ResolveRanges(const std::vector<TimeRange>& ranges, const ClipSource& clip,
                                      int64_t firstAllowed, int64_t limit, const std::string& limitText);

// 65.5 as "00:01:05.500".
std::string ClockText(double seconds);
// A frame of the clip (FrameCount() for its end) as the timecode "HH:MM:SS:FF" that names it.
std::string TimecodeOf(const ClipSource& clip, int64_t frame);

}  // namespace vorlent
