// Looks on real clips and pictures: what `vorlent configure` saves is what `vorlent render`
// draws, a command line with look options draws the same bytes whatever ran before, exact
// rectangles and placements, presets that travel with their picture. Frames are compared with
// the frei0r filter in ffmpeg given the same values, through lossless RGB (FFV1).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

const fs::path kPicture = fs::path(VORLENT_SOURCE_DIR) / "resources" / "sample-picture.png";

class Looks : public MediaTest {
 protected:
  // 5 frames of test pattern in lossless RGB.
  fs::path RgbClip(const std::string& size = "320x240") {
    return Make("clip-" + size + ".mkv",
                "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=0.2 -c:v ffv1 -pix_fmt bgr0");
  }
  // A one-colour picture, no alpha.
  fs::path Solid(const std::string& name, const std::string& size, const std::string& colour = "red") {
    return Make(name, "-f lavfi -i color=" + colour + ":size=" + size + " -frames:v 1");
  }
  // Frames of vorlent render, lossless.
  fs::path Render(const std::string& args, const std::string& name) {
    const fs::path out = dir_ / name;
    const Result r = Vorlent("render " + args + " -y -o " + out.string() + " --codec ffv1 --pix-fmt bgr0");
    EXPECT_EQ(r.status, 0) << r.err;
    last_ = r;
    return out;
  }
  // The same clip through ffmpeg's frei0r filter: picture|left|right|top|bottom|border|opacity|rotation|colour|blend.
  fs::path Filter(const fs::path& clip, const std::string& params, const std::string& name) {
    const fs::path out = dir_ / name;
    const Result r = Shell(std::string(VORLENT_HOST_ENV) + " FREI0R_PATH=" + std::string(VORLENT_BINARY_DIR) + "/frei0r ffmpeg -nostdin -v error -y -i " +
                               clip.string() + " -vf 'frei0r=filter_name=vorlent:filter_params=" + params +
                               "' -c:v ffv1 -pix_fmt bgr0 " + out.string(),
                           dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  std::string Rgb(const fs::path& file) {
    const fs::path raw = dir_ / (file.stem().string() + ".rgb");
    Shell("ffmpeg -nostdin -v error -y -i " + file.string() + " -f rawvideo -pix_fmt rgb24 " + raw.string(), dir_);
    return ReadText(raw);
  }
  // Every byte of every frame within 1.
  void ExpectSameFrames(const fs::path& a, const fs::path& b) {
    const std::string x = Rgb(a), y = Rgb(b);
    ASSERT_EQ(x.size(), y.size());
    ASSERT_FALSE(x.empty());
    std::size_t off = 0;
    for (std::size_t i = 0; i < x.size(); ++i) off += std::abs(int(uint8_t(x[i])) - int(uint8_t(y[i]))) > 1;
    EXPECT_EQ(off, 0u) << a.filename() << " against " << b.filename();
  }
  // The box of the pixels of the first frame the picture covers (the clip is black), in the
  // frame's pixels.
  std::array<int, 4> BoxOf(const fs::path& file, int width) {
    const std::string rgb = Rgb(file);
    std::array<int, 4> box{1 << 20, 1 << 20, -1, -1};
    const int height = int(rgb.size() / 3 / std::size_t(width));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const char* p = rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        if (std::max({uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])}) < 128) continue;  // less than half covered
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
      }
    return box;
  }
  Result last_;
};

TEST_F(Looks, ConfiguredLookIsWhatRendersAsTheFilterDrawsIt) {
  const fs::path clip = RgbClip();
  const fs::path prefs = dir_ / "mine";  // made by --prefs: its parent exists
  const Result configured = Vorlent("configure " + clip.string() + " --prefs " + prefs.string() + " --picture " +
                                    kPicture.string() + " --rect 0.6,0.05,0.95,0.35 --opacity 80");
  ASSERT_EQ(configured.status, 0) << configured.err;
  const fs::path rendered = Render(clip.string() + " --prefs " + prefs.string(), "look.mkv");
  EXPECT_NE(last_.out.find("look: your look, saved by vorlent configure"), std::string::npos) << last_.out;
  ExpectSameFrames(rendered, Filter(clip, kPicture.string() + "|0.6|0.95|0.05|0.35|0.1|0.8|0|0/0/0|normal", "f.mkv"));
}

TEST_F(Looks, ExactRectanglesInAndPastTheFrameAsTheFilterDrawsThem) {
  const fs::path clip = RgbClip();
  for (const auto& [rect, params] : {std::pair{"0.05,0.05,0.45,0.45", "0.05|0.45|0.05|0.45"},
                                     std::pair{"-0.1,0.2,0.5,1.2", "-0.1|0.5|0.2|1.2"}}) {
    SCOPED_TRACE(rect);
    const fs::path rendered =
        Render(clip.string() + " --picture " + kPicture.string() + " --rect " + rect + " --rotation 0.1 --border 25%" +
                   " --colour 20C040 --blend multiply",
               "exact.mkv");
    ExpectSameFrames(rendered, Filter(clip, kPicture.string() + "|" + params + "|0.25|0.5|0.1|0.125/0.75/0.25|multiply",
                                      "f.mkv"));
  }
}

// The same command line draws the same bytes after any other run, and neither touches the
// user's saved look; nor does a run refused because its output exists.
TEST_F(Looks, ACommandLineMeansTheSameEveryTimeAndLeavesTheSavedLookAlone) {
  const fs::path clip = RgbClip();
  const fs::path prefs = dir_ / "prefs";
  ASSERT_EQ(Vorlent("configure " + clip.string() + " -q --picture " + kPicture.string() + " --rotation 40").status, 0);
  const std::string settings = ReadText(prefs / "tolmo-Prefs"), look = ReadText(prefs / "vorlent-look");
  ASSERT_FALSE(settings.empty());
  ASSERT_NE(look.find("rotation = 40%"), std::string::npos) << look;

  const std::string args = clip.string() + " --opacity 40 --picture " + kPicture.string();
  const std::string first = ReadText(Render(args, "first.mkv"));
  EXPECT_NE(last_.out.find("look: the command line over the defaults"), std::string::npos) << last_.out;
  Render(clip.string() + " --rotation 25 --picture " + kPicture.string(), "turned.mkv");
  const std::string again = ReadText(Render(args, "again.mkv"));
  EXPECT_TRUE(first == again) << "the second run's output differs";
  const Result refused = Vorlent("render " + clip.string() + " -o " + (dir_ / "first.mkv").string() + " --opacity 90");
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(ReadText(prefs / "tolmo-Prefs"), settings);
  EXPECT_EQ(ReadText(prefs / "vorlent-look"), look);
}

// render --save keeps the look once the render succeeded; a render naming no look then draws it.
TEST_F(Looks, RenderSaveKeepsTheLookOnlyWhenTheRenderSucceeds) {
  const fs::path clip = RgbClip();
  const fs::path prefs = dir_ / "prefs";
  const std::string look = " --picture " + kPicture.string() + " --opacity 30 --rect 0.1,0.1,0.6,0.6 --save";
  const std::string saved = ReadText(Render(clip.string() + look, "saved.mkv"));
  ASSERT_NE(ReadText(prefs / "vorlent-look").find("opacity = 30%"), std::string::npos);
  EXPECT_NE(ReadText(prefs / "vorlent-look").find("saved = by vorlent render --save on "), std::string::npos);
  EXPECT_TRUE(ReadText(Render(clip.string(), "again.mkv")) == saved);
  // A script's dialog opens with the saved look's picture chosen: OK keeps it.
  const fs::path script = dir_ / "ok.txt";
  std::ofstream(script) << "press ok\n";
  ASSERT_EQ(Vorlent("configure " + clip.string() + " -q --script " + script.string()).status, 0);
  EXPECT_NE(ReadText(prefs / "vorlent-look").find("picture = " + kPicture.string()), std::string::npos);
  EXPECT_TRUE(ReadText(Render(clip.string(), "kept.mkv")) == saved);

  const std::string before = ReadText(prefs / "vorlent-look");
  const Result refused =
      Vorlent("render " + clip.string() + " -o " + (dir_ / "saved.mkv").string() + " --opacity 90 --save");
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(ReadText(prefs / "vorlent-look"), before);
}

// The placeholder draws the saved look as the render does.
TEST_F(Looks, PlaceholderShowsTheSavedLook) {
  const fs::path clip = RgbClip();
  ASSERT_EQ(Vorlent("configure " + clip.string() + " -q --picture " + kPicture.string() + " --rect 0.2,0.2,0.9,0.7").status,
            0);
  ASSERT_EQ(Vorlent("placeholder " + clip.string() + " -q -o " + (dir_ / "thumb.png").string()).status, 0);
  fs::create_directories(dir_ / "frames");
  ASSERT_EQ(Vorlent("render " + clip.string() + " -q --frames 1 -o " + (dir_ / "frames" / "%03d.png").string()).status, 0);
  const std::string thumb = Rgb(dir_ / "thumb.png"), frame = Rgb(dir_ / "frames" / "001.png");
  EXPECT_EQ(MeanDifference(thumb, frame), 0.0);
  EXPECT_GT(MeanDifference(thumb, Rgb(clip).substr(0, thumb.size())), 1.0);  // the picture is there
}

// 640x480 clip and picture: the fitted picture is 0.4 of the frame both ways, about the
// rectangle's centre; in the frame of wide pixels it is fitted as the frame is shown.
TEST_F(Looks, KeptProportionsAreTheDisplayedFramesAboutTheRectanglesCentre) {
  const fs::path picture = Solid("red.png", "640x480");
  const fs::path clip = Make("black.mkv", "-f lavfi -i color=black:size=640x480:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const fs::path out = Render(clip.string() + " --picture " + picture.string() +
                                  " --rect 0.1,0.1,0.5,0.9 --keep-proportions --border 0 --opacity 100",
                              "kept.mkv");
  EXPECT_EQ(BoxOf(out, 640), (std::array{64, 144, 320, 336}));
}

// A preset keeps the rectangle asked for: each clip fits the picture into it on its own frame.
TEST_F(Looks, PresetWithKeptProportionsFitsEachClipAnew) {
  const fs::path picture = Solid("wide.png", "400x200", "blue");
  const fs::path sd = Make("sd.mkv", "-f lavfi -i color=black:size=640x480:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const fs::path hd = Make("hd.mkv", "-f lavfi -i color=black:size=1920x1080:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const fs::path preset = dir_ / "wide.look";
  const fs::path first = Render(sd.string() + " --picture " + picture.string() +
                                    " --rect 0.1,0.1,0.9,0.9 --keep-proportions --border 0 --opacity 100 --save-preset " +
                                    preset.string(),
                                "first.mkv");
  const std::string text = ReadText(preset);
  EXPECT_NE(text.find("rect = 0.1,0.1,0.9,0.9\nborder"), std::string::npos) << text;
  EXPECT_NE(text.find("keep-proportions = yes\n"), std::string::npos) << text;
  EXPECT_EQ(BoxOf(first, 640), (std::array{64, 112, 576, 368}));
  EXPECT_EQ(BoxOf(Render(sd.string() + " --preset " + preset.string(), "sd-preset.mkv"), 640),
            (std::array{64, 112, 576, 368}));
  // Fitted into the 640x480 clip's box instead, it would lie at 384..1536 x 252..828.
  EXPECT_EQ(BoxOf(Render(hd.string() + " --preset " + preset.string(), "hd-preset.mkv"), 1920),
            (std::array{192, 156, 1728, 924}));
}

// The saved look keeps the rectangle or placement asked for, as a preset does: a square picture
// configured on a wide clip stays square on a portrait one.
TEST_F(Looks, SavedLookIsFittedToEachClipAnew) {
  const fs::path picture = Solid("square.png", "100x100", "blue");
  const fs::path wide = Make("wide.mkv", "-f lavfi -i color=black:size=320x180:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const fs::path tall = Make("tall.mkv", "-f lavfi -i color=black:size=180x320:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  struct Case {
    const char* look;
    std::array<int, 4> onWide, onTall;
  };
  for (const Case& c : {Case{"--rect 0.1,0.1,0.9,0.9 --keep-proportions", {88, 18, 232, 162}, {18, 88, 162, 232}},
                        Case{"--place top-right --margin 10 --width 20%", {246, 10, 310, 74}, {134, 10, 170, 46}}}) {
    SCOPED_TRACE(c.look);
    const Result r = Vorlent("configure -q " + wide.string() + " --picture " + picture.string() + " " + c.look +
                             " --border 0 --opacity 100");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(BoxOf(Render(wide.string(), "wide-look.mkv"), 320), c.onWide);
    EXPECT_EQ(BoxOf(Render(tall.string(), "tall-look.mkv"), 180), c.onTall);
  }
}

// A script stands for the user before a render too: headless, and the summary names the look
// it made.
TEST_F(Looks, RenderConfigureRunsItsScriptHeadless) {
  const fs::path clip = RgbClip();
  const fs::path script = dir_ / "choose.txt";
  std::ofstream(script) << "click Pict 1\nfile " << kPicture.string() << "\nslider Sldr 2 80\npress ok\n";
  for (const char* configure : {" --configure", ""}) {
    SCOPED_TRACE(configure);
    const Result r = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(VORLENT_BINARY_DIR) +
                               "/vorlent render " + clip.string() + configure + " --script " + script.string() +
                               " -y -o " + (dir_ / "out.mkv").string(),
                           dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("look: made by the script " + script.string() + ", picture sample-picture.png"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("frames passed through"), std::string::npos) << r.out;
  }
}

// A render killed with SIGKILL leaves its settings folder behind; the next run removes it, and
// nothing else: not a living run's folder, another host's, or a name it did not make.
TEST_F(Looks, TheNextRunRemovesTheFolderOfAKilledRun) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  auto entries = [&tmp] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const fs::path clip =
      Make("long.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=20 -c:v libx264 -preset ultrafast");
  const std::string program = std::string(VORLENT_BINARY_DIR) + "/vorlent", out = (dir_ / "slow.mp4").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    execl(program.c_str(), program.c_str(), "render", clip.c_str(), "-q", "-o", out.c_str(), "--preset", "veryslow",
          nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::vector<std::string> left;
  for (int i = 0; i < 2000 && left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = entries();
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(left.size(), 1u);
  const std::string killed = left[0], mark = "vorlent-run-" + std::to_string(pid) + "@";
  ASSERT_TRUE(killed.starts_with(mark)) << killed;
  ASSERT_TRUE(fs::is_directory(tmp / killed));
  const std::string host = killed.substr(mark.size(), killed.rfind('.') - mark.size());

  const std::string dead = std::to_string(pid), alive = std::to_string(getpid());
  const std::vector<std::string> kept = {
      "vorlent-run-" + alive + "@" + host + ".aBc123",        // a living process's
      "vorlent-run-" + dead + "@" + host + "x.aBc123",        // another host's
      "vorlent-run-" + dead + "@" + host + ".aBc123.mine",    // not a name of ours
      "vorlent-run-Xy12Ab",                                   // no owner to tell
  };
  for (const std::string& name : kept) fs::create_directory(tmp / name);
  const std::string file = "vorlent-run-" + dead + "@" + host + ".zZ9zZ9";  // a file, not a folder
  std::ofstream(tmp / file) << "someone's";

  const Result next = Shell("TMPDIR=" + tmp.string() + " " + program + " render " + RgbClip().string() +
                                " -q -o " + (dir_ / "next.mkv").string(),
                            dir_);
  ASSERT_EQ(next.status, 0) << next.err;
  std::vector<std::string> expected = kept;
  expected.push_back(file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);

  // A relative TMPDIR still gives the effect the run's settings, not the user's saved look.
  fs::create_directories(dir_ / "home" / ".config");
  const fs::path picture = Solid("red.png", "320x240");
  const fs::path black = Make("black.mkv", "-f lavfi -i color=black:size=320x240:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const std::string user = "cd " + dir_.string() + " && env -u XDG_CONFIG_HOME HOME=" + (dir_ / "home").string() +
                           " TMPDIR=tmp " + program + " ";
  const std::string look = " --picture " + picture.string() + " --border 0 --opacity 100 --rect ";
  ASSERT_EQ(Shell(user + "configure -q " + black.string() + look + "0,0,0.5,0.5", dir_).status, 0);
  const Result relative =
      Shell(user + "render -q " + black.string() + look + "0.5,0.5,1,1 -o asked.mkv --codec ffv1 --pix-fmt bgr0", dir_);
  ASSERT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(BoxOf(dir_ / "asked.mkv", 320), (std::array{160, 120, 320, 240}));
}

TEST_F(Looks, PlacedByAnchorMarginAndSize) {
  const fs::path picture = Solid("logo.png", "400x200", "blue");
  const fs::path clip = Make("hd.mkv", "-f lavfi -i color=black:size=1920x1080:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  struct Case {
    std::string args;
    std::array<int, 4> box;
  };
  for (const Case& c : {Case{"--place top-right --margin 24 --width 20%", {1512, 24, 1896, 216}},
                        Case{"--place bottom --margin 5% --height 30%", {636, 702, 1284, 1026}},
                        Case{"--place center", {760, 440, 1160, 640}}}) {
    SCOPED_TRACE(c.args);
    const fs::path out =
        Render(clip.string() + " --picture " + picture.string() + " --border 0 --opacity 100 " + c.args, "placed.mkv");
    EXPECT_EQ(BoxOf(out, 1920), c.box);
  }
}

// A preset keeps the placement asked for: each clip places the picture anew on its own frame.
TEST_F(Looks, PresetWithPlacementPlacesEachClipAnew) {
  const fs::path picture = Solid("logo.png", "400x200", "blue");
  const fs::path hd = Make("hd.mkv", "-f lavfi -i color=black:size=1920x1080:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const fs::path sd = Make("sd.mkv", "-f lavfi -i color=black:size=640x480:rate=25 -frames:v 1 -c:v ffv1 -pix_fmt bgr0");
  const fs::path preset = dir_ / "corner.look";
  const fs::path first = Render(hd.string() + " --picture " + picture.string() +
                                    " --place top-right --margin 24 --width 20% --border 0 --opacity 100 --save-preset " +
                                    preset.string(),
                                "first.mkv");
  const std::string text = ReadText(preset);
  EXPECT_NE(text.find("place = top-right\nmargin = 24\nwidth = 20%\nborder"), std::string::npos) << text;
  EXPECT_EQ(BoxOf(first, 1920), (std::array{1512, 24, 1896, 216}));
  EXPECT_EQ(BoxOf(Render(hd.string() + " --preset " + preset.string(), "hd-preset.mkv"), 1920),
            (std::array{1512, 24, 1896, 216}));
  // The first clip's box on this one would cover x 504..632, y 10..96, stretched.
  EXPECT_EQ(BoxOf(Render(sd.string() + " --preset " + preset.string(), "sd-preset.mkv"), 640),
            (std::array{488, 24, 616, 88}));
  // A size given over the preset's replaces it; its anchor and margin stay.
  EXPECT_EQ(BoxOf(Render(sd.string() + " --preset " + preset.string() + " --height 25%", "sd-high.mkv"), 640),
            (std::array{376, 24, 616, 144}));
}

// A preset saved in one folder, copied with its picture to another, renders the same frames.
TEST_F(Looks, PresetTravelsWithItsPicture) {
  const fs::path clip = RgbClip();
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  fs::copy_file(kPicture, dir_ / "a" / "logo.png");
  const Result saved = Vorlent("configure " + clip.string() + " -q --picture " + (dir_ / "a" / "logo.png").string() +
                               " --rect 0.1,0.2,0.7,0.9 --opacity 0.7 --blend screen --save-preset " +
                               (dir_ / "a" / "logo.look").string());
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string preset = ReadText(dir_ / "a" / "logo.look");
  EXPECT_NE(preset.find("picture = logo.png\n"), std::string::npos) << preset;
  EXPECT_NE(preset.find("opacity = 70%\n"), std::string::npos) << preset;
  fs::copy_file(dir_ / "a" / "logo.look", dir_ / "b" / "logo.look");
  fs::copy_file(dir_ / "a" / "logo.png", dir_ / "b" / "logo.png");
  fs::remove_all(dir_ / "a");
  const std::string fromPreset = Rgb(Render(clip.string() + " --preset " + (dir_ / "b" / "logo.look").string(), "p.mkv"));
  EXPECT_NE(last_.out.find("look: the preset " + (dir_ / "b" / "logo.look").string() + "\n"), std::string::npos)
      << last_.out;
  const std::string direct = Rgb(Render(clip.string() + " --picture " + (dir_ / "b" / "logo.png").string() +
                                            " --rect 0.1,0.2,0.7,0.9 --opacity 70 --blend screen",
                                        "d.mkv"));
  EXPECT_TRUE(fromPreset == direct);
  // An option after the preset overrides its setting.
  const std::string over = Rgb(Render(clip.string() + " --preset " + (dir_ / "b" / "logo.look").string() +
                                          " --opacity 20",
                                      "o.mkv"));
  EXPECT_FALSE(over == direct);
  EXPECT_NE(last_.out.find("look: the preset " + (dir_ / "b" / "logo.look").string() + " with the command line over it"),
            std::string::npos)
      << last_.out;
}

// The saved look's picture changed or vanished: an error naming it, or a note when tolerated.
TEST_F(Looks, ASavedPictureThatChangedIsNotPassedOverSilently) {
  const fs::path clip = RgbClip();
  const fs::path picture = dir_ / "logo.png";
  fs::copy_file(kPicture, picture);
  ASSERT_EQ(Vorlent("configure " + clip.string() + " -q --picture " + picture.string()).status, 0);
  Solid("logo.png", "64x64");  // another picture under the same name
  const fs::path out = dir_ / "out.mkv";
  Result r = Vorlent("render " + clip.string() + " -o " + out.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(picture.string() + ": the picture of your saved look has changed"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  r = Vorlent("render " + clip.string() + " -o " + out.string() + " --tolerate-changed-picture");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note"), std::string::npos) << r.err;
  fs::remove(picture);
  r = Vorlent("render " + clip.string() + " -y -o " + out.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is gone"), std::string::npos) << r.err;
}

// Segments run in a folder of their own: the files of a look reach them by full paths.
TEST_F(Looks, FarmSegmentsGetTheLooksFilesByFullPaths) {
  const fs::path clip = RgbClip();
  fs::copy_file(kPicture, dir_ / "logo.png");
  const Result r = Shell("cd " + dir_.string() + " && " + VORLENT_BINARY_DIR + "/vorlent farm " + clip.string() +
                             " -o farm.mkv --segments 2 --dry-run -- --picture logo.png --preset veryfast --prefs=mine",
                         dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("'--picture' '" + (dir_ / "logo.png").string() + "'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'--prefs=" + (dir_ / "mine").string() + "'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'--preset' 'veryfast'"), std::string::npos) << r.out;
}

// --prefs that does not exist is made, and said so once, only where its parent exists and only
// for a look saved in it.
TEST_F(Looks, PrefsFolderIsMadeOnlyWhereItsParentExists) {
  const fs::path clip = RgbClip();
  Render(clip.string() + " --prefs " + (dir_ / "typo").string(), "out.mkv");
  EXPECT_FALSE(fs::exists(dir_ / "typo"));
  EXPECT_EQ(last_.err.find("made the folder"), std::string::npos) << last_.err;
  const Result made = Vorlent("configure " + clip.string() + " -q --opacity 60 --prefs " + (dir_ / "new").string());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::exists(dir_ / "new" / "tolmo-Prefs"));
  const std::string note = "made the folder " + (dir_ / "new").string() + " for --prefs";
  const std::size_t at = made.err.find(note);
  EXPECT_NE(at, std::string::npos) << made.err;
  EXPECT_EQ(made.err.find(note, at + 1), std::string::npos) << made.err;
  const Result r = Vorlent("configure " + clip.string() + " --opacity 60 --prefs " + (dir_ / "no" / "new").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find((dir_ / "no").string() + " does not exist"), std::string::npos) << r.err;
}

// --save-preset naming the clip or the picture by mistake refuses before anything is done and
// leaves the file as it was; a preset there is replaced.
TEST_F(Looks, SavePresetNeverReplacesAFileThatIsNoPreset) {
  const fs::path clip = RgbClip();
  const fs::path picture = Solid("logo.png", "64x32");
  const std::string clipBytes = ReadText(clip), pictureBytes = ReadText(picture);
  for (const fs::path& victim : {clip, picture}) {
    SCOPED_TRACE(victim.filename());
    for (const std::string& command : {"render " + clip.string() + " -y -o " + (dir_ / "out.mkv").string(),
                                      "configure " + clip.string() + " --prefs " + (dir_ / "prefs").string()}) {
      const Result r = Vorlent(command + " --picture " + picture.string() + " --save-preset " + victim.string());
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_NE(r.err.find(victim.string() + ": exists and is not a preset"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(ReadText(clip), clipBytes);
  EXPECT_EQ(ReadText(picture), pictureBytes);
  EXPECT_FALSE(fs::exists(dir_ / "out.mkv"));
  const fs::path preset = dir_ / "a.look";
  ASSERT_EQ(Vorlent("configure " + clip.string() + " -q --prefs " + (dir_ / "prefs").string() + " --picture " +
                    picture.string() + " --save-preset " + preset.string())
                .status,
            0);
  EXPECT_EQ(Vorlent("configure " + clip.string() + " -q --prefs " + (dir_ / "prefs").string() + " --picture " +
                    picture.string() + " --opacity 20 --save-preset " + preset.string())
                .status,
            0);
  EXPECT_NE(ReadText(preset).find("opacity = 20%"), std::string::npos) << ReadText(preset);
}

// A picture that cannot be used stops every command before anything is saved or rendered,
// naming it; so does a placement that would draw nothing.
TEST_F(Looks, APictureThatCannotBeUsedIsAnErrorInEveryCommand) {
  const fs::path clip = RgbClip();
  fs::create_directories(dir_ / "folder.png");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.png").c_str(), 0600), 0);
  const std::string out = (dir_ / "out.mkv").string(), prefs = " --prefs " + (dir_ / "mine").string();
  const std::string save = " --save-preset " + (dir_ / "p.look").string();
  for (const char* picture : {"typo.png", "folder.png", "fifo.png"}) {
    for (const std::string& command :
         {"render " + clip.string() + " -o " + out + save, "render " + clip.string() + " -o " + out + " --save" + prefs,
          "render " + clip.string() + " -o " + out + " --segment 0/2", "configure " + clip.string() + prefs + save,
          "placeholder " + clip.string() + " -o " + (dir_ / "p.png").string(),
          "farm " + clip.string() + " -o " + out + " --segments 2 --dry-run --"}) {
      SCOPED_TRACE(command + " " + picture);
      const Result r = Vorlent(command + " --picture " + (dir_ / picture).string());
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find((dir_ / picture).string() + ": cannot be read as a picture"), std::string::npos) << r.err;
    }
  }
  for (const char* placement : {"--place center --width 0", "--place top --margin 1000%", "--rect 2,2,3,3"}) {
    SCOPED_TRACE(placement);
    const Result r = Vorlent("render " + clip.string() + " -o " + out + " --picture " + kPicture.string() + " " + placement);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the picture would not be drawn"), std::string::npos) << r.err;
  }
  for (const char* made : {"out.mkv", "p.look", "p.png", "mine", ".out.mkv.segments"})
    EXPECT_FALSE(fs::exists(dir_ / made)) << made;
}

// A preset is written only once the run it belongs to has passed its checks and, for a render,
// succeeded; never over the run's own output.
TEST_F(Looks, APresetIsSavedOnlyByARunThatWorked) {
  const fs::path clip = RgbClip();
  std::ofstream(dir_ / "taken.mkv") << "already here";
  const std::string look = " --picture " + kPicture.string() + " --opacity 30 --save-preset ";
  for (const auto& [args, status] : {std::pair{" -o " + (dir_ / "o.mkv").string() + " --crf 99", 2},
                                     std::pair{" -o " + (dir_ / "taken.mkv").string(), 1}}) {
    SCOPED_TRACE(args);
    const Result r = Vorlent("render " + clip.string() + args + look + (dir_ / "p.look").string());
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "p.look"));
  }
  const Result same = Vorlent("render " + clip.string() + " -y -o " + (dir_ / "o.mkv").string() + look + (dir_ / "o.mkv").string());
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("--save-preset names the output"), std::string::npos) << same.err;
  EXPECT_FALSE(fs::exists(dir_ / "o.mkv"));
  EXPECT_EQ(ReadText(dir_ / "taken.mkv"), "already here");
  Render(clip.string() + look + (dir_ / "p.look").string(), "o.mkv");
  EXPECT_NE(ReadText(dir_ / "p.look").find("opacity = 30%"), std::string::npos);
}

// Each command's help lists the common options it takes and shows values by what they are.
TEST_F(Looks, HelpListsTheCommonOptionsWithoutTypeHints) {
  struct Case {
    std::string command;
    std::vector<std::string> options;
  };
  for (const Case& c : {Case{"render", {"-y,--overwrite", "-q,--quiet", "--prefs DIR", "--preset FILE|NAME"}},
                        Case{"configure", {"-q,--quiet", "--prefs DIR", "--rect L,T,R,B"}},
                        Case{"placeholder", {"-y,--overwrite", "-q,--quiet"}},
                        Case{"join", {"-y,--overwrite", "-q,--quiet"}}, Case{"info", {"-q,--quiet"}},
                        Case{"farm", {"-y,--overwrite", "--bundle DIR", "after --"}}, Case{"", {"--bundle DIR"}}}) {
    SCOPED_TRACE(c.command);
    const Result r = Vorlent(c.command + " --help");
    EXPECT_EQ(r.status, 0);
    for (const std::string& o : c.options) EXPECT_NE(r.out.find(o), std::string::npos) << o << "\n" << r.out;
    for (const char* hint : {"TEXT", "INT", "FLOAT", ":FILE", ":DIR"})
      EXPECT_EQ(r.out.find(hint), std::string::npos) << hint << "\n" << r.out;
  }
}

}  // namespace
}  // namespace vorlent::test
