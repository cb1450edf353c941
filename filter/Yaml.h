// The bits of YAML the filters' MLT metadata is written with.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace vorlent_filter {

// YAML's double-quoted form: the explanations hold colons and commas.
inline std::string YamlQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The describers never set a locale: numbers come out in C's.
inline std::string YamlNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A parameter's name as a title: "border width" is "Border width".
inline std::string ParamTitle(std::string_view name) {
  std::string title(name);
  if (!title.empty()) title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
  return title;
}

// The head both describers start their metadata with, up to and with the description line.
inline std::string MetadataHead(std::string_view schema, std::string_view identifier, std::string_view title,
                                int major, int minor, std::string_view description) {
  return "schema_version: " + std::string(schema) + "\ntype: filter\nidentifier: " + std::string(identifier) +
         "\ntitle: " + std::string(title) + "\nversion: " + std::to_string(major) + "." + std::to_string(minor) +
         "\nlicense: MIT\nlanguage: en\ncreator: The Vorlent developers\ntags:\n  - Video\ndescription: " +
         YamlQuoted(description) + "\n";
}

}  // namespace vorlent_filter
