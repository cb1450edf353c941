#include "app/segments/Segments.h"

#include <strings.h>
#include <sys/stat.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/folders/Folders.h"
#include "plugin/persistence/SettingsFile.h"

namespace vorlent {
namespace {

constexpr const char* kPrefix = "vorlent_";

std::optional<int64_t> Whole(const std::string& text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string Tag(const AVDictionary* tags, const std::string& key) {
  const AVDictionaryEntry* e = av_dict_get(tags, (kPrefix + key).c_str(), nullptr, 0);
  return e ? e->value : "";
}

// "X/Y" as two whole numbers.
std::optional<std::pair<int64_t, int64_t>> Pair(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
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
  for (std::size_t at = 0; !text.empty() && at <= text.size();) {
    const std::size_t next = std::min(text.find(kSeparator, at), text.size());
    parts.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

}  // namespace

std::optional<Segment> ParseSegment(const std::string& text) {
  const auto p = Pair(text);
  if (!p || p->second < 1 || p->second > INT32_MAX || p->first < 0 || p->first >= p->second) return std::nullopt;
  return Segment{int32_t(p->first), int32_t(p->second)};
}

FrameSpan SpanOf(Segment segment, int32_t frames) {
  return {int32_t(int64_t(segment.index) * frames / segment.count),
          int32_t((int64_t(segment.index) + 1) * frames / segment.count)};
}

std::map<std::string, std::string> SegmentTags(const SegmentRecord& r) {
  const std::string p = kPrefix;
  return {{p + "segment", std::to_string(r.segment.index) + "/" + std::to_string(r.segment.count)},
          {p + "frames", std::to_string(r.span.first) + "/" + std::to_string(r.span.end)},
          {p + "effect_frames", std::to_string(r.effectFrames)},
          {p + "frame_rate", std::to_string(r.frameRate.num) + "/" + std::to_string(r.frameRate.den)},
          {p + "clip", r.clip},
          {p + "settings", r.settings},
          {p + "audio_codec", r.audioCodec.empty() ? "default" : r.audioCodec},
          {p + "layouts", Joined(r.layouts)}};
}

std::optional<SegmentRecord> ReadSegmentTags(const AVDictionary* tags) {
  const auto segment = ParseSegment(Tag(tags, "segment"));
  const auto span = Pair(Tag(tags, "frames"));
  const auto frames = Whole(Tag(tags, "effect_frames"));
  const auto rate = Pair(Tag(tags, "frame_rate"));
  if (!segment || !span || !frames || !rate || rate->first <= 0 || rate->second <= 0) return std::nullopt;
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
  return r;
}

bool IsSegmentTag(const std::string& key) {
  return strncasecmp(key.c_str(), kPrefix, std::char_traits<char>::length(kPrefix)) == 0;
}

std::string ClipIdentity(const std::filesystem::path& clip) {
  std::error_code ec;
  const auto full = std::filesystem::weakly_canonical(clip, ec);
  struct stat st {};
  if (stat(clip.c_str(), &st) != 0) return (full.empty() ? clip : full).string();
  return (full.empty() ? clip : full).string() + " (" + std::to_string(st.st_size) + " bytes, changed " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ")";
}

std::string EffectSettingsDigest() {
  const auto folder = plat::FindPreferencesFolder();
  std::ifstream in;
  if (folder) in.open(*folder / tamrik::PrefsFileName(), std::ios::binary);
  if (!in) return "none";
  // FNV-1a over the file's bytes: equal settings give equal digests.
  uint64_t hash = 14695981039346656037ull;
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it)
    hash = (hash ^ uint8_t(*it)) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace vorlent
