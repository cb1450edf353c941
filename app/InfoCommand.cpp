/*
 * Asks an effect to describe itself and prints the answer as text or JSON. RunInfo loads the
 * plug-in, sends one kPlugGetInfo call and passes the filled parameter block to PrintText or
 * PrintJson. Both print the same main facts and use the same helpers to turn fixed-size text
 * fields, type codes and flag words into something readable.
 */
#include "app/InfoCommand.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "app/HostProcs.h"
#include "app/PluginModule.h"
#include "app/Results.h"
#include "platform/text/Str255.h"

namespace vorlent {
namespace {

std::string FieldText(const char* field, std::size_t size) {
  // A label that fills its whole field may have no terminator, so the search for one stops at the
  // field's size. The bytes are in the system's text encoding and are converted for output.
  return plat::SystemTextToUtf8(std::string_view(field, strnlen(field, size)));
}

std::string TypeName(plat::HYPluginType type) {
  switch (type) {
    case plat::kPluginTitleType: return "title";
    case plat::kPluginTransitionBeforeType: return "transition before";
    case plat::kPluginTransitionBetweenType: return "transition between";
    case plat::kPluginTransitionAfterType: return "transition after";
    case plat::kPluginFilterType: return "filter";
    // The type comes from the plug-in, so a value outside the known ones gets a name rather than
    // an error.
    default: return "unknown";
  }
}

std::vector<int> SetBits(uint32_t flags) {
  std::vector<int> bits;
  // 0x00000005 gives 0 and 2. The shifted one is unsigned because bit 31 is tested as well.
  for (int b = 0; b < 32; ++b)
    if (flags & (1u << b)) bits.push_back(b);
  return bits;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps those of multi-byte UTF-8 characters above 0x20, so they
  // pass through unchanged instead of being escaped as control characters.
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
  std::string bits;
  // The separator goes in only once something has been written, so no flags leave the string
  // empty, shown as "none" below.
  for (int b : SetBits(p.getInfo.pluginFlags)) bits += (bits.empty() ? "" : ", ") + std::to_string(b);
  out << bundle.InfoValue("name") << " (" << bundle.identifier() << ")\n"
      << "  plug-in type           " << int(p.getInfo.pluginType) << " (" << TypeName(p.getInfo.pluginType) << ")\n"
      << "  flags                  " << flags << " (bits " << (bits.empty() ? "none" : bits) << ")\n"
      << "  frames to be rendered  " << p.getInfo.framesToBeRendered << "\n"
      << "  base memory needed     " << p.getInfo2.baseMemoryNeeded << " bytes\n"
      << "  sliders\n";
  // Every slot of the table is listed, whether or not the effect labelled it; the numbers shown
  // start at 1, the array at 0.
  for (int i = 0; i < plat::kFilterSliderCount; ++i) {
    const auto& s = p.getInfo2.filterSliders[i];
    char def[16];
    std::snprintf(def, sizeof def, "%.2f", double(s.defaultValue));
    out << "    " << i + 1 << ". " << FieldText(s.label, sizeof s.label) << ": "
        << FieldText(s.minLabel, sizeof s.minLabel) << " to " << FieldText(s.maxLabel, sizeof s.maxLabel)
        << ", default " << def << "\n";
  }
  out << "  button title           " << FieldText(p.getInfo3.buttonTitle, sizeof p.getInfo3.buttonTitle) << "\n"
      << "  group                  " << FieldText(p.getInfo2.group, sizeof p.getInfo2.group) << "\n";
}

void PrintJson(const plat::HYPluginParams& p, const plat::Bundle& bundle, std::ostream& out) {
  std::string bits;
  // The joined numbers go between brackets unquoted, so an effect without flags yields the valid
  // empty array [].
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
  // JSON allows no comma after the last element, hence the test against the count at the end of
  // each entry.
  for (int i = 0; i < plat::kFilterSliderCount; ++i) {
    const auto& s = p.getInfo2.filterSliders[i];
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

}  // namespace

int RunInfo(const InfoOptions& options, std::ostream& out) {
  // Declared first and therefore destroyed last, the module outlasts the parameter block that its
  // code fills in.
  const PluginModule plugin(options.bundle);
  plat::HYProcs procs = MakeHostProcs();
  // params is given the address of procs, so the table has to stay in place for as long as the
  // effect may call back.
  plat::HYPluginParams params = MakeParams(&procs, nullptr);
  // This is input for the effect and must be set before the call; the rest of the answer is
  // written into the same block.
  params.getInfo2.selectedFrames = options.selectedFrames;
  const plat::HYPluginResult result = plugin.Call(plat::kPlugGetInfo, params);
  // The result is checked before anything is printed, so a refused request leaves out untouched.
  // Failures leave as exceptions, and the return value is 0 whenever there is one.
  if (result != plat::kPluginOK) throw std::runtime_error("the effect refused the information request: " + ResultText(result));
  if (options.json)
    PrintJson(params, plugin.bundle(), out);
  else
    PrintText(params, plugin.bundle(), out);
  return 0;
}

}  // namespace vorlent
