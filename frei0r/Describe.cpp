// Writes the filter's MLT metadata (what `melt -query filter=frei0r.vorlent` and the editors
// show) from the parameter table, so that it cannot drift from what the filter takes.
#include <frei0r.h>

#include <cstdio>
#include <string>

#include "filter/FilterInstance.h"
#include "filter/Yaml.h"
#include "platform/image/BlendNames.h"

int main() {
  using namespace vorlent_filter;
  std::string y = MetadataHead("0.3", "frei0r." + std::string(kFilterName), "Picture in Frame (frei0r)",
                               kFilterMajorVersion, kFilterMinorVersion, kFilterExplanation) +
                  "notes: >\n  Parameters are taken by name (quote names with blanks, \"border width=0.2\") or by\n"
                  "  number (5=0.2). The rectangle's edges are fractions of the frame; values beyond 0 to 1 reach\n"
                  "  past it. Numbers can be keyframed.\nparameters:\n";
  for (const ParamInfo& p : Params()) {
    y += "  - identifier: " + YamlQuoted(p.name) + "\n    title: " + YamlQuoted(ParamTitle(p.name)) +
         "\n    description: " + YamlQuoted(p.explanation) + "\n    unit: " + YamlQuoted(p.unit) +
         "\n    mutable: yes\n";
    switch (p.type) {
      case ParamType::kDouble:
        y += "    type: float\n    minimum: " + YamlNumber(p.minimum) + "\n    maximum: " + YamlNumber(p.maximum) +
             "\n    default: " + YamlNumber(p.defaultValue) + "\n    animation: yes\n    widget: spinner\n";
        break;
      case ParamType::kBool:
        y += "    type: boolean\n    default: " + YamlNumber(p.defaultValue) + "\n    widget: checkbox\n";
        break;
      case ParamType::kColour:
        y += "    type: color\n    default: \"#000000\"\n    widget: color\n";
        break;
      default:
        if (&p == &GetParamInfo(kBlendMode)) {
          y += "    type: string\n    default: normal\n    widget: combo\n    values:\n";
          for (std::string_view mode : plat::kBlendModeNames) y += "      - " + std::string(mode) + "\n";
        } else {
          y += "    type: string\n    widget: fileopen\n";
        }
    }
  }
  std::fputs(y.c_str(), stdout);
  return 0;
}
