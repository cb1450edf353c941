#include "app/commands/InfoCommand.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/ClipTime.h"
#include "app/hosting/HostProcs.h"
#include "app/hosting/PluginModule.h"
#include "app/hosting/Results.h"
#include "app/media/ClipSource.h"
#include "platform/text/Str255.h"

namespace vorlent {
namespace {

// The fields are fixed-size arrays that a label may fill to the last byte, with no terminating
// zero. strnlen stops at the zero or at `size`, whichever comes first, so callers must pass the
// size of the array itself.
std::string FieldText(const char* field, std::size_t size) {
  return plat::SystemTextToUtf8(std::string_view(field, strnlen(field, size)));
}

// The short form, for the JSON output, where it stands beside the number; a type outside the list
// still prints, as "unknown".
std::string TypeName(plat::HYPluginType type) {
  switch (type) {
    case plat::kPluginTitleType:
      return "title";
    case plat::kPluginTransitionBeforeType:
      return "transition before";
    case plat::kPluginTransitionBetweenType:
      return "transition between";
    case plat::kPluginTransitionAfterType:
      return "transition after";
    case plat::kPluginFilterType:
      return "filter";
    default:
      return "unknown";
  }
}

std::string TypeMeaning(plat::HYPluginType type) {
  switch (type) {
    case plat::kPluginTitleType:
      return "a title: text drawn over the frames";
    case plat::kPluginTransitionBeforeType:
      return "a transition into a clip";
    case plat::kPluginTransitionBetweenType:
      return "a transition from one clip to the next";
    case plat::kPluginTransitionAfterType:
      return "a transition out of a clip";
    case plat::kPluginFilterType:
      return "a filter: it changes the frames of one clip";
    default:
      return "a kind this host does not know";
  }
}

// The flag groups as this host reads them; bits outside them mean nothing to it.
struct FlagGroup {
  uint32_t mask;
  const char* bits;
  const char* meaning;
};
constexpr FlagGroup kFlagGroups[] = {
    {0x380, "bits 7-9 (0x380)", "a filter over the selected frames of one clip, faded in and out by the host"},
    {0x1000, "bit 12 (0x1000)", "has sliders and a settings button for the host to show"},
};

// Gives one line for each group whose bits are all set, then one for each set bit that belongs to
// no group. Flags 0x1381 give the lines for bits 7-9 and bit 12, then "bit 0" as not known.
std::vector<std::pair<std::string, std::string>> FlagMeanings(uint32_t flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  uint32_t known = 0;
  for (const FlagGroup& g : kFlagGroups) {
    // Collected whether or not the group matches, so the loop below leaves out every bit that a
    // group covers.
    known |= g.mask;
    if ((flags & g.mask) == g.mask) lines.emplace_back(g.bits, g.meaning);
  }
  // The shifted 1 is unsigned because bit 31 is among those tested.
  for (int b = 0; b < 32; ++b)
    if (flags & ~known & (1u << b)) lines.emplace_back("bit " + std::to_string(b), "not known to this host");
  return lines;
}

// "50000 bytes (48.8 KiB)".
std::string MemoryText(int32_t bytes) {
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%d bytes", bytes);
  } else {
    // The unit changes at exactly 1048576 bytes. 50000 is below that, so it is divided by 1024 and
    // comes out as "48.8 KiB (50000 bytes)"; counts under 1024 are printed plain above.
    const bool mib = bytes >= 1024 * 1024;
    std::snprintf(buf, sizeof buf, "%.1f %s (%d bytes)", double(bytes) / (mib ? 1024.0 * 1024.0 : 1024.0),
                  mib ? "MiB" : "KiB", bytes);
  }
  return buf;
}

// Lowest bit first, which is the order the JSON list shows: 0x1380 gives 7, 8, 9, 12.
std::vector<int> SetBits(uint32_t flags) {
  std::vector<int> bits;
  for (int b = 0; b < 32; ++b)
    if (flags & (1u << b)) bits.push_back(b);
  return bits;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned: where char is signed, the bytes of a multi-byte UTF-8 character would be
  // negative and be taken for control characters by the test below 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\', out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void PrintText(const plat::HYPluginParams& p, const plat::Bundle& bundle, std::ostream& out) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%08X", p.getInfo.pluginFlags);
  out << bundle.InfoValue("name") << " (" << bundle.identifier() << ")\n"
      << "  kind                   " << TypeMeaning(p.getInfo.pluginType) << " (type " << int(p.getInfo.pluginType)
      << ")\n"
      << "  flags                  " << flags << "\n";
  // Pads the bit names to 21 columns so that the meanings line up with the values of the other
  // rows. "bit 12 (0x1000)" has 15 characters and gets 6 spaces; a name of 21 or more still gets
  // one.
  for (const auto& [bits, meaning] : FlagMeanings(p.getInfo.pluginFlags))
    out << "    " << bits << std::string(bits.size() < 21 ? 21 - bits.size() : 1, ' ') << meaning << "\n";
  out << "  frames to be rendered  " << p.getInfo.framesToBeRendered
      << " (the frames the host selected: " << p.getInfo2.selectedFrames << ")\n"
      << "  memory it needs        " << MemoryText(p.getInfo2.baseMemoryNeeded) << ", besides the frames\n"
      << "  sliders the host shows\n";
  for (int i = 0; i < plat::kFilterSliderCount; ++i) {
    const auto& s = p.getInfo2.filterSliders[i];
    char def[16];
    std::snprintf(def, sizeof def, "%.2f", double(s.defaultValue));
    out << "    " << i + 1 << ". " << FieldText(s.label, sizeof s.label) << ": "
        << FieldText(s.minLabel, sizeof s.minLabel) << " to " << FieldText(s.maxLabel, sizeof s.maxLabel)
        << ", default " << def << "\n";
  }
  // An editor shows these sliders; what the effect draws comes from its own settings.
  out << "    (a host's slider positions, 0 to 1; the effect draws from its settings instead, by default\n"
      << "    a 10% border, 50% opacity and no rotation: see vorlent configure and the look options)\n";
  out << "  settings button        " << FieldText(p.getInfo3.buttonTitle, sizeof p.getInfo3.buttonTitle) << "\n"
      << "  listed in the group    " << FieldText(p.getInfo2.group, sizeof p.getInfo2.group) << "\n";
}

// Writes the object by hand, so each new key needs its own comma and each string must go through
// Json. Flags appear as a decimal number and again as a list of bit numbers, which is empty when
// no flag is set.
void PrintJson(const plat::HYPluginParams& p, const plat::Bundle& bundle, std::ostream& out) {
  std::string bits;
  for (int b : SetBits(p.getInfo.pluginFlags)) bits += (bits.empty() ? "" : ", ") + std::to_string(b);
  out << "{\n"
      << "  \"name\": " << Json(bundle.InfoValue("name")) << ",\n"
      << "  \"identifier\": " << Json(bundle.identifier()) << ",\n"
      << "  \"pluginType\": " << int(p.getInfo.pluginType) << ",\n"
      << "  \"pluginTypeName\": " << Json(TypeName(p.getInfo.pluginType)) << ",\n"
      << "  \"pluginFlags\": " << p.getInfo.pluginFlags << ",\n"
      << "  \"pluginFlagBits\": [" << bits << "],\n"
      << "  \"framesToBeRendered\": " << p.getInfo.framesToBeRendered << ",\n"
      << "  \"baseMemoryNeeded\": " << p.getInfo2.baseMemoryNeeded << ",\n"
      << "  \"sliders\": [\n";
  for (int i = 0; i < plat::kFilterSliderCount; ++i) {
    const auto& s = p.getInfo2.filterSliders[i];
    // JSON allows no comma after the last element, hence the test on the index at the end of the
    // row.
    out << "    {\"label\": " << Json(FieldText(s.label, sizeof s.label))
        << ", \"minLabel\": " << Json(FieldText(s.minLabel, sizeof s.minLabel))
        << ", \"maxLabel\": " << Json(FieldText(s.maxLabel, sizeof s.maxLabel))
        << ", \"defaultValue\": " << s.defaultValue << "}" << (i + 1 < plat::kFilterSliderCount ? "," : "") << "\n";
  }
  out << "  ],\n"
      << "  \"buttonTitle\": " << Json(FieldText(p.getInfo3.buttonTitle, sizeof p.getInfo3.buttonTitle)) << ",\n"
      << "  \"group\": " << Json(FieldText(p.getInfo2.group, sizeof p.getInfo2.group)) << "\n"
      << "}\n";
}

std::string Decimal(double v, int places) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, places);
  return ec == std::errc() ? std::string(text, end) : "0";
}

// How long the clip is and where its frames lie, as frames and as the times users write.
int PrintClip(const InfoOptions& options, std::ostream& out) {
  const ClipSource clip(options.clip);
  const int32_t count = clip.FrameCount();
  const double seconds = clip.FrameTime(count), last = clip.FrameTime(count - 1);
  const AVRational rate = clip.frameRate();
  const std::string rateText = Decimal(av_q2d(rate), rate.den == 1 ? 0 : 3);
  if (options.json) {
    out << "{\n"
        << "  \"clip\": " << Json(options.clip.string()) << ",\n"
        << "  \"frames\": " << count << ",\n"
        << "  \"seconds\": " << Decimal(seconds, 6) << ",\n"
        << "  \"duration\": " << Json(ClockText(seconds)) << ",\n"
        << "  \"frameRate\": " << Json(std::to_string(rate.num) + "/" + std::to_string(rate.den)) << ",\n"
        << "  \"constantRate\": " << (clip.constantRate() ? "true" : "false") << ",\n"
        << "  \"lastFrameTime\": " << Json(ClockText(last)) << ",\n"
        << "  \"lastFrameTimecode\": " << Json(TimecodeOf(clip, count - 1)) << "\n"
        << "}\n";
    return 0;
  }
  out << options.clip.string() << ": " << count << " frames (0 to " << count - 1 << "), " << Decimal(seconds, 3)
      << " s (" << ClockText(seconds) << ")\n"
      << "  frame rate       " << rateText << " per second"
      << (clip.constantRate() ? "" : ", varying: times name the frame shown then") << "\n"
      << "  last frame       " << count - 1 << " at " << Decimal(last, 3) << " s (" << ClockText(last) << ", "
      << TimecodeOf(clip, count - 1) << ")\n";
  return 0;
}

}  // namespace

int RunInfo(const InfoOptions& options, std::ostream& out) {
  if (!options.clip.empty()) return PrintClip(options, out);
  const PluginModule plugin(options.bundle);
  plat::HYProcs procs = MakeHostProcs();
  plat::HYPluginParams params = MakeParams(&procs, nullptr);
  params.getInfo2.selectedFrames = options.selectedFrames;
  const plat::HYPluginResult result = plugin.Call(plat::kPlugGetInfo, params);
  if (result != plat::kPluginOK) throw std::runtime_error(EffectFailure(result, "the information request"));
  if (options.json)
    PrintJson(params, plugin.bundle(), out);
  else
    PrintText(params, plugin.bundle(), out);
  return 0;
}

}  // namespace vorlent
