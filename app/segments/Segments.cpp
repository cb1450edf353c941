#include "app/segments/Segments.h"

#include <strings.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/records/OwnFiles.h"
#include "platform/folders/Folders.h"
#include "platform/imageio/ImageIO.h"
#include "plugin/persistence/SettingsFile.h"

namespace vorlent {
namespace {

constexpr const char* kPrefix = "vorlent_";

std::optional<int64_t> Whole(const std::string& text) { return records::ParseWhole(text); }

std::string Tag(const AVDictionary* tags, const std::string& key) {
  // Without flags the lookup ignores case, which matters because some containers change the case
  // of tag names. A missing tag reads as empty text, which Whole and Pair then refuse.
  const AVDictionaryEntry* e = av_dict_get(tags, (kPrefix + key).c_str(), nullptr, 0);
  return e ? e->value : "";
}

// "X/Y" as two whole numbers.
std::optional<std::pair<int64_t, int64_t>> Pair(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  // Only the first slash divides, so "1/2/3" fails on its second half "2/3". Negative numbers pass
  // here, and the callers check the range.
  const auto x = Whole(text.substr(0, slash)), y = Whole(text.substr(slash + 1));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

constexpr char kSeparator = '|';

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(1, kSeparator)) + part;
  return text;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  // Empty text gives no parts at all, whereas a separator at the end gives a last empty part: "a|"
  // becomes "a" and "".
  for (std::size_t at = 0; !text.empty() && at <= text.size();) {
    const std::size_t next = std::min(text.find(kSeparator, at), text.size());
    parts.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

// "name value" items of a settings text, by name (the words before the last).
std::map<std::string, std::string> Items(const std::string& text) {
  std::map<std::string, std::string> items;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = std::min(text.find(", ", at), text.size());
    const std::string item = text.substr(at, next - at);
    // Splitting at the last space lets a name have several words: "max rate 20" is "max rate" with
    // the value "20". A single word counts as a switch that is on.
    const std::size_t space = item.rfind(' ');
    if (space == std::string::npos)
      items[item] = "on";
    else
      items[item.substr(0, space)] = item.substr(space + 1);
    at = next + 2;
  }
  return items;
}

// The pictures by size and digest only: the same file may lie elsewhere on another node.
std::vector<std::string> PictureContent(const std::string& pictures) {
  std::vector<std::string> content;
  // "/a/b (x).png (120 bytes, digest ab)" leaves " (120 bytes, digest ab)". An entry without
  // brackets, such as "none", leaves empty text, so two records without pictures still compare
  // equal.
  for (const std::string& entry : Split(pictures))
    content.push_back(entry.substr(std::min(entry.rfind(" ("), entry.size())));
  return content;
}

std::string Counts(const std::vector<int64_t>& counts) {
  std::vector<std::string> parts;
  for (const int64_t c : counts) parts.push_back(std::to_string(c));
  return Joined(parts);
}

}  // namespace

std::optional<Segment> ParseSegment(const std::string& text) {
  const auto p = Pair(text);
  // The bounds are tested on the 64-bit values, before the narrowing below could wrap them. "3/4"
  // passes and "4/4" does not.
  if (!p || p->second < 1 || p->second > INT32_MAX || p->first < 0 || p->first >= p->second) return std::nullopt;
  return Segment{int32_t(p->first), int32_t(p->second)};
}

namespace {

// Boundary K of N: the key frame nearest K·frames/N within half a segment of it (measured in
// N-ths of a frame, so that the windows of neighbouring boundaries never meet), or the frame
// floor(K·frames/N). Segments of fewer than two frames are not moved: a boundary left where it
// was could then meet a moved one.
int32_t Boundary(int64_t k, int64_t n, int64_t frames, const std::vector<int32_t>& keys) {
  const int64_t ideal = k * frames;  // in N-ths of a frame
  if (k == 0 || k == n || frames < 2 * n) return int32_t(ideal / n);
  int64_t best = -1, distance = 0;
  // The nearest key frame is one of the two on either side of floor(K·frames/N) and the next.
  const auto at = std::lower_bound(keys.begin(), keys.end(), int32_t(ideal / n)) - keys.begin();
  for (auto i = std::max<std::ptrdiff_t>(at - 1, 0); i <= at + 1 && i < std::ptrdiff_t(keys.size()); ++i) {
    const int64_t d = std::abs(int64_t(keys[std::size_t(i)]) * n - ideal);
    if (2 * d < frames && (best < 0 || d < distance)) best = keys[std::size_t(i)], distance = d;
  }
  return int32_t(best >= 0 ? best : ideal / n);
}

}  // namespace

FrameSpan SpanOf(Segment segment, int32_t frames, const std::vector<int32_t>& keys) {
  return {Boundary(segment.index, segment.count, frames, keys),
          Boundary(int64_t(segment.index) + 1, segment.count, frames, keys)};
}

std::map<std::string, std::string> SegmentTags(const SegmentRecord& r) {
  const std::string p = kPrefix;
  return {{p + "segment", std::to_string(r.segment.index) + "/" + std::to_string(r.segment.count)},
          {p + "frames", std::to_string(r.span.first) + "/" + std::to_string(r.span.end)},
          {p + "effect_frames", std::to_string(r.effectFrames)},
          {p + "frame_rate", std::to_string(r.frameRate.num) + "/" + std::to_string(r.frameRate.den)},
          {p + "clip", r.clip},
          {p + "settings", r.settings},
          {p + "picture", r.picture},
          {p + "sound_samples", Counts(r.soundSamples)},
          {p + "start", records::NumberText(r.start)},
          {p + "run_start", records::NumberText(r.runStart)},
          {p + "audio_codec", r.audioCodec.empty() ? "default" : r.audioCodec},
          {p + "layouts", Joined(r.layouts)}};
}

std::optional<SegmentRecord> ReadSegmentTags(const AVDictionary* tags) {
  const auto segment = ParseSegment(Tag(tags, "segment"));
  const auto span = Pair(Tag(tags, "frames"));
  const auto frames = Whole(Tag(tags, "effect_frames"));
  const auto rate = Pair(Tag(tags, "frame_rate"));
  if (!segment || !span || !frames || !rate || rate->first <= 0 || rate->second <= 0) return std::nullopt;
  // Counts past 32 bits would wrap into other, plausible ones.
  if (*frames < 1 || *frames > INT32_MAX || span->first < 0 || span->second < span->first || span->second > *frames ||
      rate->first > INT32_MAX || rate->second > INT32_MAX)
    return std::nullopt;
  SegmentRecord r;
  r.segment = *segment;
  r.span = {int32_t(span->first), int32_t(span->second)};
  r.effectFrames = int32_t(*frames);
  r.frameRate = AVRational{int(rate->first), int(rate->second)};
  r.clip = Tag(tags, "clip");
  r.settings = Tag(tags, "settings");
  r.audioCodec = Tag(tags, "audio_codec");
  if (r.audioCodec == "default") r.audioCodec.clear();
  r.layouts = Split(Tag(tags, "layouts"));
  r.picture = Tag(tags, "picture");
  if (const AVDictionaryEntry* e = av_dict_get(tags, kContentTag, nullptr, 0)) r.content = e->value;
  const auto start = records::ParseNumber(Tag(tags, "start")), runStart = records::ParseNumber(Tag(tags, "run_start"));
  if (!start || !runStart) return std::nullopt;
  r.start = *start;
  r.runStart = *runStart;
  for (const std::string& count : Split(Tag(tags, "sound_samples"))) {
    const auto n = Whole(count);
    if (!n || *n < 0) return std::nullopt;
    r.soundSamples.push_back(*n);
  }
  return r;
}

bool IsSegmentTag(const std::string& key) {
  // Ignores case as the lookup in Tag does, so a container's "VORLENT_CLIP" is recognised too.
  return strncasecmp(key.c_str(), kPrefix, std::char_traits<char>::length(kPrefix)) == 0;
}

std::string ClipIdentity(const std::filesystem::path& clip) {
  std::error_code ec;
  // On an error the result is empty and the path is used as given. When stat fails below, the
  // identity is the path alone.
  const auto full = std::filesystem::weakly_canonical(clip, ec);
  struct stat st {};
  if (stat(clip.c_str(), &st) != 0) return (full.empty() ? clip : full).string();
  return (full.empty() ? clip : full).string() + " (" + std::to_string(st.st_size) + " bytes, changed " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ")";
}

std::filesystem::path ClipPath(const std::string& identity) {
  // The last bracket is taken because a path may contain one itself: "/v/take (2).mov (500 bytes,
  // changed 7.5)" gives "/v/take (2).mov".
  const std::size_t details = identity.rfind(" (");
  return identity.substr(0, details == std::string::npos ? identity.size() : details);
}

std::string EffectSettingsDigest() {
  const auto folder = plat::FindPreferencesFolder();
  const std::string digest = folder ? records::FileDigest(*folder / tamrik::PrefsFileName()) : "";
  return digest.empty() ? "none" : digest;
}

std::string PicturesIdentity() {
  std::string text;
  for (const auto& path : plat::PicturesRead()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    text += (text.empty() ? "" : std::string(1, kSeparator)) + path.string() + " (" +
            (ec ? std::string("gone") : std::to_string(size) + " bytes, digest " + records::FileDigest(path)) + ")";
  }
  return text.empty() ? "none" : text;
}

// Returns at the first mismatch, so the order of the tests decides what the user is told. Index,
// span and sample counts are left out, since they differ between segments of one run.
std::string Difference(const SegmentRecord& mine, const SegmentRecord& theirs, const std::string& other) {
  auto differ = [&](const std::string& what, const std::string& a, const std::string& b) {
    return what + " " + a + ", where " + other + " has " + b;
  };
  auto rate = [](AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den) + " fps"; };
  auto picture = [](const std::string& p) { return p == "none" ? std::string("no picture") : p; };
  auto codec = [](const std::string& c) { return c.empty() ? std::string("the default sound encoder") : c; };
  auto tracks = [](const std::vector<std::string>& l) { return l.empty() ? std::string("none") : Joined(l); };
  if (mine.clip != theirs.clip) return differ("is of the clip", mine.clip, theirs.clip);
  if (mine.effectFrames != theirs.effectFrames)
    return differ("is of a run of", std::to_string(mine.effectFrames) + " frames",
                  std::to_string(theirs.effectFrames) + " frames");
  // Compares the values, not the written fractions: 60/2 equals 30/1.
  if (av_cmp_q(mine.frameRate, theirs.frameRate) != 0)
    return differ("has", rate(mine.frameRate), rate(theirs.frameRate));
  if (PictureContent(mine.picture) != PictureContent(theirs.picture))
    return differ("was rendered with", picture(mine.picture), picture(theirs.picture));
  // Compared by name, so the order of the items does not matter and the message shows just the
  // setting that differs.
  const auto a = Items(mine.settings), b = Items(theirs.settings);
  for (const auto& [name, value] : a) {
    const auto found = b.find(name);
    if (found == b.end()) return differ("was rendered with", name + " " + value, "none");
    if (found->second != value) return differ("was rendered with", name + " " + value, name + " " + found->second);
  }
  // The loop above has dealt with every name in mine; this one finds those that only theirs has.
  for (const auto& [name, value] : b)
    if (!a.count(name)) return differ("was rendered without", name, name + " " + value);
  if (mine.audioCodec != theirs.audioCodec)
    return differ("has its sound to be encoded with", codec(mine.audioCodec), codec(theirs.audioCodec));
  if (mine.layouts != theirs.layouts)
    return differ("has the sound tracks", tracks(mine.layouts), tracks(theirs.layouts));
  return "";
}

}  // namespace vorlent
