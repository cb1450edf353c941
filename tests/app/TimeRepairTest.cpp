// Mending broken frame times, against what ffmpeg itself makes of them. Each case is 100
// frames of 25 fps stamped in milliseconds; the expected slots (frame numbers on the output's
// grid) are those of ffmpeg 5.1 given the same times:
//   ffmpeg -i base.mkv -c copy -bsf:v "setts=pts='2000+EXPR'" broken.mkv   (base: -bf 0 -g 25)
//   ffmpeg -i broken.mkv -c:v ffv1 mended.mkv; ffprobe -show_entries packet=pts mended.mkv
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "app/media/TimeRepair.h"

namespace vorlent::test {
namespace {

constexpr double kFrame = 40;  // ms at 25 fps

std::vector<int64_t> Stamps(const std::function<int64_t(int64_t)>& stamp) {
  std::vector<int64_t> t;
  for (int64_t n = 0; n < 100; ++n) t.push_back(stamp(n));
  return t;
}

// "0-49,51-99" or, with a step, "0-98:2".
std::vector<int64_t> Slots(const std::string& ranges) {
  std::vector<int64_t> slots;
  std::istringstream in(ranges);
  for (std::string part; std::getline(in, part, ',');) {
    int64_t from = 0, to = 0, step = 1;
    const auto dash = part.find('-'), colon = part.find(':');
    from = std::stoll(part);
    to = dash == std::string::npos ? from : std::stoll(part.substr(dash + 1));
    if (colon != std::string::npos) step = std::stoll(part.substr(colon + 1));
    for (int64_t s = from; s <= to; s += step) slots.push_back(s);
  }
  return slots;
}

// The frames kept, as slots on the grid from the first picture, in time order.
std::vector<int64_t> KeptSlots(const TimeRepair& r, int64_t origin) {
  std::vector<int64_t> slots;
  for (const int64_t t : r.times)
    if (t != TimeRepair::kDropped) slots.push_back(std::llround(double(t - origin) / kFrame));
  EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
  return slots;
}

int64_t Grid(int64_t n) { return 40 * n; }

struct Case {
  const char* name;
  std::function<int64_t(int64_t)> stamp;
  const char* ffmpeg;
};

const Case kCases[] = {
    {"a second back from frame 50", [](int64_t n) { return n >= 50 ? Grid(n) - 1000 : Grid(n); }, "0-75"},
    {"25 frames of one time", [](int64_t n) { return n >= 40 && n <= 64 ? 1600 : Grid(n); }, "0-41,65-99"},
    {"one frame a second early", [](int64_t n) { return n == 50 ? Grid(n) - 1000 : Grid(n); }, "0-49,51-99"},
    {"every other frame two early", [](int64_t n) { return n % 2 ? Grid(n) - 80 : Grid(n); }, "0-98:2"},
    {"one frame 100 s late", [](int64_t n) { return n == 50 ? Grid(n) + 100000 : Grid(n); }, "0-49,2550"},
    {"one frame 1.5 early", [](int64_t n) { return n == 50 ? Grid(n) - 60 : Grid(n); }, "0-99"},
    {"jittered, one early",
     [](int64_t n) { return n == 50 ? Grid(n) - 50 : Grid(n) + (n * 7 % 5) * 6 - 12; }, "0-1,3-51,53-100"},
    {"two swapped", [](int64_t n) { return n == 30 ? Grid(n) + 40 : n == 31 ? Grid(n) - 40 : Grid(n); }, "0-29,31-99"},
    {"all from 50 under a frame early", [](int64_t n) { return n >= 50 ? Grid(n) - 30 : Grid(n); }, "0-99"},
    {"three early in a row", [](int64_t n) { return n >= 50 && n <= 52 ? Grid(n) - 70 : Grid(n); }, "0-51,53-99"},
    {"half a frame late, then early",
     [](int64_t n) { return n == 50 ? Grid(n) + 20 : n == 51 ? Grid(n) - 10 : Grid(n); }, "0-49,51-100"},
};

TEST(TimeRepair, FollowsFFmpegsRuleForOutputThatKeepsEachFramesTime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<int64_t> stamps = Stamps(c.stamp);
    const TimeRepair r = MendAsFFmpeg(stamps, kFrame);
    EXPECT_EQ(KeptSlots(r, stamps.front()), Slots(c.ffmpeg));
    EXPECT_EQ(r.dropped, int64_t(stamps.size() - Slots(c.ffmpeg).size()));
    EXPECT_TRUE(r.putBack.empty());
  }
}

// A picture put back takes the slot between its neighbours; the rest is mended as ffmpeg does.
TEST(TimeRepair, AnIsolatedOutlierIsPutBackUnlessTheSoundSidesWithIt) {
  const auto late = kCases[4].stamp, early = kCases[2].stamp;
  struct Outlier {
    const char* name;
    std::function<int64_t(int64_t)> stamp;
    std::optional<int64_t> soundEnd;
    const char* slots;
    std::size_t putBack;
  };
  for (const Outlier& c : {
           Outlier{"late, sound of 4 s", late, 4000, "0-99", 1},
           Outlier{"late, no sound", late, std::nullopt, "0-99", 1},
           Outlier{"late, sound as long as the stamp", late, 104000, "0-49,2550", 0},
           Outlier{"early, whatever the sound", early, 104000, "0-99", 1},
           // The last picture has no neighbour after it to be judged by.
           Outlier{"every other frame two early", kCases[3].stamp, 4000, "0-98", 49},
           Outlier{"three early in a row are no outliers", kCases[9].stamp, 4000, "0-51,53-99", 0},
           Outlier{"two swapped are no outliers", kCases[7].stamp, 4000, "0-29,31-99", 0},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<int64_t> stamps = Stamps(c.stamp);
    const TimeRepair r = RepairTimes(stamps, kFrame, c.soundEnd);
    EXPECT_EQ(KeptSlots(r, stamps.front()), Slots(c.slots));
    EXPECT_EQ(r.putBack.size(), c.putBack);
    if (c.putBack == 1) {
      EXPECT_EQ(r.putBack[0], 50);
      EXPECT_EQ(r.times[50], Grid(50));
    }
  }
}

}  // namespace
}  // namespace vorlent::test
