// Writes the filter's MLT metadata (what `melt -query filter=frei0r.vorlent` and the editors
// show) from the parameter table, so that it cannot drift from what the filter takes.
#include <frei0r.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "filter/FilterInstance.h"
#include "platform/image/BlendNames.h"

namespace {

// YAML's double-quoted form: the explanations hold colons and commas.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Title(std::string_view name) {
  std::string title(name);
  if (!title.empty()) title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
  return title;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

int main() {
  using namespace vorlent_filter;
  std::string y = "schema_version: 0.3\ntype: filter\nidentifier: frei0r." + std::string(kFilterName) +
                  "\ntitle: Vorlent picture\nversion: " + std::to_string(kFilterMajorVersion) + "." +
                  std::to_string(kFilterMinorVersion) +
                  "\nlicense: MIT\nlanguage: en\ncreator: The Vorlent developers\ntags:\n  - Video\ndescription: " +
                  Quoted(kFilterExplanation) +
                  "\nnotes: >\n  Parameters are taken by name (quote names with blanks, \"border width=0.2\") or by\n"
                  "  number (5=0.2). The rectangle's edges are fractions of the frame; values beyond 0 to 1 reach\n"
                  "  past it. Numbers can be keyframed.\nparameters:\n";
  for (const ParamInfo& p : Params()) {
    y += "  - identifier: " + Quoted(p.name) + "\n    title: " + Quoted(Title(p.name)) +
         "\n    description: " + Quoted(p.explanation) + "\n    unit: " + Quoted(p.unit) + "\n    mutable: yes\n";
    switch (p.type) {
      case ParamType::kDouble:
        y += "    type: float\n    minimum: " + Number(p.minimum) + "\n    maximum: " + Number(p.maximum) +
             "\n    default: " + Number(p.defaultValue) + "\n    animation: yes\n    widget: spinner\n";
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
