#include "frei0r/MltSlices.h"

#include <dlfcn.h>

#include <frei0r.h>
#include <algorithm>
#include <cstring>

#include <string>

namespace vorlent_frei0r {
namespace {

using namespace vorlent_filter;

void CopyParams(const FilterInstance& from, FilterInstance& to) {
  for (int i = 0; i < kParamCount; ++i) {
    const ParamInfo& p = GetParamInfo(i);
    if (p.number) to.SetDouble(i, from.GetDouble(i));
  }
  to.SetPicture(from.picture());
  to.SetColour(from.colour());
  to.SetBlendMode(from.blendModeName());
  to.SetRect(from.rect());  // after the edges: in the whole frame's pixels
}

}  // namespace

int MltSliceCount(double threads, int32_t sliceHeight, int poolSize) {
  if (!(threads >= 0) || poolSize < 2 || sliceHeight < 1) return 1;
  const int most = threads < 1 ? poolSize : std::clamp(int(threads), 1, poolSize);
  // A frame of n strips is n x sliceHeight high; n fits when no count between it and `most`
  // divides that height too. The largest fitting n is taken: when `most` divides the frame's
  // height, as it does for the usual heights, that is the right one.
  for (int n = most; n > 1; --n) {
    const long height = long(n) * sliceHeight;
    bool fits = true;
    for (int m = n + 1; m <= most && fits; ++m) fits = height % m != 0;
    if (fits) return n;
  }
  return 1;
}

int MltSlicePoolSize() {
  using Count = int (*)();
  static const Count count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "mlt_slices_count_normal"));
  return count ? count() : 0;
}

std::optional<SliceJoiner::Strip> SliceJoiner::WholeFrame(int slices) const {
  if (int(strips_.size()) != slices) return std::nullopt;
  const auto first = std::min_element(strips_.begin(), strips_.end(),
                                      [](const Strip& a, const Strip& b) { return std::less<>()(a.in, b.in); });
  const std::size_t stripPixels = std::size_t(width_) * std::size_t(sliceHeight_);
  std::vector<bool> seen(std::size_t(slices), false);
  for (const Strip& s : strips_) {
    const auto k = std::size_t((s.in - first->in)) / stripPixels;
    if (s.in != first->in + k * stripPixels || k >= seen.size() || seen[k] || s.out != first->out + k * stripPixels)
      return std::nullopt;
    seen[k] = true;
  }
  return *first;
}

void SliceJoiner::Update(const FilterInstance& params, int slices, double time, const uint32_t* in, uint32_t* out) {
  const std::size_t stripPixels = std::size_t(width_) * std::size_t(sliceHeight_);
  // A strip that never completes a frame still comes out as it came in.
  if (in != out) std::memcpy(out, in, stripPixels * 4);
  // Under the lock to the end: MLT starts no strip of the next frame before this one returns.
  const std::lock_guard lock(mutex_);
  if (slices != reckoned_) {
    reckoned_ = slices;
    learned_ = 0;
  }
  // The same time twice over without a frame put together (a paused editor) starts afresh.
  if (strips_.size() >= std::size_t(slices) * 2) strips_.clear();
  if (!strips_.empty() && time != time_) {
    // A frame ended without all the strips reckoned: MLT's height was another that fits.
    if (int(strips_.size()) < (learned_ ? learned_ : slices)) learned_ = int(strips_.size());
    strips_.clear();
  }
  time_ = time;
  strips_.push_back({in, out});
  const auto frame = WholeFrame(learned_ ? learned_ : slices);
  if (!frame) return;
  const int32_t height = int32_t(strips_.size()) * sliceHeight_;
  strips_.clear();
  // The other strips have returned: the whole frame is this thread's.
  if (!whole_ || wholeHeight_ != height) {
    whole_ = std::make_unique<FilterInstance>(width_, height);
    wholeHeight_ = height;
  }
  CopyParams(params, *whole_);
  whole_->Update(frame->in, frame->out);
}

}  // namespace vorlent_frei0r
