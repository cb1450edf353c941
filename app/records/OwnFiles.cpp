#include "app/records/OwnFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "platform/files/AtomicSave.h"
#include "platform/text/Printable.h"

namespace vorlent::records {
namespace {

namespace fs = std::filesystem;

std::string Name(const fs::path& file) { return plat::Printable(file.string(), 4096); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file for reading without waiting on a FIFO or a device: the descriptor, or
// the reason it is none (errno's, or what kind of file it is).
int OpenRegular(const fs::path& file, std::string& whyNot, struct stat& st) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    whyNot = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    whyNot = std::string("is ") + KindOf(st.st_mode) + ", not a file";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Plain(std::string_view v) {
  if (v.empty()) return true;
  if (v.front() == '"' || v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return false;
  for (const char c : v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string NumberText(double value) {
  char buf[64];
  const double size = std::abs(value);
  // Plain digits for the values people write; the shortest form (with an exponent) beyond.
  const auto [end, ec] = value == 0 || (size >= 1e-5 && size < 1e15)
                             ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                             : std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::optional<double> ParseNumber(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseWhole(std::string_view text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string QuotedValue(std::string_view value) {
  if (Plain(value)) return std::string(value);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') text += {'\\', c};
    else if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else if (c == '\t') text += "\\t";
    else if (u < 0x20 || u == 0x7F) text += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
    else text += c;
  }
  return text + "\"";
}

std::optional<std::string> UnquotedValue(std::string_view text) {
  if (!text.starts_with('"')) return std::string(text);
  if (text.size() < 2 || !text.ends_with('"')) return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i >= inner.size()) return std::nullopt;
    switch (inner[i]) {
      case '\\': value += '\\'; break;
      case '"': value += '"'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'x': {
        unsigned byte = 0;
        const char* from = inner.data() + i + 1;
        if (i + 2 >= inner.size() || std::from_chars(from, from + 2, byte, 16).ptr != from + 2) return std::nullopt;
        value += char(byte);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return value;
}

std::string ReadOwnFile(const fs::path& file, std::size_t limit) {
  std::string whyNot;
  struct stat st{};
  const Fd in{OpenRegular(file, whyNot, st)};
  if (in.fd < 0) throw OwnFileError(Name(file) + ": cannot be read: " + whyNot);
  if (std::size_t(st.st_size) > limit)
    throw OwnFileError(Name(file) + ": cannot be read: is " + std::to_string(st.st_size) +
                       " bytes, more than a file of a few settings holds");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OwnFileError(Name(file) + ": cannot be read: " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, std::size_t(n));
    // It may grow while read.
    if (text.size() > limit)
      throw OwnFileError(Name(file) + ": cannot be read: more than a file of a few settings holds");
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

void SaveOwnFile(const fs::path& file, std::string_view text) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (const plat::SaveStatus saved = plat::SaveFile(file, bytes); !saved)
    throw OwnFileError(Name(file) + ": cannot be written: " + saved.Text());
}

std::string FileDigest(const fs::path& file) {
  std::string whyNot;
  struct stat st{};
  const Fd in{OpenRegular(file, whyNot, st)};
  if (in.fd < 0) return {};
  const std::unique_ptr<AVSHA, decltype(&av_free)> sha(av_sha_alloc(), &av_free);
  if (!sha || av_sha_init(sha.get(), 256) < 0) throw std::bad_alloc();
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    av_sha_update(sha.get(), buf.data(), std::size_t(n));
  }
  uint8_t digest[32];
  av_sha_final(sha.get(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : digest) text += {kHex[b >> 4], kHex[b & 15]};
  return text;
}

}  // namespace vorlent::records
