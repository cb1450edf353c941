// A digest of what a file holds: SHA-256 of each stream's packets, size and bytes, in the
// order that stream's packets come, then of those digests in stream order. The container's
// own times and interleaving do not count, so that the muxer's side and a reader's agree.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/av/Av.h"

extern "C" {
#include <libavutil/sha.h>
}

namespace vorlent {

class ContentDigest {
 public:
  void Add(const AVPacket& packet);
  // 64 hex digits; the digest takes no packets after it.
  std::string Finish();

 private:
  struct Free {
    void operator()(AVSHA* sha) const { av_free(sha); }
  };
  using Sha = std::unique_ptr<AVSHA, Free>;
  static Sha NewSha();
  std::map<int, Sha> streams_;
};

// The digest of a file's video and sound packets; throws std::runtime_error with FFmpeg's
// reason when it cannot be read.
std::string DigestOf(const std::filesystem::path& file);

}  // namespace vorlent
