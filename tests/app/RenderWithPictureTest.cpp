// `vorlent render` with settings made in the dialog from the command line: the frame it writes
// is the engine's rendering of the settings the dialog saved, on the frame it passes through
// unchanged without them; and the saved rectangle is exactly the one asked for.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/imageio/ImageIO.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/persistence/prefsloader.h"
#include "plugin/util/commonprocs.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using RenderWithPicture = MediaTest;

const std::string kPicture = VORLENT_SOURCE_DIR "/resources/sample-picture.png";

// A picture file's pixels in a buffer of its size.
plat::GWorldPtr Load(const fs::path& file) {
  plat::CGImageRef image = plat::ReadPictureFile(file);
  if (!image) return nullptr;
  const auto w = int16_t(plat::CGImageGetWidth(image)), h = int16_t(plat::CGImageGetHeight(image));
  plat::GWorldPtr world = tamrik::AllocateRectGWorld(plat::Rect{0, 0, h, w});
  for (int16_t y = 0; y < h; ++y)
    std::memcpy(world->pixMap.baseAddr + std::ptrdiff_t(y) * world->pixMap.rowBytes,
                plat::CGImageGetPixels(image) + std::ptrdiff_t(y) * std::ptrdiff_t(plat::CGImageGetBytesPerRow(image)),
                std::size_t(w) * 4);
  plat::CGImageRelease(image);
  return world;
}

TEST_F(RenderWithPicture, TheFrameIsTheEnginesRenderingOfTheSavedSettings) {
  const fs::path clip = Clip();  // 320x240
  fs::create_directories(dir_ / "plain");
  fs::create_directories(dir_ / "effect");
  fs::create_directories(dir_ / "none");
  fs::create_directories(dir_ / "set");
  const Result plain = Vorlent("render " + clip.string() + " -o " + (dir_ / "plain" / "%03d.png").string() +
                               " --from 10 --frames 1 -q --prefs " + (dir_ / "none").string());
  ASSERT_EQ(plain.status, 0) << plain.err;
  unsetenv("XDG_RUNTIME_DIR");  // Qt would remark on it, though no window is shown
  // The look saved by configure, rendered by a render that names none.
  const Result configured =
      Vorlent("configure " + clip.string() + " -q --prefs " + (dir_ / "set").string() + " --picture " + kPicture +
              " --rect 0.2,0.15,0.7,0.85 --opacity 60 --rotation 5 --border 0.2 --colour 20C040"
              " --blend multiply");
  ASSERT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(configured.err, "");  // a quiet run says nothing, Qt included
  const Result effect = Vorlent("render " + clip.string() + " -o " + (dir_ / "effect" / "%03d.png").string() +
                                " --from 10 --frames 1 --prefs " + (dir_ / "set").string());
  ASSERT_EQ(effect.status, 0) << effect.err;
  EXPECT_NE(effect.out.find("look: your look, saved by vorlent configure on "), std::string::npos) << effect.out;
  EXPECT_NE(effect.out.find("picture sample-picture.png"), std::string::npos) << effect.out;

  // The settings as the dialog saved them.
  setenv("XDG_CONFIG_HOME", (dir_ / "set").c_str(), 1);
  tamrik::pluginDataRec config{};
  tamrik::ResetConfig(&config, true);
  ASSERT_TRUE(tamrik::ReadConfig(&config));
  EXPECT_EQ(config.sliders[2], 60);
  EXPECT_EQ(config.sliders[1], 20);
  EXPECT_EQ(config.sliders[3], 5);
  EXPECT_EQ(config.blendMode, 2);
  EXPECT_EQ(tamrik::RGBColor2LongInt(config.colors[1]), 0x20C040);
  EXPECT_EQ(config.startRel, (tamrik::relRect{0.2, 0.7, 0.15, 0.85}));

  // The engine on the untouched frame, with those settings and the picture.
  config.theOriginalImage = plat::ReadPictureFile(kPicture);
  ASSERT_NE(config.theOriginalImage, nullptr);
  tamrik::RenderLineArt(&config);
  plat::GWorldPtr source = Load(dir_ / "plain" / "001.png");
  plat::GWorldPtr rendered = Load(dir_ / "effect" / "001.png");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(rendered, nullptr);
  plat::GWorldPtr expected = tamrik::AllocateRectGWorld(tamrik::GetPortRect(source));
  tamrik::DoPixelEffect(source, expected, &config, 0, 1);

  int differing = 0, changed = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320 * 4; ++x) {
      const auto at = [&](plat::GWorldPtr w) { return int(w->pixMap.baseAddr[y * w->pixMap.rowBytes + x]); };
      if (std::abs(at(expected) - at(rendered)) > 1) ++differing;
      if (at(source) != at(rendered)) ++changed;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(changed, 10000);  // the picture is there
  tamrik::ReleaseConfigImages(&config);
  for (plat::GWorldPtr w : {source, rendered, expected}) plat::DisposeGWorld(w);
}

// A picture far larger than the run's frames is drawn reduced to what they need: the frame
// written is the engine's rendering of the picture read to fit the frames (the clip's, or the
// larger ones --size asks for), not of one fitted to the dialog's smaller preview.
TEST_F(RenderWithPicture, APictureFarLargerThanTheFramesIsReducedToFitThem) {
  const fs::path clip = Clip();  // 320x240
  const fs::path picture = dir_ / "big.png";
  const Result made = Shell(
      "ffmpeg -nostdin -v error -y -f lavfi -i \"nullsrc=s=1400x1000,format=rgb24,"
      "geq=r=random(1)*255:g=X/6:b=Y/4\" -frames:v 1 " +
          picture.string(),
      dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  unsetenv("XDG_RUNTIME_DIR");
  const fs::path prefs = dir_ / "set";
  fs::create_directories(prefs);
  fs::create_directories(dir_ / "none");
  const Result configured = Vorlent("configure " + clip.string() + " -q --prefs " + prefs.string() + " --picture " +
                                    picture.string() + " --rect 0,0,1,1 --border 0.1");
  ASSERT_EQ(configured.status, 0) << configured.err;
  struct Case {
    std::string size;
    plat::PictureFit frames;
  };
  for (const Case& c : {Case{"", {320, 240}}, Case{"640x480", {640, 480}}}) {
    SCOPED_TRACE(c.size);
    const fs::path plain = dir_ / ("plain" + c.size), effect = dir_ / ("effect" + c.size);
    for (const fs::path& d : {plain, effect}) fs::create_directories(d);
    const std::string size = c.size.empty() ? "" : " --size " + c.size;
    const Result r0 = Vorlent("render " + clip.string() + " -o " + (plain / "%03d.png").string() + size +
                              " --from 10 --frames 1 -q --prefs " + (dir_ / "none").string());
    ASSERT_EQ(r0.status, 0) << r0.err;
    const Result r1 = Vorlent("render " + clip.string() + " -o " + (effect / "%03d.png").string() + size +
                              " --from 10 --frames 1 -q --prefs " + prefs.string());
    ASSERT_EQ(r1.status, 0) << r1.err;
    setenv("XDG_CONFIG_HOME", prefs.c_str(), 1);
    tamrik::pluginDataRec config{};
    tamrik::ResetConfig(&config, true);
    ASSERT_TRUE(tamrik::ReadConfig(&config));
    config.theOriginalImage = plat::ReadPictureFile(picture, nullptr, c.frames);
    ASSERT_NE(config.theOriginalImage, nullptr);
    EXPECT_EQ(plat::CGImageGetWidth(config.theOriginalImage), std::size_t(1400 / (1000 / c.frames.height)));
    tamrik::RenderLineArt(&config);
    plat::GWorldPtr source = Load(plain / "001.png");
    plat::GWorldPtr rendered = Load(effect / "001.png");
    ASSERT_TRUE(source && rendered);
    plat::GWorldPtr expected = tamrik::AllocateRectGWorld(tamrik::GetPortRect(source));
    tamrik::DoPixelEffect(source, expected, &config, 0, 1);
    int differing = 0;
    for (int y = 0; y < c.frames.height; ++y)
      for (int x = 0; x < c.frames.width * 4; ++x) {
        const auto at = [&](plat::GWorldPtr w) { return int(w->pixMap.baseAddr[y * w->pixMap.rowBytes + x]); };
        differing += std::abs(at(expected) - at(rendered)) > 1;
      }
    EXPECT_EQ(differing, 0);
    tamrik::ReleaseConfigImages(&config);
    for (plat::GWorldPtr w : {source, rendered, expected}) plat::DisposeGWorld(w);
  }
}

// A file's frames as planar 4:2:0 YUV bytes, decoded by ffmpeg.
std::string DecodeYuv(const fs::path& file, const fs::path& scratch) {
  const fs::path raw = scratch / (file.filename().string() + ".yuv");
  const Result r = Shell("ffmpeg -nostdin -v error -y -i " + file.string() +
                             " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw.string(),
                         scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadText(raw);
}

// Losslessly encoded, what the host wrote is seen as it is: rows the effect leaves alone are the
// clip's decoded YUV, not a round trip through ARGB; rows with the picture are drawn.
TEST_F(RenderWithPicture, RowsThePictureLeavesAloneAreTheClipsAsDecoded) {
  const fs::path clip = Clip();  // 320x240, 4:2:0
  const int w = 320, h = 240, frameBytes = w * h * 3 / 2;
  fs::create_directories(dir_ / "none");
  const Result plain = Vorlent("render " + clip.string() + " -o " + (dir_ / "plain.mkv").string() +
                               " --frames 5 -q --codec ffv1 --prefs " + (dir_ / "none").string());
  ASSERT_EQ(plain.status, 0) << plain.err;
  fs::create_directories(dir_ / "set");
  const Result effect = Vorlent("render " + clip.string() + " -o " + (dir_ / "effect.mkv").string() +
                                " --frames 5 -q --codec ffv1 --prefs " + (dir_ / "set").string() + " --picture " +
                                kPicture + " --rect 0.3,0.4,0.7,0.6 --fade-in 3");
  ASSERT_EQ(effect.status, 0) << effect.err;
  const fs::path input = Make("input.mkv", "-i " + clip.string() + " -frames:v 5 -c:v ffv1");
  const std::string decoded = DecodeYuv(input, dir_);
  ASSERT_EQ(decoded.size(), std::size_t(5 * frameBytes));
  EXPECT_TRUE(DecodeYuv(dir_ / "plain.mkv", dir_) == decoded) << "a pass-through is the clip as decoded";

  const std::string drawn = DecodeYuv(dir_ / "effect.mkv", dir_);
  ASSERT_EQ(drawn.size(), decoded.size());
  for (int f = 0; f < 5; ++f) {
    int same = 0, changed = 0;
    for (int y = 0; y < h; ++y) {
      const std::size_t at = std::size_t(f * frameBytes + y * w);
      const bool equal = drawn.compare(at, std::size_t(w), decoded, at, std::size_t(w)) == 0;
      // The picture lies within rows 96 to 144, fading in from frame 0.
      if (y < 90 || y >= 150) same += equal;
      if (y >= 100 && y < 140) changed += !equal;
    }
    EXPECT_EQ(same, h - 60) << "frame " << f;
    if (f > 0) {
      EXPECT_EQ(changed, 40) << "frame " << f;
    }
  }
}

// A picture cut short past its header is measured for the look and then refused by the
// dialog's read: the render stops naming it instead of passing the frames through.
TEST_F(RenderWithPicture, APictureThatCannotBeReadStopsTheRender) {
  const fs::path clip = Clip();
  const fs::path cut = Make("cut.png", "-f lavfi -i 'nullsrc=s=256x256,geq=random(1)*255:128:128' -frames:v 1");
  fs::resize_file(cut, fs::file_size(cut) / 2);
  fs::create_directories(dir_ / "set");
  const fs::path out = dir_ / "out.mkv";
  // Named as given and by a way round through another folder.
  for (const fs::path& named : {cut, dir_ / "set" / ".." / "cut.png"}) {
    const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " --frames 2 -q --prefs " +
                             (dir_ / "set").string() + " --picture " + named.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(named.string() + ": cannot be read as a picture: it is damaged or cut short"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace vorlent::test
