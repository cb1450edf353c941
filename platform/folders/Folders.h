// Well-known folders of the current user.
#pragma once

#include <filesystem>
#include <optional>

namespace plat {

// The preferences folder: $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config.
// Nothing when that folder does not exist; it is never created here.
std::optional<std::filesystem::path> FindPreferencesFolder();

}  // namespace plat
