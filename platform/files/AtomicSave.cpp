#include "platform/files/AtomicSave.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace plat {
namespace {

// TemporaryName writes these two and TemporaryOwner looks for them, so changing either leaves
// temporaries with the former spelling unrecognized.
constexpr std::string_view kMarker = ".vorlent-";
constexpr std::string_view kSuffix = ".part";

std::error_code Errno() { return {errno, std::generic_category()}; }

std::string RandomToken() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, 12> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
    throw std::system_error(Errno(), "no random numbers for a temporary name");
  std::string token;
  for (unsigned char b : bytes) token += kLetters[b % kLetters.size()];
  return token;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Whether the kernel's protected-symlinks rule lets this process follow the link: in a sticky
// folder that everyone may write (/tmp), only a link of its own or of the folder's owner, so
// that a link another user planted there cannot send a save elsewhere.
bool MayFollow(const std::filesystem::path& link) {
  struct stat l {
  }, d{};
  if (::lstat(link.c_str(), &l) != 0 || ::stat(FolderOf(link).c_str(), &d) != 0) return true;  // found missing later
  const bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
  return !shared || l.st_uid == ::geteuid() || l.st_uid == d.st_uid;
}

// The file a path names, its symbolic links followed (a dangling one to the file it would
// name), so that a linked file is replaced where it lies and the link stays. Nothing for a loop
// (errc::too_many_symbolic_link_levels) or a link the rule above does not follow (errc::permission_denied).
std::optional<std::filesystem::path> LinkTarget(std::filesystem::path path, std::errc& whyNot) {
  whyNot = std::errc::too_many_symbolic_link_levels;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    if (!MayFollow(path)) {
      whyNot = std::errc::permission_denied;
      return std::nullopt;
    }
    const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return std::nullopt;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write of nothing sets no errno, and the caller reads errno for its status, so one is
    // supplied.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

std::string ThisHostName() {
  std::array<char, 256> name{};
  gethostname(name.data(), name.size() - 1);
  return name.data();
}

// The host mark older versions wrote: the name's letters and digits, cut at 32. Two hosts could
// share it, so their temporaries are only swept once nothing has changed them for a day.
std::string OldHostTag() {
  std::string tag;
  for (const char c : ThisHostName())
    if (std::isalnum(static_cast<unsigned char>(c)) && tag.size() < 32) tag += c;
  return tag;
}
constexpr auto kOldTemporaryAge = std::chrono::hours(24);

// The process that made a temporary of this file name on the host of this mark.
std::optional<pid_t> OwnerMarked(const std::string& name, const std::string& host) {
  if (name.empty() || name[0] != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  const auto marker = name.rfind(kMarker);
  if (marker == std::string::npos) return std::nullopt;
  const char* p = name.c_str() + marker + kMarker.size();
  char* end = nullptr;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '@' || pid <= 0) return std::nullopt;
  const std::string rest(end + 1);
  if (rest.compare(0, host.size(), host) != 0 || rest.size() <= host.size() || rest[host.size()] != '.')
    return std::nullopt;
  return pid_t(pid);
}

}  // namespace

std::string HostTag(std::string_view hostName) {
  std::string tag;
  for (const char c : hostName)
    if (std::isalnum(static_cast<unsigned char>(c)) && tag.size() < 24) tag += c;
  // 64-bit FNV-1a of the whole name: names that differ only in what the readable part leaves
  // out (node-1 and node1, a long common start) still differ.
  uint64_t digest = 0xcbf29ce484222325;
  for (const char c : hostName) digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  static constexpr std::string_view kHex = "0123456789abcdef";
  tag += '-';
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(digest >> shift) & 0xF];
  return tag;
}

std::string HostTag() { return HostTag(ThisHostName()); }

// Signal 0 only probes. A process of another user fails with EPERM yet exists, so ESRCH alone
// counts as gone; zero and negative ids would address process groups.
bool ProcessGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

std::string SaveStatus::Text() const { return error ? std::string(step) + ": " + error.message() : std::string(); }

// For "a.txt" in process 123 on "myhost" the name is ".a.txt.vorlent-123@myhost.", then the random
// token and ".part".
std::filesystem::path TemporaryName(const std::filesystem::path& final) {
  return final.parent_path() / ("." + final.filename().string() + std::string(kMarker) + std::to_string(getpid()) +
                                "@" + HostTag() + "." + RandomToken() + std::string(kSuffix));
}

std::optional<pid_t> TemporaryOwner(const std::string& name) { return OwnerMarked(name, HostTag()); }

void RemoveStaleTemporaries(const std::filesystem::path& dir) {
  const std::string host = HostTag(), oldHost = OldHostTag();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    const std::string name = entry.path().filename().string();
    std::optional<pid_t> owner = OwnerMarked(name, host);
    std::error_code ignored;
    if (!owner && (owner = OwnerMarked(name, oldHost))) {
      const auto changed = std::filesystem::last_write_time(entry.path(), ignored);
      if (ignored || std::filesystem::file_time_type::clock::now() - changed < kOldTemporaryAge) continue;
    }
    if (!owner || *owner == getpid() || !ProcessGone(*owner)) continue;
    if (entry.symlink_status(ignored).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(entry.path(), ignored);
  }
}

// O_EXCL makes an existing name, even a symbolic link, an error. The result is a descriptor or a
// negated errno, which the caller turns back.
int CreateExclusive(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? -errno : fd;
}

// Without replace, a file that appeared at the destination since the caller looked makes this fail
// instead of being overwritten. On success the source name is given up.
std::error_code PutInPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  int r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL && !replace) {  // a file system without the flag: a link cannot replace either
    r = ::link(from.c_str(), to.c_str());
    if (r == 0) ::unlink(from.c_str());
  }
  return r == 0 ? std::error_code() : Errno();
}

std::error_code SyncFolder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  std::error_code ec;
  // The error is taken before close, which may change errno.
  if (::fsync(fd) != 0) ec = Errno();
  ::close(fd);
  return ec;
}

namespace {

std::mutex gFailuresMutex;
std::map<std::string, SaveStatus>& Failures() {
  static auto* failures = new std::map<std::string, SaveStatus>;  // never destroyed: saves may run during exit
  return *failures;
}

// Makes different spellings of a path meet: "x/../f" and "f" give one key. The work is on the text
// alone, so a link and its target keep separate keys.
std::string FailureKey(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

SaveStatus SaveFileOnce(const std::filesystem::path& path, std::span<const uint8_t> bytes);

std::mutex gScratchMutex;
std::set<std::string>& ScratchFolders() {
  static auto* folders = new std::set<std::string>;  // never destroyed, as the failures above
  return *folders;
}

bool IsScratchFolder(const std::filesystem::path& dir) {
  const std::lock_guard lock(gScratchMutex);
  return !ScratchFolders().empty() && ScratchFolders().contains(FailureKey(dir));
}

}  // namespace

void AddScratchFolder(const std::filesystem::path& dir) {
  const std::string key = FailureKey(dir);
  const std::lock_guard lock(gScratchMutex);
  ScratchFolders().insert(key);
}

void RemoveScratchFolder(const std::filesystem::path& dir) {
  const std::string key = FailureKey(dir);
  const std::lock_guard lock(gScratchMutex);
  ScratchFolders().erase(key);
}

void NoteSaveFailure(const std::filesystem::path& path, const SaveStatus& status) {
  if (!status.error) return;
  const std::lock_guard lock(gFailuresMutex);
  Failures()[FailureKey(path)] = status;
}

std::optional<SaveStatus> LastSaveFailure(const std::filesystem::path& path) {
  const std::lock_guard lock(gFailuresMutex);
  const auto it = Failures().find(FailureKey(path));
  if (it == Failures().end()) return std::nullopt;
  return it->second;
}

void ForgetSaveFailure(const std::filesystem::path& path) {
  const std::lock_guard lock(gFailuresMutex);
  Failures().erase(FailureKey(path));
}

SaveStatus SaveFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const SaveStatus status = SaveFileOnce(path, bytes);
  NoteSaveFailure(path, status);
  return status;
}

namespace {

SaveStatus SaveFileOnce(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::errc whyNot{};
  const auto target = LinkTarget(path, whyNot);
  if (!target) return {std::make_error_code(whyNot), "follow the link"};
  struct stat old;
  const bool replacing = ::stat(target->c_str(), &old) == 0;
  // A file its owner made read-only is left as it is, also by root.
  if (replacing && (::access(target->c_str(), W_OK) != 0 || (old.st_mode & 0222) == 0))
    return {std::make_error_code(std::errc::permission_denied), "replace a read-only file"};
  const std::filesystem::path dir = FolderOf(*target);
  RemoveStaleTemporaries(dir);

  // In the target's own folder, so that the rename replaces it in one step.
  std::filesystem::path temp;
  try {
    temp = TemporaryName(*target);
  } catch (const std::system_error& e) {
    return {e.code(), "name a temporary"};
  }
  const int fd = CreateExclusive(temp);
  if (fd < 0) return {std::error_code(-fd, std::generic_category()), "make a temporary"};
  SaveStatus status;
  auto failed = [&](std::string_view step) {
    if (!status.error) status = {Errno(), step};
  };
  // The replaced file's owner, group and mode stay (a run as root keeps the user's file theirs).
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) failed("keep the mode");
  if (!status.error && replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::geteuid() == 0)  // others cannot give files away
    failed("keep the owner");
  if (!status.error && !WriteAll(fd, bytes)) failed("write");
  const bool scratch = IsScratchFolder(dir);
  if (!status.error && !scratch && ::fsync(fd) != 0) failed("sync");
  if (::close(fd) != 0) failed("close");
  if (!status.error) {
    if (const std::error_code ec = PutInPlace(temp, *target, replacing)) status = {ec, "put in place"};
  }
  if (status.error) {
    ::unlink(temp.c_str());
    return status;
  }
  // The file is in place once renamed: a folder that cannot be synced afterwards makes the
  // rename less durable, not the save failed.
  if (!scratch) SyncFolder(dir);
  return {};
}

}  // namespace

}  // namespace plat
