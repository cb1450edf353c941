// An effect bundle loaded into the host: registered, its module opened, its entry point found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/abi/HostABI.h"
#include "platform/bundle/Bundle.h"

namespace vorlent {

class PluginModule {
 public:
  // Throws std::runtime_error with a reason a user can act on.
  explicit PluginModule(const std::filesystem::path& bundleDir);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const plat::Bundle& bundle() const { return *bundle_; }
  plat::HYPluginResult Call(plat::HYPluginSelector selector, plat::HYPluginParams& params) const;

 private:
  const plat::Bundle* bundle_ = nullptr;
  void* handle_ = nullptr;
  uint32_t (*main_)(int32_t, plat::HYPluginParams*) = nullptr;
};

// The bundle beside the program in a build tree, or under lib/vorlent in an installed one.
std::filesystem::path DefaultBundlePath();

// The parameter block a host hands to every call, owned by the caller.
plat::HYPluginParams MakeParams(plat::HYProcs* procs, void* instance);

}  // namespace vorlent
