#include "app/media/TimeRepair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <queue>

namespace vorlent {
namespace {

// The latest stamp among the pictures still where they are stamped; the stamps of pictures put
// back leave it as they go. A picture put back never becomes the latest: it lies before the
// picture after it.
class Latest {
 public:
  explicit Latest(const std::vector<int64_t>& times) : heap_(times.begin(), times.end()) {}
  int64_t Top() {
    while (!heap_.empty()) {
      const auto it = gone_.find(heap_.top());
      if (it == gone_.end()) return heap_.top();
      heap_.pop();
      if (--it->second == 0) gone_.erase(it);
    }
    return INT64_MIN;
  }
  void Remove(int64_t t) {
    if (t == Top()) heap_.pop();
    else ++gone_[t];
  }
  void Restore(int64_t t) { heap_.push(t); }

 private:
  std::priority_queue<int64_t> heap_;
  std::map<int64_t, int> gone_;
};

}  // namespace

TimeRepair MendAsFFmpeg(const std::vector<int64_t>& decoded, double ticksPerFrame) {
  TimeRepair r;
  if (decoded.empty()) return r;
  const int64_t origin = decoded.front();
  r.times.reserve(decoded.size());
  int64_t next = 0;  // the next free slot
  int64_t last = TimeRepair::kDropped;
  for (const int64_t stamped : decoded) {
    const double at = double(stamped - origin) / ticksPerFrame;
    const double early = double(next) - at;
    if (early >= 1.6) {
      r.times.push_back(TimeRepair::kDropped);
      ++r.dropped;
      continue;
    }
    int64_t t = stamped;
    if (early <= 0) {
      // FFmpeg nudges a time off the midpoint between slots, so that half a frame rounds up.
      next = std::llround(at + 1.0 / (1 << 17));
    } else {
      t = origin + std::llround(double(next) * ticksPerFrame);
      ++r.moved;
    }
    if (last != TimeRepair::kDropped && t <= last) t = last + 1;  // the clock is too coarse for the grid
    r.times.push_back(t);
    last = t;
    ++next;
  }
  return r;
}

TimeRepair RepairTimes(const std::vector<int64_t>& decoded, double ticksPerFrame, std::optional<int64_t> soundEnd) {
  std::vector<int64_t> times(decoded);
  std::vector<int32_t> putBack;
  Latest latest(times);
  for (std::size_t i = 1; i + 1 < times.size(); ++i) {
    const int64_t before = times[i - 1], after = times[i + 1];
    const double span = double(after - before) / ticksPerFrame;
    if (span < 1.5 || span > 2.5 || (times[i] > before && times[i] < after)) continue;
    const int64_t slot = before + (after - before) / 2;
    const int64_t stamped = times[i];
    latest.Remove(stamped);
    // Only a picture stamped after all others makes the clip longer; then the sound decides.
    if (soundEnd && stamped >= latest.Top()) {
      const int64_t lastStart = *soundEnd - std::llround(ticksPerFrame);  // where the sound's last frame would be
      const int64_t inSlot = std::max(latest.Top(), slot);
      if (std::llabs(stamped - lastStart) < std::llabs(inSlot - lastStart)) {
        latest.Restore(stamped);
        continue;
      }
    }
    times[i] = slot;
    putBack.push_back(int32_t(i));
  }
  TimeRepair r = MendAsFFmpeg(times, ticksPerFrame);
  r.putBack = std::move(putBack);
  return r;
}

}  // namespace vorlent
