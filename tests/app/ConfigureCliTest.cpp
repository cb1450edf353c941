// `vorlent configure` and the dialog before `vorlent render`, headless, on a real clip: scripts
// of user actions, settings from the command line, and the errors a user can meet.
#include <gtest/gtest.h>

#include <array>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using ConfigureCli = MediaTest;

const std::string kPicture = VORLENT_SOURCE_DIR "/resources/sample-picture.png";

fs::path Script(const fs::path& dir, const std::string& text) {
  const fs::path p = dir / "actions.txt";
  std::ofstream(p) << text;
  return p;
}

TEST_F(ConfigureCli, AScriptMakesTheSettingsAndOkSavesAndPrintsThem) {
  const fs::path clip = Clip();
  const fs::path script = Script(dir_,
                                 "# a picture, half opacity and a blend mode\n"
                                 "click Pict 1\n"
                                 "file " +
                                     kPicture +
                                     "\n"
                                     "slider Sldr 2 20 35\n"
                                     "popup Blnd 1 3\n"
                                     "png " +
                                     (dir_ / "window.png").string() +
                                     "\n"
                                     "press ok\n");
  const Result r = Vorlent("configure " + clip.string() + " --frame 5 --script " + script.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Saved the settings in " + (dir_ / "prefs" / "tolmo-Prefs").string()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("opacity           35%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blend             screen"), std::string::npos) << r.out;
  EXPECT_GT(fs::file_size(dir_ / "window.png"), 1000u);
}

// The rectangle is made by dragging the preview's corners: exact to the preview's pixels
// (360x240 in the NTSC window), at the frame's edges too.
TEST_F(ConfigureCli, TheRectangleIsPlacedOnThePreviewsGrid) {
  const fs::path clip = Clip();
  for (const std::array<double, 4> rect :
       {std::array{0.3, 0.1, 0.9, 0.8}, std::array{0.0, 0.0, 1.0, 1.0}, std::array{0.9, 0.9, 1.0, 1.0},
        std::array{0.5, 0.0, 1.0, 0.5}, std::array{0.0, 0.0, 0.02, 0.02}}) {
    char arg[80];
    std::snprintf(arg, sizeof arg, "%g,%g,%g,%g", rect[0], rect[1], rect[2], rect[3]);
    SCOPED_TRACE(arg);
    const Result r = Vorlent("configure " + clip.string() + " --rect " + arg);
    ASSERT_EQ(r.status, 0) << r.err;
    std::array<double, 4> saved{};
    const std::size_t at = r.out.find("rect ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + 5, " %lf,%lf,%lf,%lf", &saved[0], &saved[1], &saved[2], &saved[3]), 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(saved[i], rect[i], i % 2 ? 1.0 / 240 : 1.0 / 360) << i;
  }
}

TEST_F(ConfigureCli, CancelSavesNothing) {
  const fs::path clip = Clip();
  const Result r =
      Vorlent("configure " + clip.string() + " --script " + Script(dir_, "slider Sldr 2 90\npress not!\n").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("The settings are unchanged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("opacity           50%"), std::string::npos) << r.out;
}

TEST_F(ConfigureCli, PrefsPointsAtAnotherFolder) {
  const fs::path clip = Clip();
  fs::create_directories(dir_ / "other");
  const Result r = Vorlent("configure " + clip.string() + " --prefs " + (dir_ / "other").string() + " --script " +
                           Script(dir_, "press ok\n").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "other" / "tolmo-Prefs"));
}

// A script that cannot be run names its line, and nothing is saved.
TEST_F(ConfigureCli, ScriptErrorsNameTheLine) {
  const fs::path clip = Clip();
  struct Case {
    std::string script, message;
  };
  for (const Case& c : {Case{"press ok\nwiggle Sldr 1\n", "actions.txt:2: unknown action \"wiggle\""},
                        Case{"slider Sldr 1\n", "actions.txt:1: usage: slider"},
                        Case{"\n# nothing else\nslider Sldr 2 70\n", "actions.txt:3: the window \"configNTSC\" waits"},
                        Case{"slider Sldr 9 70\npress ok\n", "actions.txt:1: scripted action on control \"Sldr\" 9"},
                        Case{"slider Sldr 4 70\npress ok\n", "the control is hidden"},
                        Case{"press OK\n", "actions.txt:1: scripted action on the push button that sends \"OK  \""},
                        Case{"press ok\npress ok\n", "actions.txt:2: the dialog closed before this action"},
                        Case{"file /nowhere.png\npress ok\n", "actions.txt:1: the window \"configNTSC\" waits"}}) {
    SCOPED_TRACE(c.script);
    const Result r = Vorlent("configure " + clip.string() + " --script " + Script(dir_, c.script).string());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
  }
}

TEST_F(ConfigureCli, ValuesThatCannotBeSetAreOneLineErrorsBeforeAnythingIsRendered) {
  const fs::path clip = Clip();
  const fs::path out = dir_ / "out.mp4";
  for (const std::string& args :
       {"--picture " + (dir_ / "clip.mp4").string(), std::string("--rect 0.5,0.5,0.4,0.9"),
        std::string("--rect -0.1,0,1,1"), std::string("--rect 0,0,1"), std::string("--blend glow"),
        std::string("--opacity 101"), std::string("--colour 12345G")}) {
    SCOPED_TRACE(args);
    const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " " + args);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir_ / "prefs" / "tolmo-Prefs"));
  }
}

// Proportions are kept in the preview, so the scripted settings open the window whose preview
// has the clip's shape: a 4:3 picture on a 16:9 clip stays 4:3 in the clip's pixels.
TEST_F(ConfigureCli, KeptProportionsHoldInTheClipsFrame) {
  const fs::path clip = Make("wide.mp4", "-f lavfi -i testsrc2=size=854x480:rate=25:duration=0.4 -pix_fmt yuv420p");
  const fs::path picture = Make("four-three.png", "-f lavfi -i color=red:size=320x240 -frames:v 1");
  const Result r = Vorlent("configure " + clip.string() + " --picture " + picture.string() +
                           " --rect 0.1,0.1,0.6,0.6 --keep-proportions");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("media             HD"), std::string::npos) << r.out;
  std::array<double, 4> saved{};
  const std::size_t at = r.out.find("rect ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at + 5, " %lf,%lf,%lf,%lf", &saved[0], &saved[1], &saved[2], &saved[3]), 4);
  const double width = (saved[2] - saved[0]) * 854, height = (saved[3] - saved[1]) * 480;
  EXPECT_NEAR(width / height, 4.0 / 3.0, 0.02) << width << "x" << height;
}

TEST_F(ConfigureCli, WithoutADisplayTheDialogNeedsAScript) {
  const fs::path clip = Clip();
  const Result r = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(VORLENT_BINARY_DIR) +
                             "/vorlent configure " + clip.string(),
                         dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlent::test
