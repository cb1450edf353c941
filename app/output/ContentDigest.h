// A digest of what a file holds: SHA-256 of each stream's packets, size and bytes, in the
// order that stream's packets come, then of those digests in stream order. The container's
// own times and interleaving do not count, so that the muxer's side and a reader's agree.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/av/Av.h"

#include <openssl/evp.h>

namespace vorlent {

class ContentDigest {
 public:
  void Add(const AVPacket& packet);
  // 64 hex digits; the digest takes no packets after it.
  std::string Finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* sha) const { EVP_MD_CTX_free(sha); }
  };
  using Sha = std::unique_ptr<EVP_MD_CTX, Free>;
  static Sha NewSha();
  static void Update(EVP_MD_CTX* sha, const void* data, std::size_t size);
  static void Final(EVP_MD_CTX* sha, uint8_t* digest);
  std::map<int, Sha> streams_;
};

// The digest of a file's video and sound packets; throws std::runtime_error with FFmpeg's
// reason when it cannot be read.
std::string DigestOf(const std::filesystem::path& file);

}  // namespace vorlent
