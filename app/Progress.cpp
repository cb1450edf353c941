/*
 * Draws a progress line over itself on a terminal and erases it again. Once erased, later updates
 * draw nothing.
 */
#include "app/Progress.h"

#include <unistd.h>

#include <string>

namespace vorlent {

Progress::Progress(int64_t total, bool enabled, std::FILE* stream)
    : total_(total), shown_(enabled && isatty(fileno(stream))), stream_(stream) {}

void Progress::Clear() {
  if (shown_) std::fprintf(stream_, "\r\033[K");
  shown_ = false;
}

double Progress::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::Update(int64_t done) {
  if (!shown_) return;
  const auto now = Clock::now();
  // Redraws at most ten times a second, but a call that reaches the total is drawn regardless, so
  // the bar ends full.
  if (done < total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  lastDrawn_ = now;
  constexpr int kBar = 30;
  const double part = total_ > 0 ? double(done) / double(total_) : 1.0;
  // 45 of 60 frames give 0.75 and int(22.5), so 22 marks and 8 spaces.
  const int filled = int(part * kBar);
  const double seconds = Seconds();
  const double fps = seconds > 0 ? double(done) / seconds : 0.0;
  // Uses the average speed since construction.
  const int left = fps > 0 ? int(double(total_ - done) / fps + 0.5) : 0;
  std::fprintf(stream_, "\r\033[K%3d%% [%s%s] %lld/%lld frames  %.1f fps  %d:%02d left", int(part * 100),
               std::string(std::size_t(filled), '#').c_str(), std::string(std::size_t(kBar - filled), ' ').c_str(),
               static_cast<long long>(done), static_cast<long long>(total_), fps, left / 60, left % 60);
  std::fflush(stream_);
}

}  // namespace vorlent
