/*
 * Picks the user's settings folder from the environment and reports it only if it is there.
 */
#include "platform/folders/Folders.h"

#include <cstdlib>
#include <system_error>

namespace plat {

std::optional<std::filesystem::path> FindPreferencesFolder() {
  std::filesystem::path folder;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    folder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    folder = std::filesystem::path(home) / ".config";
  }
  std::error_code ec;
  // With ec, a failing check yields nothing instead of throwing.
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

}  // namespace plat
