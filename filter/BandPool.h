// A filter instance's own worker threads: a frame's bands of rows are shared out between them
// and the host's thread that calls the filter. Made when a frame first needs more than one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlent_filter {

class BandPool {
 public:
  // With `helpers` threads besides the caller's.
  explicit BandPool(int helpers);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int threads() const { return int(helpers_.size()) + 1; }
  // Calls work(0) to work(count - 1), each once, on the caller's thread and the helpers, and
  // returns when all are done. One run at a time.
  void Run(int count, const std::function<void(int)>& work);

 private:
  void Serve();
  int Take(const std::function<void(int)>& work, int count);

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(int)>* work_ = nullptr;
  int count_ = 0, done_ = 0, inside_ = 0;  // inside_: helpers in the current run
  uint64_t generation_ = 0;                // one more for each run, so that a helper joins each run once
  std::atomic<int> next_{0};
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

// How many threads a frame's drawing is worth: `work` in pixels blended (a copied pixel counts
// as an eighth of one), on this machine, no more than VORLENT_FILTER_THREADS when that is set.
int ThreadsFor(int64_t work);

}  // namespace vorlent_filter
