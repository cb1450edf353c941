// One pool of threads for the whole process that work on a frame's bands of rows: colour
// conversions, picture drawing on frames, resampling of pictures. The bands of one call go to
// the caller's thread and the pool's; callers on several threads may share it, and a band may
// itself split its work again. Sized by the CPUs the process may use (its affinity and its
// cgroup's CPU quota), so that a cluster job's or a container's share is respected.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace plat {

// The CPUs this process may use: its affinity mask, lowered to its cgroup's CPU quota.
unsigned UsableCpus();

// The CPUs a cgroup's quota allows (rounded up), given /proc/self/cgroup's text and where the
// cgroup file systems are mounted; none when no quota applies. Version 2's cpu.max and version
// 1's cfs quota, the tightest along the cgroup's path.
std::optional<unsigned> CgroupCpuLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot);

// The threads a call can use, the caller's included.
int BandThreads();

// Calls band(0) to band(count - 1), each once, on the caller's thread and up to threads - 1 of
// the pool's (0 or more than the pool has: all of them), and returns when every band has ended
// and no helper is inside the call any more. When a band throws, the bands not yet begun are
// skipped and the first exception is thrown here, on the caller's thread.
void RunBands(int count, const std::function<void(int band)>& band, int threads = 0);

// Calls work(first, end) for bands of rows covering [0, rows), each starting at a multiple of
// `align`, as RunBands does.
void ForBands(int rows, int align, const std::function<void(int first, int end)>& work, int threads = 0);

}  // namespace plat
