#include "app/colour/BandPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorlent {
namespace {

// Bands of this many rows keep a band's rows in the cache and leave enough bands to share out.
constexpr int kBandRows = 64;
// Beyond this the conversions gain nothing: they run into the memory's bandwidth.
constexpr unsigned kMaxThreads = 8;

struct Job {
  const std::function<void(int, int)>* work = nullptr;
  int rows = 0, bandRows = 0, bands = 0;
  std::atomic<int> next{0};
  // Under the pool's mutex: bands finished, workers inside the job (the job lives on its
  // caller's stack, so it must not end while one is).
  int done = 0, users = 0;
  std::exception_ptr failure;
};

class Pool {
 public:
  Pool() {
    const unsigned n = std::clamp(UsableCpus(), 1u, kMaxThreads);
    workers_.reserve(n);
    try {
      for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Short of memory for another thread's stack: the workers made, and the caller, do the bands.
    }
  }
  ~Pool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }

  void Run(Job& job) {
    if (!workers_.empty() && job.bands > 1) {
      {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(&job);
      }
      wake_.notify_all();
    }
    Work(job, false);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done == job.bands && job.users == 0; });
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
  }

 private:
  // Takes bands of the job until none are left; a worker leaves the job afterwards.
  void Work(Job& job, bool worker) {
    int taken = 0;
    std::exception_ptr failure;
    for (int b; (b = job.next.fetch_add(1)) < job.bands; ++taken) {
      const int first = b * job.bandRows;
      try {
        if (!failure) (*job.work)(first, std::min(job.rows, first + job.bandRows));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    {
      const std::lock_guard lock(mutex_);
      if (failure && !job.failure) job.failure = failure;
      job.done += taken;
      if (worker) --job.users;
    }
    finished_.notify_all();
  }

  void Serve() {
    while (true) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        // Bands are taken outside the lock, so the job found is kept rather than looked up again.
        wake_.wait(lock, [&] { return stopping_ || (job = FirstOpen()) != nullptr; });
        if (stopping_) return;
        ++job->users;
      }
      Work(*job, true);
    }
  }

  Job* FirstOpen() const {
    for (Job* j : jobs_)
      if (j->next.load() < j->bands) return j;
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Job*> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

void ForBands(int rows, int align, const std::function<void(int first, int end)>& work) {
  if (rows <= 0) return;
  Job job;
  job.work = &work;
  job.rows = rows;
  job.bandRows = (kBandRows + align - 1) / align * align;
  job.bands = (rows + job.bandRows - 1) / job.bandRows;
  ThePool().Run(job);
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace vorlent
