#include "app/looks/SavedLook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/looks/SettingsRecord.h"
#include "app/records/OwnFiles.h"
#include "platform/files/AtomicSave.h"

namespace vorlent::looks {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLookFile = "vorlent-look";

// A run's folder is named vorlent-run-PID@HOST.XXXXXX, so that one a killed run left is known.
constexpr std::string_view kRunPrefix = "vorlent-run-";

// The process of this host whose run folder has this name; nothing for any other name.
std::optional<pid_t> RunFolderOwner(const std::string& name, const std::string& host) {
  if (!name.starts_with(kRunPrefix)) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(kRunPrefix.size());
  const std::size_t at = rest.find('@');
  // Nine digits at most keep the number within stol and a 32-bit pid_t.
  if (at == 0 || at == std::string_view::npos || at > 9 ||
      rest.substr(0, at).find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const std::string_view tail = rest.substr(at + 1);
  // The 7 is the dot and the six characters mkdtemp fills in. Comparing the full length first
  // keeps the index in range and lets the host name itself contain dots.
  if (tail.size() != host.size() + 7 || !tail.starts_with(host) || tail[host.size()] != '.') return std::nullopt;
  for (const char c : tail.substr(host.size() + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return pid_t(std::stol(std::string(rest.substr(0, at))));
}

// Removes the run folders that runs of this host left in dir when they were killed. A living
// run's folder, another user's, and anything not named as ours are left alone.
void RemoveDeadRunFolders(const fs::path& dir) {
  const std::string host = plat::HostTag();
  std::error_code ec;
  // An error ends the sweep quietly, since failing to tidy up must not stop the run.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<pid_t> owner = RunFolderOwner(it->path().filename().string(), host);
    // A folder with this process's own number may belong to another RunFolder still in use.
    if (!owner || *owner == getpid() || !plat::ProcessGone(*owner)) continue;
    struct stat st{};
    // lstat does not follow links, so a symbolic link with a fitting name is no directory here and
    // is passed over.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Finds a key in the "key=value" lines ReadPreset returns. The first match counts, and a missing
// key gives the same empty string as an empty value.
std::string Value(const std::string& extras, const std::string& key) {
  const std::string prefix = key + "=";
  for (std::size_t at = 0; at < extras.size();) {
    const std::size_t end = extras.find('\n', at);
    // Without a final line end, end is npos and substr stops at the end of the text.
    const std::string line = extras.substr(at, end - at);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    at = end == std::string::npos ? extras.size() : end + 1;
  }
  return {};
}

}  // namespace

fs::path LookFile(const fs::path& folder) { return folder / kLookFile; }

void SaveLook(const fs::path& folder, const Look& look, const std::optional<tamrik::configSaveRec>& record,
              const std::string& command) {
  Look absolute = look;
  std::string extra;
  if (look.picture) {
    absolute.picture = fs::absolute(*look.picture).lexically_normal();
    extra += "digest = " + records::FileDigest(*absolute.picture) + "\n";
  }
  const std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  extra += "saved = by " + command + " on " + when + "\n";
  const fs::path file = LookFile(folder);
  // The look file first: when the settings cannot follow, it is put back as it was.
  std::error_code ec;
  std::optional<std::string> before;
  if (fs::exists(fs::symlink_status(file, ec))) {
    std::ifstream in(file, std::ios::binary);
    before = std::string(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) throw std::runtime_error("the look was not saved: " + file.string() + ": cannot be read");
  }
  try {
    WritePreset(absolute, file, extra);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("the look was not saved: ") + e.what() + "; your saved look is as it was");
  }
  if (!record) return;
  try {
    WriteRecord(folder, *record);
  } catch (const std::runtime_error& e) {
    std::string back = "; your saved look is as it was";
    try {
      if (before)
        records::SaveOwnFile(file, *before);
      else
        fs::remove(file);
    } catch (const std::exception& undo) {
      back = "; and the look file could not be put back as it was: " + std::string(undo.what());
    }
    throw std::runtime_error(e.what() + back);
  }
}

std::optional<SavedLook> ReadSavedLook(const fs::path& folder) {
  const fs::path file = LookFile(folder);
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::string extras;
  SavedLook saved;
  saved.look = ReadPreset(file, &extras, "digest saved");
  saved.digest = Value(extras, "digest");
  saved.saved = Value(extras, "saved");
  // Every look we save says when; one without is damaged, not a look of no picture.
  if (saved.saved.empty()) throw ValueError(file.string() + ": is damaged (it does not say when it was saved); save your look again with vorlent configure");
  return saved;
}

RunFolder::RunFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // Absolute, or the effect would take the folder for none and read the user's own settings.
  const fs::path dir = fs::absolute(tmp && *tmp ? tmp : "/tmp");
  RemoveDeadRunFolders(dir);
  std::string pattern =
      (dir / (std::string(kRunPrefix) + std::to_string(getpid()) + "@" + plat::HostTag() + ".XXXXXX")).string();
  // mkdtemp makes the folder and writes its final name into pattern, so path_ is taken only
  // afterwards. If it fails, the destructor does not run and there is nothing to remove.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the run's settings in " + pattern);
  path_ = pattern;
  plat::AddScratchFolder(path_);
}

RunFolder::~RunFolder() {
  plat::RemoveScratchFolder(path_);
  std::error_code ec;
  // The error code form is used because an exception leaving a destructor would end the program.
  fs::remove_all(path_, ec);
}

}  // namespace vorlent::looks
