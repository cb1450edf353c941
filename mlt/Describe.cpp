// Writes the vorlent filter's MLT metadata (what `melt -query filter=vorlent` and the editors
// show) from the parameter table and the properties the service takes them by.
#include <algorithm>
#include <cstdio>
#include <string>

#include "filter/FilterInstance.h"
#include "filter/Yaml.h"
#include "mlt/Properties.h"
#include "platform/image/BlendNames.h"

namespace {

using namespace vorlent_filter;

std::string Parameter(int index) {
  const ParamInfo& p = GetParamInfo(index);
  const vorlent_mlt::Property property = vorlent_mlt::PropertyOf(index);
  std::string y = "  - identifier: " + YamlQuoted(property.name) + "\n    title: " + YamlQuoted(ParamTitle(p.name)) +
                  "\n    description: " + YamlQuoted(p.explanation) + "\n    unit: " + YamlQuoted(property.unit) +
                  "\n    mutable: yes\n";
  const double a = p.minimum * property.scale, b = p.maximum * property.scale;
  switch (p.type) {
    case ParamType::kDouble:
      if (index == kThreads) return y + "    type: integer\n    minimum: 0\n    maximum: 64\n    default: 0\n";
      return y + "    type: float\n    minimum: " + YamlNumber(std::min(a, b)) +
             "\n    maximum: " + YamlNumber(std::max(a, b)) +
             "\n    default: " + YamlNumber(p.defaultValue * property.scale + 0.0) +
             "\n    animation: yes\n    widget: spinner\n";
    case ParamType::kBool:
      return y + "    type: boolean\n    default: " + YamlNumber(p.defaultValue) + "\n    widget: checkbox\n";
    case ParamType::kColour:
      return y + "    type: color\n    default: \"#000000\"\n    animation: yes\n    widget: color\n";
    case ParamType::kString:
      break;
  }
  if (index == kRect) return y + "    type: rect\n    animation: yes\n";
  if (index == kBlendMode) {
    y += "    type: string\n    default: normal\n    widget: combo\n    values:\n";
    for (std::string_view mode : plat::kBlendModeNames) y += "      - " + std::string(mode) + "\n";
    return y;
  }
  return y + "    type: string\n    argument: yes\n    widget: fileopen\n";
}

}  // namespace

int main() {
  std::string y = MetadataHead("7.0", kFilterName, "Picture in Frame", kFilterMajorVersion, kFilterMinorVersion,
                               kFilterExplanation) +
                  "keywords: logo overlay watermark picture image\nnotes: >\n"
                  "  The picture is the resource (melt: -filter vorlent:FILE), named in a project relative to\n"
                  "  it. The rectangle (X Y W H in the profile's pixels or in percent) takes the place of left,\n"
                  "  right, top and bottom, fractions of the frame; it, border, opacity, rotation and the border\n"
                  "  colour can be keyframed, with MLT's interpolations.\nparameters:\n";
  for (int i = 0; i < kParamCount; ++i) y += Parameter(i);
  std::fputs(y.c_str(), stdout);
  return 0;
}
