#include "app/output/OutputFiles.h"

#include "app/av/Av.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
}

namespace vorlent {
namespace {

constexpr int kIoBufferSize = 1 << 16;
constexpr std::string_view kMarker = ".vorlent-";
constexpr std::string_view kSuffix = ".part";

// This machine's name in letters and digits only, so that it can be told apart in a file name;
// a folder may be shared with other machines whose process numbers mean nothing here.
std::string HostTag() {
  std::array<char, 256> name{};
  gethostname(name.data(), name.size() - 1);
  std::string tag;
  for (const char* c = name.data(); *c && tag.size() < 32; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) tag += *c;
  return tag;
}

std::string RandomToken() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, 12> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
    throw std::runtime_error(std::string("no random numbers for a temporary name: ") + std::strerror(errno));
  std::string token;
  for (unsigned char b : bytes) token += kLetters[b % kLetters.size()];
  return token;
}

// The process number in a temporary's name made on this host; nothing for other names.
std::optional<pid_t> OwnerOf(const std::string& name, const std::string& host) {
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

struct DescriptorIo {
  int fd;
};

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  const ssize_t n = read(static_cast<DescriptorIo*>(opaque)->fd, buf, std::size_t(size));
  return n > 0 ? int(n) : n == 0 ? AVERROR_EOF : AVERROR(errno);
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
  const int fd = static_cast<DescriptorIo*>(opaque)->fd;
  for (int done = 0; done < size;) {
    const ssize_t n = write(fd, buf + done, std::size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    done += int(n);
  }
  return size;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<DescriptorIo*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

std::optional<int> PipeDescriptor(const std::string& name) {
  if (name == "-" || name == "pipe:") return 1;
  if (!name.starts_with("pipe:")) return std::nullopt;
  const std::string digits = name.substr(5);
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(digits);
}

std::filesystem::path TemporaryName(const std::filesystem::path& final) {
  return final.parent_path() / ("." + final.filename().string() + std::string(kMarker) + std::to_string(getpid()) +
                                "@" + HostTag() + "." + RandomToken() + std::string(kSuffix));
}

void RemoveStaleTemporaries(const std::filesystem::path& dir) {
  const std::string host = HostTag();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    const std::string name = entry.path().filename().string();
    const std::optional<pid_t> owner = OwnerOf(name, host);
    if (!owner || *owner == getpid() || kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (entry.symlink_status(ignored).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(entry.path(), ignored);
  }
}

AVIOContext* OpenDescriptorIo(int fd) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  auto* opaque = new DescriptorIo{fd};
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, opaque, ReadPacket, WritePacket, Seek) : nullptr;
  if (!io) {
    av_free(buffer);
    delete opaque;
    close(fd);
    throw std::bad_alloc();
  }
  struct stat st {};
  io->seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? AVIO_SEEKABLE_NORMAL : 0;
  return io;
}

int CloseDescriptorIo(AVIOContext* io) {
  if (!io) return 0;
  avio_flush(io);
  int result = io->error;
  auto* opaque = static_cast<DescriptorIo*>(io->opaque);
  if (close(opaque->fd) != 0 && result == 0) result = AVERROR(errno);
  delete opaque;
  av_freep(&io->buffer);
  avio_context_free(&io);
  return result;
}

int CreateExclusiveIo(AVFormatContext*, AVIOContext** io, const char* name, int flags, AVDictionary**) {
  // Reading back what was written (moving an index to the front) opens the file again.
  const int fd = (flags & AVIO_FLAG_WRITE) ? open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                                           : open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return AVERROR(errno);
  try {
    *io = OpenDescriptorIo(fd);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  return 0;
}

int CloseIo(AVFormatContext*, AVIOContext* io) { return CloseDescriptorIo(io); }

void PutInPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
  int r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), overwrite ? 0 : RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL && !overwrite) {  // a file system without the flag: a link cannot replace either
    r = link(from.c_str(), to.c_str());
    if (r == 0) unlink(from.c_str());
  }
  if (r == 0) return;
  if (errno == EEXIST)
    throw std::runtime_error(to.string() + ": appeared while rendering and is kept; give -y to replace it");
  throw std::runtime_error(to.string() + ": cannot put the output in place: " + std::strerror(errno));
}

void CheckOutputName(const std::filesystem::path& path, const std::filesystem::path& input, bool overwrite) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return;
  if (std::filesystem::equivalent(path, input, ec))
    throw std::runtime_error(path.string() + ": is the clip itself; choose another output name");
  if (std::filesystem::is_directory(std::filesystem::status(path, ec)))
    throw std::runtime_error(path.string() + ": is a folder; name a file in it");
  if (!overwrite) throw std::runtime_error(path.string() + ": exists; give -y (--overwrite) to replace it");
}

}  // namespace vorlent
