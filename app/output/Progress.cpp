/*
 * Redraws a single terminal line from a background thread and estimates the rate and time left
 * from recent samples. Run wakes every kRedraw and calls Draw, which reads done_, updates window_
 * through RecentRate and prints what Line makes of the figures. window_ belongs to that thread, so
 * the mutex is there for stopping_, which Clear sets to end the loop.
 */
#include "app/output/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace vorlent {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);
constexpr auto kWindow = std::chrono::seconds(5);
constexpr auto kFirstEstimate = std::chrono::seconds(1);
constexpr int kDefaultColumns = 80;
constexpr int kWidestBar = 30, kNarrowestBar = 10;

int Columns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

}  // namespace

Progress::Progress(int64_t total, bool enabled, std::function<int64_t()> done, std::FILE* stream)
    : total_(total), done_(std::move(done)), stream_(stream) {
  // A joinable thread_ is also the sign that a line is being drawn; without one, Clear writes
  // nothing.
  if (enabled && isatty(fileno(stream))) thread_ = std::thread([this] { Run(); });
}

void Progress::Clear() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  // Joined before the line is erased, or a last Draw could put it back. Afterwards the thread is
  // no longer joinable, so the destructor's call does nothing more.
  thread_.join();
  std::fprintf(stream_, "\r\033[K");
  std::fflush(stream_);
}

double Progress::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kRedraw, [this] { return stopping_; })) Draw();
}

double Progress::RecentRate(Clock::time_point now, int64_t done) {
  // The oldest sample goes only once the one after it is kWindow old too, so the span does not
  // shrink below five seconds after it has reached them.
  window_.emplace_back(now, done);
  while (window_.size() > 2 && now - window_[1].first >= kWindow) window_.pop_front();
  const auto span = now - window_.front().first;
  if (now - start_ < kFirstEstimate || span <= Clock::duration::zero()) return 0.0;
  return double(done - window_.front().second) / std::chrono::duration<double>(span).count();
}

void Progress::Draw() {
  // Capped so that the share stays at most 1 and the bar cannot overflow.
  const int64_t done = std::min(done_(), total_);
  const double fps = RecentRate(Clock::now(), done);
  std::fprintf(stream_, "\r%s\033[K", Line(done, total_, fps, Columns(stream_)).c_str());
  std::fflush(stream_);
}

std::string Progress::Line(int64_t done, int64_t total, double fps, int columns) {
  const double part = total > 0 ? double(done) / double(total) : 1.0;
  char percent[8], counts[48], rate[24], left[32];
  std::snprintf(percent, sizeof percent, "%3d%%", int(part * 100));
  std::snprintf(counts, sizeof counts, "%lld/%lld frames", static_cast<long long>(done), static_cast<long long>(total));
  if (fps > 0) {
    // With 300 frames to go at 40 fps this is 7.5, rounded to 8 and shown as 0:08.
    const long long seconds = std::llround(double(total - done) / fps);
    std::snprintf(rate, sizeof rate, "%.1f fps", fps);
    std::snprintf(left, sizeof left, "%lld:%02lld left", seconds / 60, seconds % 60);
  } else {
    std::snprintf(rate, sizeof rate, "-- fps");
    std::snprintf(left, sizeof left, "-:-- left");
  }
  // A line as wide as the terminal would wrap, and every redraw would start a new line.
  const int room = columns - 1;
  const std::string text = std::string(counts) + "  " + rate + "  " + left;
  // For 50 of 100 frames at 25 fps in 80 columns, room is 79, percent takes 4 and text 34, which
  // leaves 37. The bar is then capped at 30, with 15 filled.
  const int barRoom = room - int(std::string(percent).size() + text.size()) - 4;  // " [" "] " around the bar
  if (barRoom >= kNarrowestBar) {
    const int bar = std::min(barRoom, kWidestBar);
    const int filled = int(part * bar);
    return std::string(percent) + " [" + std::string(std::size_t(filled), '#') +
           std::string(std::size_t(bar - filled), ' ') + "] " + text;
  }
  // Too narrow for a bar: the rate is given up first, then the counts, and at last the line is
  // cut.
  std::string line = std::string(percent) + " " + text;
  if (int(line.size()) > room) line = std::string(percent) + " " + counts + "  " + left;
  if (int(line.size()) > room) line = std::string(percent) + " " + left;
  if (int(line.size()) > room) line.resize(std::size_t(std::max(room, 0)));
  return line;
}

}  // namespace vorlent
