// A progress line on a terminal: a bar, frames done, frames per second and time left, redrawn
// on a thread of its own so that it goes on while the encoders drain at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorlent {

class Progress {
 public:
  // Shows nothing unless enabled and the stream is a terminal; done() counts finished frames
  // and is called from the drawing thread.
  Progress(int64_t total, bool enabled, std::function<int64_t()> done, std::FILE* stream = stderr);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Takes the line away, before other output; drawing stops.
  void Clear();
  double Seconds() const;

  // The line for `done` frames at `fps` (0: not known yet), fitted into `columns`.
  static std::string Line(int64_t done, int64_t total, double fps, int columns);

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void Draw();
  // Frames per second over the last few seconds, so that a slow start or a change of pace
  // does not skew the time left for long.
  double RecentRate(Clock::time_point now, int64_t done);

  const int64_t total_;
  const std::function<int64_t()> done_;
  std::FILE* const stream_;
  const Clock::time_point start_ = Clock::now();
  std::deque<std::pair<Clock::time_point, int64_t>> window_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vorlent
