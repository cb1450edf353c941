#include "filter/BandPool.h"

#include <algorithm>
#include <cstdlib>

namespace vorlent_filter {
namespace {

// About 0.1 ms of blending: less is not worth waking a thread for.
constexpr int64_t kWorkPerThread = 1 << 16;
// Past this the drawing runs into the memory's bandwidth.
constexpr int kMaxThreads = 8;

int MachineThreads() {
  static const int machine = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreads);
  int n = machine;
  if (const char* limit = std::getenv("VORLENT_FILTER_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(limit, &end, 10);
    if (end != limit && *end == '\0' && value >= 1) n = int(std::min<long>(value, n));
  }
  return n;
}

}  // namespace

int ThreadsFor(int64_t work) { return int(std::clamp<int64_t>(work / kWorkPerThread, 1, MachineThreads())); }

BandPool::BandPool(int helpers) {
  for (int i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Serve(); });
}

BandPool::~BandPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

void BandPool::Run(int count, const std::function<void(int)>& work) {
  {
    const std::lock_guard lock(mutex_);
    work_ = &work;
    count_ = count;
    done_ = 0;
    next_.store(0);
    ++generation_;
  }
  wake_.notify_all();
  const int taken = Take(work, count);
  std::unique_lock lock(mutex_);
  done_ += taken;
  // The work lives on the caller's stack: no helper may still be inside it.
  finished_.wait(lock, [&] { return done_ == count_ && inside_ == 0; });
  work_ = nullptr;
}

int BandPool::Take(const std::function<void(int)>& work, int count) {
  int taken = 0;
  for (int i; (i = next_.fetch_add(1)) < count; ++taken) work(i);
  return taken;
}

void BandPool::Serve() {
  uint64_t seen = 0;
  while (true) {
    const std::function<void(int)>* work = nullptr;
    int count = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && work_); });
      if (stopping_) return;
      seen = generation_;
      work = work_, count = count_;
      ++inside_;
    }
    const int taken = Take(*work, count);
    {
      const std::lock_guard lock(mutex_);
      done_ += taken;
      --inside_;
    }
    finished_.notify_one();
  }
}

}  // namespace vorlent_filter
