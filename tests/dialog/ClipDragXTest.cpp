// The clip preview under a real X server (Xvfb, Qt's xcb platform), its rectangle dragged with
// real pointer events (xdotool): the stored rectangle moves by the pointer's movement, and the
// keyboard's modifier keys are the real ones.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/app/Media.h"
#include "tests/support/XServer.h"

namespace vorlent::test {
namespace {

TEST(ClipDragX, ThePointerMovesThePictureRectangle) {
  if (!Found("Xvfb") || !Found("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  const XServer x;
  if (x.display().empty()) GTEST_SKIP() << "no X server could be started";
  const TempDir dir;
  const std::string env = "env DISPLAY=" + x.display() + " QT_QPA_PLATFORM=xcb ";
  const fs::path out = dir.path() / "helper.out";
  ASSERT_EQ(std::system((env + "timeout 300 " + CLIP_DRAG_HELPER + " >" + out.string() + " 2>&1 &").c_str()), 0);
  const Result found = Shell(
      env + "timeout 120 xdotool search --sync --onlyvisible --name 'Preview, colour box and picture box'", dir.path());
  ASSERT_EQ(found.status, 0) << "the window did not show: " << ReadText(out);
  const std::string window = found.out.substr(0, found.out.find('\n'));

  // The picture rectangle spans 100..280 by 70..190 of the window; press inside it, move by
  // (+40, +20) in steps, release; then Escape with Shift held ends the helper.
  const std::string at = " mousemove --window " + window + " ";
  const Result dragged =
      Shell(env + "xdotool" + at + "190 130 sleep 0.3 mousedown 1 sleep 0.2" + at + "200 135 sleep 0.1" + at +
                "215 142 sleep 0.1" + at + "230 150 sleep 0.2 mouseup 1 sleep 0.3 windowfocus --sync " + window +
                " keydown shift sleep 0.2 key Escape sleep 0.2 keyup shift",
            dir.path());
  ASSERT_EQ(dragged.status, 0) << dragged.err;
  std::smatch m;
  std::string printed;
  for (int i = 0; i < 1200; ++i) {  // a bound for a loaded machine: ends once it is printed
    printed = ReadText(out);
    if (std::regex_search(printed, m, std::regex(R"(rect (-?\d+) (-?\d+) (-?\d+) (-?\d+) modifiers (\d+))"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(m.empty()) << printed;
  const int top = std::stoi(m[1]), left = std::stoi(m[2]), bottom = std::stoi(m[3]), right = std::stoi(m[4]);
  EXPECT_NEAR(left, 140, 1) << printed;
  EXPECT_NEAR(top, 90, 1) << printed;
  EXPECT_NEAR(right, 320, 1) << printed;
  EXPECT_NEAR(bottom, 210, 1) << printed;
  EXPECT_EQ(std::stoul(m[5]) & 0x0200u, 0x0200u) << "Shift, held on the real keyboard: " << printed;
}

}  // namespace
}  // namespace vorlent::test
