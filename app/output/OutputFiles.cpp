#include "app/output/OutputFiles.h"

#include "app/av/Av.h"
#include "platform/files/AtomicSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
}

namespace vorlent {
namespace {

constexpr int kIoBufferSize = 1 << 16;
constexpr int64_t kWriteOutBytes = 8 << 20;
struct DescriptorIo {
  int fd;
  bool writeOut = false;
  int64_t unsent = 0;  // bytes written since the disk was last asked to write out
};

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  const ssize_t n = read(static_cast<DescriptorIo*>(opaque)->fd, buf, std::size_t(size));
  return n > 0 ? int(n) : n == 0 ? AVERROR_EOF : AVERROR(errno);
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
  auto* io = static_cast<DescriptorIo*>(opaque);
  for (int done = 0; done < size;) {
    const ssize_t n = write(io->fd, buf + done, std::size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    done += int(n);
  }
  io->unsent += size;
  if (io->writeOut && io->unsent >= kWriteOutBytes) {
    // Starts the write-out without waiting for it; pipes and devices refuse, which is no matter.
    sync_file_range(io->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    io->unsent = 0;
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
  // At most four digits keeps stoi in range: "pipe:12" gives 12, while "pipe:x" and "pipe:12345"
  // give nothing.
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(digits);
}

AVIOContext* OpenDescriptorIo(int fd) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  auto* opaque = new DescriptorIo{fd};
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, opaque, ReadPacket, WritePacket, Seek) : nullptr;
  // The descriptor is closed here before throwing, so a caller that catches the exception must not
  // close it again.
  if (!io) {
    av_free(buffer);
    delete opaque;
    close(fd);
    throw std::bad_alloc();
  }
  struct stat st {};
  // Muxers go back to patch sizes or indexes only where the output is seekable; a pipe or terminal
  // gets 0.
  io->seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? AVIO_SEEKABLE_NORMAL : 0;
  return io;
}

void WriteOutAsWritten(AVIOContext* io) { static_cast<DescriptorIo*>(io->opaque)->writeOut = true; }

int CloseDescriptorIo(AVIOContext* io, bool sync) {
  if (!io) return 0;
  avio_flush(io);
  int result = io->error;
  auto* opaque = static_cast<DescriptorIo*>(io->opaque);
  // A file is on the disk before it is renamed into place; a pipe has nothing to sync.
  struct stat st {};
  if (sync && result == 0 && fstat(opaque->fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(opaque->fd) != 0)
    result = AVERROR(errno);
  if (close(opaque->fd) != 0 && result == 0) result = AVERROR(errno);
  delete opaque;
  av_freep(&io->buffer);
  avio_context_free(&io);
  return result;
}

int CreateExclusiveIo(AVFormatContext*, AVIOContext** io, const char* name, int flags, AVDictionary**) {
  // Reading back what was written (moving an index to the front) opens the file again.
  const int fd = (flags & AVIO_FLAG_WRITE) ? plat::CreateExclusive(name) : open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return (flags & AVIO_FLAG_WRITE) ? AVERROR(-fd) : AVERROR(errno);
  try {
    *io = OpenDescriptorIo(fd);
  } catch (const std::bad_alloc&) {
    // A C++ exception must not pass through FFmpeg's C code, so it becomes an error code; the
    // descriptor is already closed by then.
    return AVERROR(ENOMEM);
  }
  return 0;
}

int CloseIo(AVFormatContext*, AVIOContext* io) { return CloseDescriptorIo(io); }

void PutInPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
  const std::error_code ec = plat::PutInPlace(from, to, overwrite);
  if (!ec) return;
  if (ec == std::errc::file_exists)
    throw std::runtime_error(to.string() + ": appeared while rendering and is kept; give -y to replace it");
  throw std::runtime_error(to.string() + ": cannot put the output in place: " + ec.message());
}

void CheckOutputName(const std::filesystem::path& path, const std::filesystem::path& input, bool overwrite) {
  std::error_code ec;
  // The link itself is looked at, so a dangling symlink counts as an existing name.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return;
  // Tested before overwrite, so -y does not let the clip be replaced, even through a link or
  // another spelling of its path.
  if (std::filesystem::equivalent(path, input, ec))
    throw std::runtime_error(path.string() + ": is the clip itself; choose another output name");
  if (std::filesystem::is_directory(std::filesystem::status(path, ec)))
    throw std::runtime_error(path.string() + ": is a folder; name a file in it");
  if (!overwrite) throw std::runtime_error(path.string() + ": exists; give -y (--overwrite) to replace it");
}

}  // namespace vorlent
