#include "app/output/ContentDigest.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace vorlent {
namespace {

constexpr int kBits = 256;
constexpr int kBytes = kBits / 8;

}  // namespace

ContentDigest::Sha ContentDigest::NewSha() {
  Sha sha(av_sha_alloc());
  if (!sha || av_sha_init(sha.get(), kBits) < 0) throw std::bad_alloc();
  return sha;
}

void ContentDigest::Add(const AVPacket& packet) {
  Sha& sha = streams_[packet.stream_index];
  if (!sha) sha = NewSha();
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = uint8_t(uint64_t(packet.size) >> (8 * i));
  av_sha_update(sha.get(), size, sizeof size);
  if (packet.size > 0) av_sha_update(sha.get(), packet.data, unsigned(packet.size));
}

std::string ContentDigest::Finish() {
  const Sha whole = NewSha();
  uint8_t digest[kBytes];
  for (auto& [stream, sha] : streams_) {
    av_sha_final(sha.get(), digest);
    av_sha_update(whole.get(), digest, sizeof digest);
  }
  streams_.clear();
  av_sha_final(whole.get(), digest);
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
