// A progress line on a terminal: a bar, frames done, frames per second and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vorlent {

class Progress {
 public:
  // Shows nothing unless enabled and the stream is a terminal.
  Progress(int64_t total, bool enabled, std::FILE* stream = stderr);
  ~Progress() { Clear(); }
  void Update(int64_t done);
  // Takes the line away, before other output; drawing stops.
  void Clear();
  double Seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool shown_;
  std::FILE* stream_;
  Clock::time_point start_ = Clock::now(), lastDrawn_{};
};

}  // namespace vorlent
