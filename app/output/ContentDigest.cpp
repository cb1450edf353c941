#include "app/output/ContentDigest.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace vorlent {
namespace {

constexpr int kBytes = 32;  // SHA-256

}  // namespace

// OpenSSL's SHA-256, which uses the processor's SHA instructions where it has them: segments
// are digested whole when written, when joined and when a farm run keeps them.
ContentDigest::Sha ContentDigest::NewSha() {
  Sha sha(EVP_MD_CTX_new());
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return sha;
}

void ContentDigest::Update(EVP_MD_CTX* sha, const void* data, std::size_t size) {
  if (EVP_DigestUpdate(sha, data, size) != 1) throw std::runtime_error("SHA-256 failed");
}

void ContentDigest::Final(EVP_MD_CTX* sha, uint8_t* digest) {
  if (EVP_DigestFinal_ex(sha, digest, nullptr) != 1) throw std::runtime_error("SHA-256 failed");
}

void ContentDigest::Add(const AVPacket& packet) {
  Sha& sha = streams_[packet.stream_index];
  if (!sha) sha = NewSha();
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = uint8_t(uint64_t(packet.size) >> (8 * i));
  Update(sha.get(), size, sizeof size);
  if (packet.size > 0) Update(sha.get(), packet.data, std::size_t(packet.size));
}

std::string ContentDigest::Finish() {
  const Sha whole = NewSha();
  uint8_t digest[kBytes];
  for (auto& [stream, sha] : streams_) {
    Final(sha.get(), digest);
    Update(whole.get(), digest, sizeof digest);
  }
  streams_.clear();
  Final(whole.get(), digest);
  char hex[2 * kBytes + 1];
  for (int i = 0; i < kBytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string DigestOf(const std::filesystem::path& file) {
  AVFormatContext* raw = nullptr;
  if (const int r = avformat_open_input(&raw, av::FFmpegName(file.string()).c_str(), nullptr, nullptr); r < 0)
    throw std::runtime_error(av::ErrorText(r));
  const av::Input input(raw);
  ContentDigest digest;
  av::Packet p = av::NewPacket();
  int r = 0;
  while ((r = av_read_frame(raw, p.get())) >= 0) {
    const AVMediaType type = raw->streams[p->stream_index]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) digest.Add(*p);
    av_packet_unref(p.get());
  }
  if (r != AVERROR_EOF) throw std::runtime_error(av::ErrorText(r));
  return digest.Finish();
}

}  // namespace vorlent
