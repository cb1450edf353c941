// Bundles: a folder with an Info file (identifier, executable, resource file) and a Resources
// folder. Hosts register the bundles they load so that code finds its own by identifier.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rsrc/ResourceFile.h"

namespace plat {

class Bundle {
 public:
  // Reads dir/Info; nothing when it is missing or names no identifier.
  static std::optional<Bundle> Open(const std::filesystem::path& dir);

  const std::filesystem::path& path() const { return dir_; }
  const std::string& identifier() const { return info_.at("identifier"); }
  std::string InfoValue(std::string_view key) const;
  std::filesystem::path ExecutablePath() const;
  std::filesystem::path ResourcesPath() const { return dir_ / "Resources"; }
  // The bundle's resource file, read when the bundle opened; nil when it has none that opens.
  const ResourceFile* Resources() const { return resources_ ? &*resources_ : nullptr; }
  // Resources/NAME.TYPE (e.g. "manual", "pdf") when it exists.
  std::optional<std::filesystem::path> NamedResource(std::string_view name, std::string_view type) const;

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string, std::less<>> info_;
  std::optional<ResourceFile> resources_;
};

// Registers the bundle under its identifier (a second registration of an identifier keeps the
// first) and returns the registered one, which lives until the process ends.
const Bundle& RegisterBundle(Bundle bundle);
const Bundle* BundleWithIdentifier(std::string_view identifier);

}  // namespace plat
