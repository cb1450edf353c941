// Pieces of one render run that separate processes (or machines) render and `vorlent join`
// puts together: which frames a piece holds, and what its file records about itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/rational.h>
}

namespace vorlent {

struct Segment {
  int32_t index = 0, count = 1;  // K of N
};

// "K/N" with 0 <= K < N; nullopt otherwise.
std::optional<Segment> ParseSegment(const std::string& text);

// The frames [first, end) of an effect of `frames` frames that segment K of N renders: about
// floor(K·frames/N) to floor((K+1)·frames/N), each boundary moved to the nearest of `keys` (the
// effect's frames where the clip has a key frame, in order) that lies less than half a segment
// away, so that a segment's reading starts at a key frame and decodes nothing it throws away.
struct FrameSpan {
  int32_t first = 0, end = 0;
};
FrameSpan SpanOf(Segment segment, int32_t frames, const std::vector<int32_t>& keys = {});

// What a segment's file says about itself, in its container's tags.
struct SegmentRecord {
  Segment segment;
  FrameSpan span;
  int32_t effectFrames = 0;
  AVRational frameRate{0, 1};
  std::string clip;                  // the clip's identity: its path, size and time of change
  std::string settings;              // "name value, name value": the render's, the encoder's and the effect's
  std::string picture;               // each picture file the effect drew with: path, size, digest; or "none"
  // What the joined sound is encoded with; empty: the default; "copy": the clip's packets where
  // the joined output holds them, else the default.
  std::string audioCodec;
  std::vector<std::string> layouts;  // each sound track's channel layout, which Matroska keeps only as a count
  std::vector<int64_t> soundSamples;  // how many samples each sound track holds
  // On the clip's clock, in seconds: where this segment starts and where the whole run does,
  // which its subtitles and chapters are timed from.
  double start = 0, runStart = 0;
  std::string content;  // the digest in kContentTag, as read; never among SegmentTags
};

// The first way two segments' records say they belong to different runs, in words with the
// values of both ("... X, where OTHER has Y"); empty when they belong to one run.
std::string Difference(const SegmentRecord& mine, const SegmentRecord& theirs, const std::string& other);

// The tags that record it.
std::map<std::string, std::string> SegmentTags(const SegmentRecord& record);
// The record from a file's tags; nullopt when they are not a segment's.
std::optional<SegmentRecord> ReadSegmentTags(const AVDictionary* tags);
// The tag of each chapter a segment holds: "INDEX ID", its place among the clip's chapters and
// its id there.
inline constexpr const char* kChapterTag = "vorlent_chapter";
// The container's tag with the ContentDigest of a segment's video and sound packets, which the
// muxer writes once they are all written.
inline constexpr const char* kContentTag = "vorlent_content";
// Whether a tag is one of a segment's own, which a joined output leaves out.
bool IsSegmentTag(const std::string& key);

// The clip's identity: its full path, size and time of last change.
std::string ClipIdentity(const std::filesystem::path& clip);
// The clip's path in an identity.
std::filesystem::path ClipPath(const std::string& identity);
// A digest of the effect's saved settings file in the preferences folder ("none" without one).
std::string EffectSettingsDigest();
// The picture files this process has read, by path, size and a digest of their bytes; "none".
std::string PicturesIdentity();

}  // namespace vorlent
