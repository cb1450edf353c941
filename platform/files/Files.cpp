/*
 * Turns paths into small records and back through one shared table. MakeFSSpec and MakeFSRef enter
 * a path and store its index; FSSpecPath and FSRefPath take the index out again and look it up.
 * The table's mutex guards both directions, so threads may mix these calls. FSpMakeFSRef chains
 * the two and adds a check on disk.
 */
#include "platform/files/Files.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace plat {
namespace {

// Entry 0 is never used, so that zero means no file. Paths are never removed: an FSSpec
// may be copied anywhere and must keep resolving for the life of the process.
struct PathTable {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths{std::filesystem::path()};

  uint32_t Index(const std::filesystem::path& path) {
    // Normalising is textual: /a/./b and /a/b share an entry, but a link and its target get two.
    const std::filesystem::path full = std::filesystem::absolute(path).lexically_normal();
    std::lock_guard lock(mutex);
    const auto it = std::find(paths.begin() + 1, paths.end(), full);
    if (it != paths.end()) return uint32_t(it - paths.begin());
    paths.push_back(full);
    return uint32_t(paths.size() - 1);
  }
  std::optional<std::filesystem::path> Path(uint32_t index) {
    std::lock_guard lock(mutex);
    if (index == 0 || index >= paths.size()) return std::nullopt;
    // A copy leaves the lock, because a later push_back may move the elements.
    return paths[index];
  }
};

PathTable& Table() {
  static PathTable table;
  return table;
}

constexpr uint8_t kRefTag[4] = {'v', 'f', 'r', 'f'};

}  // namespace

FSSpec MakeFSSpec(const std::filesystem::path& path) {
  FSSpec fss{};
  fss.parID = int32_t(Table().Index(path));
  const std::string name = path.filename().string();
  const std::size_t n = std::min<std::size_t>(name.size(), 63);
  // Length byte first, then the text: a.png stores 5 and five characters.
  fss.name[0] = uint8_t(n);
  std::memcpy(fss.name + 1, name.data(), n);
  return fss;
}

FSRef MakeFSRef(const std::filesystem::path& path) {
  FSRef ref;
  const uint32_t index = Table().Index(path);
  std::memcpy(ref.hidden.data(), kRefTag, 4);
  std::memcpy(ref.hidden.data() + 4, &index, 4);
  return ref;
}

std::optional<std::filesystem::path> FSSpecPath(const FSSpec& fss) {
  return fss.parID > 0 ? Table().Path(uint32_t(fss.parID)) : std::nullopt;
}

std::optional<std::filesystem::path> FSRefPath(const FSRef& ref) {
  // An all-zero reference fails here, before its index is read.
  if (std::memcmp(ref.hidden.data(), kRefTag, 4) != 0) return std::nullopt;
  uint32_t index;
  std::memcpy(&index, ref.hidden.data() + 4, 4);
  return Table().Path(index);
}

OSErr FSpMakeFSRef(const FSSpec* fss, FSRef* ref) {
  if (!fss || !ref) return paramErr;
  *ref = FSRef{};
  const auto path = FSSpecPath(*fss);
  std::error_code ec;
  // A failing check counts as absent, and ref, cleared above, stays zero.
  if (!path || !std::filesystem::exists(*path, ec)) return fnfErr;
  *ref = MakeFSRef(*path);
  return noErr;
}

}  // namespace plat
