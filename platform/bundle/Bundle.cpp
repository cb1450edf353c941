/*
 * Reads a folder's Info file into keys and values, loads the resource file it names, and keeps
 * registered bundles in one process-wide table. Bundle::Open yields a bundle only with a non-empty
 * identifier, which identifier() and the table's keys rely on. Registration and lookup take the
 * same mutex, and the table owns the bundles it hands out.
 */
#include "platform/bundle/Bundle.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

namespace plat {
namespace {

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Bundle>, std::less<>> bundles;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::optional<Bundle> Bundle::Open(const std::filesystem::path& dir) {
  std::ifstream in(dir / "Info");
  if (!in) return std::nullopt;
  Bundle bundle;
  bundle.dir_ = dir;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first equals sign splits the line, so "a = b=c" gives key "a" and value "b=c". A
    // later line with the same key replaces the earlier value.
    bundle.info_[Trim(std::string_view(line).substr(0, eq))] = Trim(std::string_view(line).substr(eq + 1));
  }
  if (bundle.InfoValue("identifier").empty()) return std::nullopt;
  const std::string rsrc = bundle.InfoValue("resources");
  if (!rsrc.empty()) bundle.resources_ = ResourceFile::Load(bundle.ResourcesPath() / rsrc);
  return bundle;
}

std::string Bundle::InfoValue(std::string_view key) const {
  const auto it = info_.find(key);
  return it == info_.end() ? std::string() : it->second;
}

std::filesystem::path Bundle::ExecutablePath() const { return dir_ / InfoValue("executable"); }

std::optional<std::filesystem::path> Bundle::NamedResource(std::string_view name, std::string_view type) const {
  std::string file(name);
  if (!type.empty()) file.append(".").append(type);
  auto p = ResourcesPath() / file;
  // With an error code the check does not throw: a path that cannot be examined counts as missing.
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  return p;
}

const Bundle& RegisterBundle(Bundle bundle) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  // The identifier is copied into the key before the bundle is moved from, and a null placeholder
  // goes in first so that a second registration allocates nothing.
  auto [it, inserted] = reg.bundles.try_emplace(bundle.identifier(), nullptr);
  if (inserted) it->second = std::make_unique<Bundle>(std::move(bundle));
  return *it->second;
}

const Bundle* BundleWithIdentifier(std::string_view identifier) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  const auto it = reg.bundles.find(identifier);
  return it == reg.bundles.end() ? nullptr : it->second.get();
}

}  // namespace plat
