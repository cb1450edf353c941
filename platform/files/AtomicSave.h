// Files put in place whole or not at all, for every file the project writes. A save writes a
// temporary beside the final file under a name that only this helper makes
// (.NAME.vorlent-PID@HOST.TOKEN.part), syncs it and renames it into place, so that a crash or a
// full disk leaves the old file or the new one, never a torn one. The sweep for temporaries
// that dead processes left matches that marker and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace plat {

// How a save ended: nothing in `error` when it was saved; otherwise the step that failed and
// the system's reason, so that a caller can say what went wrong.
struct SaveStatus {
  std::error_code error;
  std::string_view step;  // "make a temporary", "write", "sync", "put in place", ...
  explicit operator bool() const { return !error; }
  // "write: No space left on device"; empty when saved.
  std::string Text() const;
};

// DIR/.NAME.vorlent-PID@HOST.TOKEN.part for DIR/NAME, TOKEN fresh and random. NAME may be a
// numbered pattern such as %05d.png; the number stays in the temporary's name. Throws
// std::system_error when the system gives no random numbers.
std::filesystem::path TemporaryName(const std::filesystem::path& final);
// The process that made a temporary of this file name on this host; nothing for other names.
std::optional<pid_t> TemporaryOwner(const std::string& fileName);
// Removes the temporaries in dir that processes of this host left when they died (kill -9, a
// crash), so that they do not pile up where files are saved again; those named by older
// versions (whose host mark two hosts could share) once unchanged for a day. Nothing else is
// touched.
void RemoveStaleTemporaries(const std::filesystem::path& dir);

// This machine's mark in a name (PID@HOST), for a folder shared with machines whose process
// numbers mean nothing here: the start of its name in letters and digits, a dash and 16 hex
// digits of a digest of the whole name, so that no two host names share it.
std::string HostTag();
std::string HostTag(std::string_view hostName);
// Whether this host has no process of that number any more (it was killed, it crashed).
bool ProcessGone(pid_t pid);

// Makes the file exclusively, never through a link, open for reading and writing with mode
// 0666 less the umask: its descriptor, or -errno.
int CreateExclusive(const std::filesystem::path& path);
// Renames from to to in one step. Without replace, a file at `to` is kept (errc::file_exists).
std::error_code PutInPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
// Syncs the folder, so that the renames made in it survive a crash.
std::error_code SyncFolder(const std::filesystem::path& dir);

// Saves `bytes` as the file at path, through a temporary made as above: fsync, rename, folder
// fsync. A symbolic link is followed and its target replaced in its own folder, unless another
// user's link lies in a sticky folder everyone may write, which the kernel would not follow
// either (a link planted in /tmp; errc::permission_denied). A file that was
// there is replaced keeping its owner, group and mode, unless it is read-only, which is left
// alone (also by root); a file that appears while saving where there was none is kept.
SaveStatus SaveFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A folder that lives only as long as this process and that no one reads after it (a run's own
// settings): saves of the files directly in it are put in place whole as ever, but not synced,
// since a crash that a sync guards against takes their only reader with it.
void AddScratchFolder(const std::filesystem::path& dir);
void RemoveScratchFolder(const std::filesystem::path& dir);

// The last failed save of the file at path in this process, since ForgetSaveFailure: the
// effect saves its settings itself, and its host learns here why the file did not change.
// Savers that refuse before SaveFile (a record of a newer release) note their reason too.
void NoteSaveFailure(const std::filesystem::path& path, const SaveStatus& status);
std::optional<SaveStatus> LastSaveFailure(const std::filesystem::path& path);
void ForgetSaveFailure(const std::filesystem::path& path);

}  // namespace plat
