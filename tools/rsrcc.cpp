// Compiles a resource source text into a resource file.
//
//   rsrcc SOURCE OUTPUT
//
// The source holds string lists. A line `STR# ID "NAME"` (the name optional) starts a list;
// each following line is one string, in UTF-8, up to the next list; `""` stands for an empty
// string. Blank lines and lines starting with '#' followed by a blank are skipped.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rsrc/ResourceFile.h"
#include "platform/text/Str255.h"

namespace {

int Fail(const std::string& where, int line, const std::string& why) {
  std::fprintf(stderr, "%s:%d: %s\n", where.c_str(), line, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rsrcc SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return Fail(argv[1], 0, "cannot read the source");

  plat::ResourceFile file;
  std::vector<std::vector<std::string>> strings;
  std::vector<plat::Resource> lists;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.rfind("# ", 0) == 0 || line == "#") continue;
    if (line.rfind("STR# ", 0) == 0) {
      plat::Resource res;
      res.type = plat::kStringListType;
      // STR# ID, then optionally "NAME", and nothing else.
      const char* at = line.c_str() + 5;
      char* end = nullptr;
      errno = 0;
      const long id = std::strtol(at, &end, 10);
      std::string_view rest(end);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      const bool named =
          rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' && rest.find('"', 1) == rest.size() - 1;
      if (end == at || errno || id < -32768 || id > 32767 || !(rest.empty() || named) || rest.size() > 257)
        return Fail(argv[1], n, "expected STR# ID \"NAME\"");
      res.id = int16_t(id);
      if (named) res.name = std::string(rest.substr(1, rest.size() - 2));
      lists.push_back(std::move(res));
      strings.emplace_back();
      continue;
    }
    if (lists.empty()) return Fail(argv[1], n, "a string outside any STR# list");
    std::string text = plat::Utf8ToSystemText(line == "\"\"" ? std::string() : line);
    if (text.size() > 255) return Fail(argv[1], n, "a string is longer than 255 characters");
    strings.back().push_back(std::move(text));
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    lists[i].data = plat::MakeStringList(strings[i]);
    file.AddResource(std::move(lists[i]));
  }
  if (!file.SaveAtomically(argv[2])) return Fail(argv[2], 0, "cannot write the resource file");
  return 0;
}
