// `vorlent configure` and the dialog before `vorlent render`, headless, on a real clip: scripts
// of user actions, settings from the command line, and the errors a user can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "plugin/persistence/SettingsFile.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using ConfigureCli = MediaTest;

// The macro must expand to a string literal, because the compiler joins it to the text that
// follows. The tests look for this path in the printed settings exactly as it is written here.
const std::string kPicture = VORLENT_SOURCE_DIR "/resources/sample-picture.png";

// Each call overwrites the same file, so a test can hold only one script at a time. The temporary
// stream is destroyed at the end of its statement, which flushes and closes the file before the
// path is handed to the program. The expected errors quote the name actions.txt, so renaming it
// breaks them.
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
  // The script must reach the press of ok, as the dialog has no other way to close here; a script
  // that ends earlier is an error with status 3, tested below.
  const Result r = Vorlent("configure " + clip.string() + " --frame 5 --script " + script.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Saved the look in " + (dir_ / "prefs").string()), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "prefs" / "tolmo-Prefs"));
  // Labels are padded to a column of 18 characters, and the search includes the padding, so a
  // change in the layout of the printed settings fails here too.
  EXPECT_NE(r.out.find("picture           " + kPicture), std::string::npos) << r.out;
  // The slider line names 20 and then 35; the last value is the one that counts.
  EXPECT_NE(r.out.find("opacity           35%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blend             screen"), std::string::npos) << r.out;
  // The size limit tells a drawn window from an empty or barely started file. If the picture was
  // not written at all, file_size throws and the test fails.
  EXPECT_GT(fs::file_size(dir_ / "window.png"), 1000u);
}

// The preview shows the clip in its own shape in whichever window opens: a portrait, square or
// very wide clip is letterboxed or pillarboxed, never squeezed into the window's shape.
TEST_F(ConfigureCli, ThePreviewKeepsTheClipsShape) {
  for (const auto& [size, shape] : {std::pair{"180x320", 180.0 / 320}, std::pair{"240x240", 1.0},
                                    std::pair{"480x200", 2.4}, std::pair{"320x240", 4.0 / 3}}) {
    SCOPED_TRACE(size);
    const fs::path clip =
        Make(std::string("clip-") + size + ".mkv", std::string("-f lavfi -i color=0x12C4A8:size=") + size + ":rate=25 -frames:v 2 -c:v ffv1");
    const Result r = Vorlent("configure -q " + clip.string() + " --script " +
                             Script(dir_, "png " + (dir_ / "window.png").string() + "\npress not!\n").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const int width = std::stoi(Probe(dir_ / "window.png", "v", "stream=width"));
    const std::string rgb = [&] {
      Shell("ffmpeg -nostdin -v error -y -i " + (dir_ / "window.png").string() + " -f rawvideo -pix_fmt rgb24 " +
                (dir_ / "window.rgb").string(),
            dir_);
      return ReadText(dir_ / "window.rgb");
    }();
    // The box of the clip's colour in the window.
    int left = width, top = 1 << 20, right = -1, bottom = -1;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const auto near = [&](std::size_t k, int v) { return std::abs(int(uint8_t(rgb[i + k])) - v) < 12; };
      if (!near(0, 0x12) || !near(1, 0xC4) || !near(2, 0xA8)) continue;
      const int x = int(i / 3 % std::size_t(width)), y = int(i / 3 / std::size_t(width));
      left = std::min(left, x), right = std::max(right, x + 1), top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
    ASSERT_GT(right - left, 40);
    ASSERT_GT(bottom - top, 40);
    // The picture rectangle's outline covers a pixel on each side.
    EXPECT_NEAR(double(right - left + 2) / double(bottom - top + 2), shape, shape * 0.03)
        << left << "," << top << " to " << right << "," << bottom;
  }
}

// The rectangle is saved as given, past the frame's edges too, whatever the preview's pixels.
TEST_F(ConfigureCli, TheRectangleIsSavedExactly) {
  const fs::path clip = Clip();
  for (const std::array<double, 4> rect :
       {std::array{0.3, 0.1, 0.9, 0.8}, std::array{0.0, 0.0, 1.0, 1.0}, std::array{0.05, 0.05, 0.45, 0.45},
        std::array{-0.1, 0.2, 0.5, 1.2}, std::array{0.0123, 0.0, 0.0257, 0.02}}) {
    const std::string arg = CNumbers(rect);
    SCOPED_TRACE(arg);
    const Result r = Vorlent("configure " + clip.string() + " --rect " + arg);
    ASSERT_EQ(r.status, 0) << r.err;
    std::array<double, 4> saved{};
    const std::size_t at = r.out.find("rect ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_TRUE(ReadCNumbers(r.out.substr(at + 5), saved)) << r.out;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(saved[i], rect[i], 1e-4) << i;
  }
}

// A fresh account has no ~/.config: saving a look makes it, private; a render alone does not.
TEST_F(ConfigureCli, SavingALookMakesTheMissingPreferencesFolder) {
  const fs::path clip = Clip(), home = dir_ / "home";
  fs::create_directories(home);
  // With XDG_CONFIG_HOME removed, the preferences folder has to be found from HOME, which points
  // into the scratch folder and keeps the real account out of the test.
  const std::string env = "env -u XDG_CONFIG_HOME HOME=" + home.string() + " " + VORLENT_BINARY_DIR + "/vorlent ";
  // The render has to come before configure: once a look is saved the folder exists, and the check
  // that rendering does not make it would mean nothing.
  const Result render = Shell(env + "render " + clip.string() + " --frames 2 -q -o " + (dir_ / "o.mp4").string(), dir_);
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_FALSE(fs::exists(home / ".config"));
  const Result saved = Shell(env + "configure " + clip.string() + " -q --picture " + kPicture + " --opacity 80", dir_);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_TRUE(fs::exists(home / ".config" / "vorlent-look"));
  // The mask keeps the nine permission bits and drops the set-id and sticky ones. What remains
  // must be exactly 0700, with no access for group or others.
  EXPECT_EQ(fs::status(home / ".config").permissions() & fs::perms::all, fs::perms::owner_all);
  // Without a home to make it in, the error says what to do.
  const Result none =
      Shell("env -u XDG_CONFIG_HOME HOME=" + (dir_ / "gone" / "home").string() + " " + VORLENT_BINARY_DIR +
                "/vorlent configure " + clip.string() + " --opacity 80",
            dir_);
  // This home is two levels below a folder that does not exist, so the failure is about the
  // missing home and not about .config.
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("give --prefs DIR"), std::string::npos) << none.err;
}

TEST_F(ConfigureCli, CancelSavesNothing) {
  const fs::path clip = Clip();
  // The slider is moved first so that there is a change to throw away. Cancelling is a normal way
  // to end, hence status 0.
  const Result r =
      Vorlent("configure " + clip.string() + " --script " + Script(dir_, "slider Sldr 2 90\npress not!\n").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("your look is unchanged"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "prefs" / "tolmo-Prefs"));
}

TEST_F(ConfigureCli, PrefsPointsAtAnotherFolder) {
  const fs::path clip = Clip();
  // The folder is made beforehand; this test is about where the look goes, not about creating
  // folders.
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
    int status;  // 2: a line of the wrong form; 3: the dialog is left waiting
  };
  for (const Case& c :
       {Case{"press ok\nwiggle Sldr 1\n", "actions.txt:2: unknown action \"wiggle\"", 2},
        Case{"slider Sldr 1\n", "actions.txt:1: usage: slider", 2},
        Case{"\n# nothing else\nslider Sldr 2 70\n", "actions.txt:3: the window \"configNTSC\" waits", 3},
        Case{"slider Sldr 9 70\npress ok\n", "actions.txt:1: scripted action on control \"Sldr\" 9", 2},
        Case{"slider Sldr 4 70\npress ok\n", "the control is hidden", 2},
        Case{"press OK\n", "actions.txt:1: scripted action on the push button that sends \"OK  \"", 2},
        Case{"press ok\npress ok\n", "actions.txt:2: the dialog closed before this action", 1},
        Case{"file /nowhere.png\npress ok\n", "actions.txt:1: file \"/nowhere.png\": no such file", 2},
        Case{"click Pict 1\nfile \"\"\npress ok\n", "actions.txt:2: the file name is empty", 2},
        Case{"press ok\r\nwiggle\r\n", "actions.txt:2: unknown action \"wiggle\" (", 2},
        Case{"press " + std::string(1 << 20, 'x') + "\n",
             "actions.txt:1: \"" + std::string(60, 'x') + "\u2026\" is not a code", 2},
        Case{"wiggle\x1b]0;title\x07\n", "unknown action \"wiggle\\x1B]0;title\\x07\"", 2}}) {
    SCOPED_TRACE(c.message);
    const Result r = Vorlent("configure " + clip.string() + " --script " + Script(dir_, c.script).string());
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Looks at the output as well as the status, because a look saved before the error would still
    // leave the expected status.
    EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
  }
}

// Saved by an editor on Windows: a byte-order mark and CRLF line ends.
TEST_F(ConfigureCli, AWindowsScriptRunsAsAnyOther) {
  // The last hex escape ends at the s of slider, which is not a hex digit. An action starting with
  // a letter from a to f, such as click or file, would be swallowed by the escape, and the literal
  // would have to be split there.
  const Result r = Vorlent("configure " + Clip().string() + " --script " +
                           Script(dir_, "\xEF\xBB\xBFslider Sldr 2 70\r\n# done\r\npress ok\r\n").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("opacity           70%"), std::string::npos) << r.out;
}

// A value out of range or of the wrong form is a usage error (2); a file that cannot be read
// names the file (1). Nothing is rendered or saved.
TEST_F(ConfigureCli, ValuesThatCannotBeSetAreOneLineErrorsBeforeAnythingIsRendered) {
  const fs::path clip = Clip();
  const fs::path out = dir_ / "out.mp4";
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // The option --preset takes both a file of settings and a speed name: a path that is missing
  // gives status 1 and names the file, while an unknown word gives status 2 and lists the speeds.
  // A --width without --place is answered by naming the option it needs.
  for (const Case& c : {Case{"--picture " + clip.string(), 1, clip.string() + ": cannot be read as a picture"},
                        Case{"--preset " + (dir_ / "none.look").string(), 1, (dir_ / "none.look").string()},
                        Case{"--rect 0.5,0.5,0.4,0.9", 2, "--rect"}, Case{"--rect 1.2", 2, "four fractions"},
                        Case{"--rect 0,0,1,11", 2, "from -10 to 10"}, Case{"--rect 0,0,1", 2, "--rect"},
                        Case{"--blend add", 2, "unknown blend mode 'add'"}, Case{"--opacity 150", 2, "--opacity"},
                        Case{"--opacity 0.805", 2, "--opacity"}, Case{"--border -1", 2, "--border"},
                        Case{"--colour 12345G", 2, "--colour"}, Case{"--place middle", 2, "--place"},
                        Case{"--place top --rect 0,0,1,1", 2, "not both"}, Case{"--width 20%", 2, "--place"},
                        Case{"--place top-right --picture " + kPicture + " --margin 5px", 2, "--margin"},
                        Case{"--preset ultrafastest", 2, "speed presets are ultrafast"}}) {
    SCOPED_TRACE(c.args);
    const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // All rows share this output, so a file left by one of them would also fail the rows after it.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir_ / "prefs" / "tolmo-Prefs"));
  }
}

// Proportions are kept in the clip's displayed frame, about the rectangle's centre: a 4:3
// picture on a 16:9 clip, and a square-pixel picture on a clip of wide pixels.
TEST_F(ConfigureCli, KeptProportionsHoldInTheClipsDisplayedFrame) {
  const fs::path picture = Make("four-three.png", "-f lavfi -i color=red:size=320x240 -frames:v 1");
  struct Case {
    std::string name, args;
    double displayedWidth;
  };
  for (const Case& c : {Case{"wide.mp4", "-f lavfi -i testsrc2=size=854x480:rate=25:duration=0.4", 854},
                        Case{"anamorphic.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=0.4 -vf setsar=4/3",
                             640 * 4.0 / 3}}) {
    SCOPED_TRACE(c.name);
    const fs::path clip = Make(c.name, c.args + " -pix_fmt yuv420p");
    const Result r = Vorlent("configure " + clip.string() + " --picture " + picture.string() +
                             " --rect 0.1,0.1,0.6,0.6 --keep-proportions");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rect              0.1000,0.1000,0.6000,0.6000\n"), std::string::npos) << r.out;
    std::array<double, 4> saved{};
    const std::size_t at = r.out.find("drawn in ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_TRUE(ReadCNumbers(r.out.substr(at + 9), saved)) << r.out;
    const double width = (saved[2] - saved[0]) * c.displayedWidth, height = (saved[3] - saved[1]) * 480;
    EXPECT_NEAR(width / height, 4.0 / 3.0, 0.002) << width << "x" << height;
    EXPECT_NEAR((saved[0] + saved[2]) / 2, 0.35, 1e-4);
    EXPECT_NEAR((saved[1] + saved[3]) / 2, 0.35, 1e-4);
  }
}

TEST_F(ConfigureCli, WithoutADisplayTheDialogNeedsAScript) {
  const fs::path clip = Clip();
  // QT_QPA_PLATFORM is removed along with the two display variables, since it can select a Qt
  // platform that needs no display, and the dialog could then open.
  const Result r = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(VORLENT_BINARY_DIR) +
                             "/vorlent configure " + clip.string(),
                         dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlent::test

namespace vorlent::test {
namespace {

// A settings file that cannot take the new settings: the user is told which and why, exit 1,
// and the file is left as it was.
TEST_F(ConfigureCli, FailedSavesSayWhyAndExitOne) {
  const fs::path clip = Clip();
  struct Case {
    const char* name;
    std::function<bool(const fs::path& folder)> spoil;  // false: not possible here
    const char* why;
    const char* saving = "the settings were not saved: ";
    fs::path spoilt = "tolmo-Prefs";
  };
  const fs::path file = "tolmo-Prefs", lookFile = "vorlent-look";
  const std::vector<Case> cases{
      // The look file cannot be replaced, so the settings are not either: both or neither.
      {"read-only look",
       [&](const fs::path& d) {
         fs::permissions(d / lookFile, fs::perms::owner_read);
         return true;
       },
       "cannot be written: replace a read-only file: Permission denied", "the look was not saved: ", lookFile},
      {"read-only",
       [&](const fs::path& d) {
         fs::permissions(d / file, fs::perms::owner_read);
         return true;
       },
       "cannot replace a read-only file: Permission denied"},
      {"newer release",
       [&](const fs::path& d) {
         tamrik::configSaveRec record = tamrik::NewSavedRecord();
         record.version = tamrik::cConfigSaveVersion + 1;
         return bool(tamrik::WriteSavedRecord(d / file, record));
       },
       "holds settings a newer release of the effect saved"},
      {"link loop",
       [&](const fs::path& d) {
         fs::remove(d / file);
         fs::create_symlink(file, d / file);
         return true;
       },
       "cannot read the settings file: Too many levels of symbolic links"},
      {"full disk",
       [&](const fs::path& d) {
         // A file system that holds the settings file and nothing more.
         if (Shell("mount -t tmpfs -o size=4k tmpfs '" + (d / "full").string() + "'", dir_).status != 0) return false;
         fs::copy_file(d / file, d / "full" / file);
         std::ofstream(d / "full" / "filler", std::ios::binary) << std::string(64 * 1024, 'x');
         fs::remove(d / file);
         fs::create_symlink("full/tolmo-Prefs", d / file);
         return true;
       },
       "cannot write: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path prefs = dir_ / c.name;
    fs::create_directories(prefs / "full");
    ASSERT_EQ(Vorlent("configure -q " + clip.string() + " --prefs '" + prefs.string() + "' --opacity 40").status, 0);
    if (!c.spoil(prefs)) {
      std::printf("skipped: %s cannot be made here\n", c.name);
      continue;
    }
    const std::string before = ReadText(prefs / file), lookBefore = ReadText(prefs / lookFile);
    ASSERT_NE(lookBefore.find("opacity = 40%"), std::string::npos) << lookBefore;
    const Result r = Vorlent("configure " + clip.string() + " --prefs '" + prefs.string() + "' --opacity 60");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.saving + (prefs / c.spoilt).string() + ": " + c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("your saved look is as it was"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(ReadText(prefs / file), before);
    EXPECT_EQ(ReadText(prefs / lookFile), lookBefore);
    Shell("umount '" + (prefs / "full").string() + "'", dir_);
  }
}

}  // namespace
}  // namespace vorlent::test

namespace vorlent::test {
namespace {

// A wide clip opens the HD window whatever media type the settings were saved with, and a
// standard one a standard window: their previews have the clip's shape.
TEST_F(ConfigureCli, TheWindowHasTheClipsShape) {
  const fs::path hd =
      Make("hd.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast");
  for (const auto& [clip, media] : {std::pair{hd, tamrik::cMediaHD}, std::pair{Clip(), tamrik::cMediaNTSC}}) {
    SCOPED_TRACE(clip.filename().string());
    // A folder for each clip keeps the two saved records apart.
    const fs::path prefs = dir_ / ("prefs-" + clip.stem().string());
    fs::create_directories(prefs);
    tamrik::configSaveRec record = tamrik::NewSavedRecord();
    // The record starts with the opposite media type, so the expected one can appear in the file
    // only if the program chose it from the clip.
    record.mediaType = media == tamrik::cMediaHD ? tamrik::cMediaNTSC : tamrik::cMediaHD;
    ASSERT_TRUE(bool(tamrik::WriteSavedRecord(prefs / "tolmo-Prefs", record)));
    const Result r = Vorlent("configure -q " + clip.string() + " --prefs " + prefs.string() + " --picture " + kPicture);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto saved = tamrik::ReadSavedRecord(prefs / "tolmo-Prefs");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->mediaType, media);
  }
}

}  // namespace
}  // namespace vorlent::test
