#include "platform/threads/BandPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace plat {
namespace {

// Bands of this many rows keep a band's rows in the cache and leave enough bands to share out.
constexpr int kBandRows = 64;
// Beyond this the work on frames gains nothing: it runs into the memory's bandwidth.
constexpr unsigned kMaxThreads = 8;

struct Job {
  const std::function<void(int)>* band = nullptr;
  int count = 0, helpers = 0;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  // Under the pool's mutex: bands ended, helpers inside the job (the job lives on its caller's
  // stack, so it must not end while one is), the first failure.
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

  int threads() const { return int(workers_.size()) + 1; }

  void Run(Job& job) {
    // Only as many helpers are woken as the job can use: a short job on a pool of idle threads
    // wakes no more than it shares out to.
    if (const int wanted = std::min(job.helpers, job.count - 1); wanted > 0) {
      {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(&job);
      }
      for (int i = 0; i < wanted; ++i) wake_.notify_one();
    }
    Work(job, false);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done == job.count && job.users == 0; });
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
  }

 private:
  // Takes bands of the job until none are left; a helper leaves the job afterwards. Nothing
  // thrown leaves here: the caller's thread must wait for the helpers whatever its bands do.
  void Work(Job& job, bool helper) {
    int taken = 0;
    std::exception_ptr failure;
    for (int b; (b = job.next.fetch_add(1)) < job.count; ++taken) {
      if (job.failed.load(std::memory_order_relaxed)) continue;
      try {
        (*job.band)(b);
      } catch (...) {
        if (!failure) failure = std::current_exception();
        job.failed = true;
      }
    }
    {
      const std::lock_guard lock(mutex_);
      if (failure && !job.failure) job.failure = failure;
      job.done += taken;
      if (helper) --job.users;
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
      if (j->next.load() < j->count && j->users < j->helpers) return j;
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

std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The CPUs a quota of `quota` in each `period` gives, when it is a quota at all.
std::optional<double> QuotaCpus(const std::string& quota, const std::string& period) {
  try {
    std::size_t used = 0;
    const long long q = std::stoll(quota, &used);
    const long long p = std::stoll(period);
    if (used != quota.size() || q <= 0 || p <= 0) return std::nullopt;
    return double(q) / double(p);
  } catch (const std::exception&) {
    return std::nullopt;  // "max", or nothing readable
  }
}

void Tighten(std::optional<double>& limit, std::optional<double> found) {
  if (found && (!limit || *found < *limit)) limit = found;
}

// Each folder from the cgroup's own up to the hierarchy's root.
std::vector<std::string> Ancestry(const std::string& mount, std::string path) {
  std::vector<std::string> folders;
  while (true) {
    folders.push_back(mount + path);
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return folders;
}

}  // namespace

std::optional<unsigned> CgroupCpuLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot) {
  std::optional<double> limit;
  std::istringstream lines(procSelfCgroup);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {  // version 2: "max 100000" or "QUOTA PERIOD"
      for (const std::string& folder : Ancestry(cgroupRoot, path))
        if (const auto max = FirstLine(folder + "/cpu.max")) {
          std::istringstream words(*max);
          std::string quota, period;
          words >> quota >> period;
          Tighten(limit, QuotaCpus(quota, period));
        }
      continue;
    }
    std::istringstream names(controllers);
    bool cpu = false;
    for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    for (const std::string& mount : {cgroupRoot + "/" + controllers, cgroupRoot + "/cpu"})
      for (const std::string& folder : Ancestry(mount, path)) {
        const auto quota = FirstLine(folder + "/cpu.cfs_quota_us"), period = FirstLine(folder + "/cpu.cfs_period_us");
        if (quota && period) Tighten(limit, QuotaCpus(*quota, *period));
      }
  }
  if (!limit) return std::nullopt;
  return unsigned(std::max(1.0, std::ceil(*limit - 1e-9)));
}

unsigned UsableCpus() {
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = unsigned(std::max(1, CPU_COUNT(&set)));
  std::ifstream in("/proc/self/cgroup");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (const auto limit = CgroupCpuLimit(text, "/sys/fs/cgroup")) cpus = std::min(cpus, *limit);
  return cpus;
}

int BandThreads() { return ThePool().threads(); }

void RunBands(int count, const std::function<void(int band)>& band, int threads) {
  if (count <= 0) return;
  Pool& pool = ThePool();
  Job job;
  job.band = &band;
  job.count = count;
  job.helpers = (threads <= 0 || threads > pool.threads() ? pool.threads() : threads) - 1;
  pool.Run(job);
  if (job.failure) std::rethrow_exception(job.failure);
}

void ForBands(int rows, int align, const std::function<void(int first, int end)>& work, int threads) {
  if (rows <= 0) return;
  align = std::max(1, align);
  const int bandRows = (kBandRows + align - 1) / align * align;
  RunBands((rows + bandRows - 1) / bandRows, [&](int b) { work(b * bandRows, std::min(rows, (b + 1) * bandRows)); },
           threads);
}

}  // namespace plat
