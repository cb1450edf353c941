// `vorlent configure` under a real X server (Xvfb, Qt's xcb platform), driven by real pointer and
// keyboard events (xdotool): the settings a user makes with them are the ones saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "platform/bundle/Bundle.h"
#include "platform/toolbox/Toolbox.h"
#include "tests/app/Media.h"
#include "tests/support/XServer.h"

namespace vorlent::test {
namespace {

// Where a control lies in the NTSC window, from the window description the program loads too.
plat::Rect ControlBounds(const char (&sig)[5], int32_t number) {
  if (!plat::BundleWithIdentifier("com.zenq.plurava.tamrik"))
    plat::RegisterBundle(*plat::Bundle::Open(VORLENT_BUNDLE_DIR));
  plat::IBNibRef nib = nullptr;
  plat::WindowRef window = nullptr;
  plat::Rect bounds{};
  if (plat::CreateNibReferenceWithCFBundle(plat::BundleWithIdentifier("com.zenq.plurava.tamrik"), "tamrik", &nib) ==
          plat::noErr &&
      plat::CreateWindowFromNib(nib, "configNTSC", &window) == plat::noErr) {
    plat::ShowWindow(window);
    const plat::ControlID id{plat::FourCC(sig), number};
    plat::ControlRef control = nullptr;
    plat::GetControlByID(window, &id, &control);
    if (control) plat::GetControlBounds(control, &bounds);
    plat::DisposeWindow(window);
  }
  plat::DisposeNibReference(nib);
  return bounds;
}

using ConfigureX = MediaTest;

TEST_F(ConfigureX, PointerAndKeyboardMakeTheSavedSettings) {
  if (!Found("Xvfb") || !Found("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  const XServer x;
  if (x.display().empty()) GTEST_SKIP() << "no X server could be started";
  const fs::path clip = Clip();
  const plat::Rect slider = ControlBounds("Sldr", 2);
  const plat::Rect preview = ControlBounds("Clip", 1);
  ASSERT_GT(slider.right - slider.left, 50);
  ASSERT_EQ(preview.right - preview.left, 360);

  // The dialog on the X display, in the background.
  const std::string env = "env DISPLAY=" + x.display() + " QT_QPA_PLATFORM=xcb ";
  const fs::path out = dir_ / "configure.out";
  ASSERT_EQ(std::system((env + "timeout 300 " + std::string(VORLENT_BINARY_DIR) + "/vorlent configure " + clip.string() +
                         " >" + out.string() + " 2>&1 & echo $! >" + (dir_ / "pid").string())
                            .c_str()),
            0);
  const Result found = Shell(env + "timeout 120 xdotool search --sync --onlyvisible --name 'Picture Settings'", dir_);
  ASSERT_EQ(found.status, 0) << "the dialog did not show: " << ReadText(out);
  const std::string window = found.out.substr(0, found.out.find('\n'));

  // The rectangle covers the whole 4:3 clip at first, pillarboxed in the preview: dragged from
  // its middle by a tenth of the clip's width and height as shown.
  const int cx = (preview.left + preview.right) / 2, cy = (preview.top + preview.bottom) / 2;
  const int shownWidth = std::min(preview.right - preview.left, (preview.bottom - preview.top) * 4 / 3);
  const int shownHeight = shownWidth * 3 / 4;
  ASSERT_EQ(shownWidth % 20, 0);
  ASSERT_EQ(shownHeight % 20, 0);
  const std::string xdoMove = env + "xdotool mousemove --window " + window + " ";
  const Result moved =
      Shell(xdoMove + std::to_string(cx) + " " + std::to_string(cy) + " sleep 0.2 mousedown 1 sleep 0.1 " +
                "mousemove --window " + window + " " + std::to_string(cx + shownWidth / 20) + " " + std::to_string(cy + shownHeight / 20) +
                " sleep 0.1 mousemove --window " + window + " " + std::to_string(cx + shownWidth / 10) + " " +
                std::to_string(cy + shownHeight / 10) + " sleep 0.2 mouseup 1 sleep 0.2",
            dir_);
  ASSERT_EQ(moved.status, 0) << moved.err;

  // The opacity thumb stands in the middle at 50%: drag it to four fifths of the way.
  const int y = (slider.top + slider.bottom) / 2;
  const int from = (slider.left + slider.right) / 2;
  const int to = slider.left + (slider.right - slider.left) * 4 / 5;
  const std::string xdo = env + "xdotool ";
  const Result dragged =
      Shell(xdo + "mousemove --window " + window + " " + std::to_string(from) + " " + std::to_string(y) +
                " sleep 0.2 mousedown 1 sleep 0.1 mousemove --window " + window + " " +
                std::to_string((from + to) / 2) + " " + std::to_string(y) + " sleep 0.1 mousemove --window " + window +
                " " + std::to_string(to) + " " + std::to_string(y) + " sleep 0.1 mouseup 1",
            dir_);
  ASSERT_EQ(dragged.status, 0) << dragged.err;
  // OK is the default button: Return presses it.
  const Result keyed = Shell(xdo + "windowfocus --sync " + window + " sleep 0.2 key Return", dir_);
  ASSERT_EQ(keyed.status, 0) << keyed.err;

  std::string pid = ReadText(dir_ / "pid");
  pid.erase(pid.find_last_not_of(" \n") + 1);
  // Bounds for a loaded machine, not timings: each wait ends as soon as its state is reached.
  for (int i = 0; i < 2400 && std::system(("kill -0 " + pid + " 2>/dev/null").c_str()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string printed = ReadText(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(printed, m, std::regex(R"(opacity +(\d+)%)"))) << printed;
  const int opacity = std::stoi(m[1]);
  EXPECT_GE(opacity, 70) << printed;
  EXPECT_LE(opacity, 90) << printed;
  EXPECT_NE(printed.find("rect              0.1000,0.1000,1.1000,1.1000"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vorlent::test
