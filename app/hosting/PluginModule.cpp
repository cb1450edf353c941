/*
 * Turns a bundle folder into a callable effect: the bundle's files are checked, the module is
 * loaded, and the address of its main is kept for Call. The checks come before dlopen so that a
 * damaged installation ends in a message naming the file. Call passes the selector twice, as an
 * argument and in the parameter block, and so changes the caller's block.
 */
#include "app/hosting/PluginModule.h"

#include "app/hosting/ElfCheck.h"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace vorlent {

PluginModule::PluginModule(const std::filesystem::path& bundleDir) {
  auto opened = plat::Bundle::Open(bundleDir);
  if (!opened)
    throw std::runtime_error(bundleDir.string() + ": not an effect bundle (no Info file naming an identifier)");
  // A bundle that names no resource file is accepted; one that names a file must also have yielded
  // its resources.
  if (const std::string texts = opened->InfoValue("resources"); !texts.empty() && !opened->Resources()) {
    const auto file = opened->ResourcesPath() / texts;
    std::error_code ec;
    throw std::runtime_error(file.string() +
                             (!std::filesystem::exists(file, ec) ? ": the bundle's resource file is missing"
                              : std::filesystem::is_directory(file, ec)
                                  ? ": is a folder, not the bundle's resource file"
                                  : ": the bundle's resource file is damaged") +
                             "; reinstall the bundle");
  }
  const auto exe = opened->ExecutablePath();
  if (const std::string problem = ElfProblem(exe); !problem.empty())
    throw std::runtime_error(exe.string() + ": the effect's module is " + problem + "; reinstall the bundle");
  // RTLD_NOW resolves all symbols here, so a missing function fails with a message now and not in
  // the middle of a render. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
  // later.
  handle_ = dlopen(exe.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("cannot load the effect: ") + dlerror());
  main_ = reinterpret_cast<decltype(main_)>(dlsym(handle_, "main"));
  if (!main_) {
    dlclose(handle_);
    throw std::runtime_error(exe.string() + ": the module exports no entry point 'main'");
  }
  // Only a bundle whose module loaded is the effect's: a failed one must not stand in for the
  // next bundle of its identifier.
  bundle_ = &plat::RegisterBundle(std::move(*opened));
}

// The module stays loaded: the effect keeps process-wide state for the life of the process.
PluginModule::~PluginModule() = default;

plat::HYPluginResult PluginModule::Call(plat::HYPluginSelector selector, plat::HYPluginParams& params) const {
  params.selector = selector;
  return plat::HYPluginResult(main_(selector, &params));
}

std::filesystem::path DefaultBundlePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = ec ? std::filesystem::current_path() : exe.parent_path();
  // For a program in /usr/bin the second candidate is /usr/bin/../lib/vorlent/tamrik.bundle. When
  // neither holds an Info file the first is returned all the same, so a failure to open it names a
  // definite path.
  for (const auto& candidate : {dir / "tamrik.bundle", dir / ".." / "lib" / "vorlent" / "tamrik.bundle"})
    if (std::filesystem::exists(candidate / "Info", ec)) return candidate;
  return dir / "tamrik.bundle";
}

plat::HYPluginParams MakeParams(plat::HYProcs* procs, void* instance) {
  plat::HYPluginParams params{};
  params.interfaceVersion = 4;
  params.procs = procs;
  params.instance = instance;
  return params;
}

}  // namespace vorlent
