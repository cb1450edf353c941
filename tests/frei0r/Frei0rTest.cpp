// The frei0r filter as ffmpeg and melt load it, and run directly, against the engine drawing the same frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "filter/FilterInstance.h"
#include "frei0r/MltSlices.h"
#include "platform/gfx/PixelRows.h"
#include "platform/imageio/ImageIO.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/util/commonprocs.h"
#include "tests/frei0r/MeltRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vorlent_filter::FilterInstance;

const fs::path kPicture = fs::path(VORLENT_SOURCE_DIR) / "resources" / "sample-picture.png";
const std::string kFilterDir = std::string(VORLENT_BINARY_DIR) + "/frei0r";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadText(const fs::path& p) {
  const auto bytes = ReadAll(p);
  return {bytes.begin(), bytes.end()};
}

class Frei0r : public ::testing::Test {
 protected:
  vorlent::test::TempDir tmp_;
  const fs::path dir = tmp_.path();

  int Run(const std::string& cmd) {
    return std::system((std::string(VORLENT_HOST_ENV) + " FREI0R_PATH=" + kFilterDir + " " + cmd).c_str());
  }

  // `frames` frames of a test pattern as raw R, G, B, A; with variedAlpha every alpha from 0 to
  // 255 occurs, in diagonal bands.
  fs::path MakeFrames(int w, int h, int frames, bool variedAlpha = false) {
    const fs::path raw = dir / "in.rgba";
    const std::string alpha =
        variedAlpha ? " -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*3,256)'\"" : "";
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
        std::to_string(h) + alpha + " -frames:v " + std::to_string(frames) + " -pix_fmt rgba -f rawvideo '" +
        raw.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return raw;
  }

  // A size x size picture: an opaque green disc of the given radius in its middle, transparent around it.
  // A disc on a transparent ground, with a transparent hole of holeRadius in its middle.
  fs::path MakeDisc(int size, double radius, double holeRadius = 0) {
    const fs::path png = dir / "disc.png";
    const std::string c = std::to_string((size - 1) / 2.0);
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=0x30c060:s=" + std::to_string(size) + "x" +
        std::to_string(size) +
        " -frames:v 1 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(between(hypot(X-" + c + ",Y-" + c +
        ")," + std::to_string(holeRadius) + "," + std::to_string(radius) + "),255,0)'\" '" + png.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return png;
  }

  // The frames through ffmpeg's frei0r filter with the given parameters.
  fs::path ThroughFfmpeg(const fs::path& raw, int w, int h, const std::string& params, const fs::path& errors) {
    const fs::path out = dir / "out.rgba";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt rgba -s " +
                            std::to_string(w) + "x" + std::to_string(h) + " -i '" + raw.string() +
                            "' -vf \"frei0r=filter_name=vorlent:filter_params=" + params +
                            "\" -pix_fmt rgba -f rawvideo '" + out.string() + "' 2>'" + errors.string() + "'";
    EXPECT_EQ(Run(cmd), 0) << ReadText(errors);
    return out;
  }

  // A one-second clip of the lavfi source given, such as "color=c=0x204060:s=320x240".
  fs::path MakeClip(const std::string& source) {
    const fs::path clip = dir / "clip.mp4";
    EXPECT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " + source +
                           ":d=1 -pix_fmt yuv420p '" + clip.string() + "'")
                              .c_str()),
              0);
    return clip;
  }

  // The frames melt renders from `args` (producer, filters) as raw R, G, B, A into `out`.
  std::vector<uint8_t> Melt(const std::string& args, const fs::path& out, std::size_t bytes) {
    vorlent::test::RunMelt(std::string(VORLENT_HOST_ENV) + " FREI0R_PATH=" + kFilterDir, args, out, bytes);
    return ReadAll(out);
  }
};

TEST_F(Frei0r, FfmpegFrameEqualsTheFilterRunDirectly) {
  struct Case {
    int w, h;
    const char* mode;
  };
  // Widths whose rows ffmpeg pads (not a multiple of 16) reach the filter with padded rows,
  // against the frei0r contract, so the comparison uses padding-free widths.
  for (const Case& c : {Case{320, 240, "screen"}, Case{336, 200, "hue"}}) {
    const fs::path raw = MakeFrames(c.w, c.h, 1);
    const std::string params = kPicture.string() + "|0.2|0.8|0.1|0.9|0.1|0.6|0.1|1/0/0|" + c.mode;
    const auto viaFfmpeg = ReadAll(ThroughFfmpeg(raw, c.w, c.h, params, dir / "err.txt"));
    const auto input = ReadAll(raw);
    ASSERT_EQ(viaFfmpeg.size(), input.size());

    FilterInstance filter(c.w, c.h);
    filter.SetPicture(kPicture.string());
    const double values[] = {0.2, 0.8, 0.1, 0.9, 0.1, 0.6, 0.1};
    for (int i = 0; i < 7; ++i) filter.SetDouble(vorlent_filter::kLeft + i, values[i]);
    filter.SetColour({1, 0, 0});
    filter.SetBlendMode(c.mode);
    std::vector<uint8_t> direct(input.size());
    filter.Update(reinterpret_cast<const uint32_t*>(input.data()), reinterpret_cast<uint32_t*>(direct.data()));

    std::size_t differing = 0, firstDiff = 0;
    for (std::size_t i = 0; i < direct.size(); ++i)
      if (viaFfmpeg[i] != direct[i] && differing++ == 0) firstDiff = i;
    EXPECT_EQ(differing, 0u) << c.mode << ": first at pixel " << firstDiff / 4 << " channel " << firstDiff % 4;
    EXPECT_NE(direct, input);
    // Outside the picture's turned rectangle the frame is untouched.
    EXPECT_EQ(std::vector<uint8_t>(direct.begin(), direct.begin() + 16),
              std::vector<uint8_t>(input.begin(), input.begin() + 16));
  }
}

// Frames keep every pixel the picture does not reach, colour and alpha, whatever the mode, be
// they opaque or with alpha below 255: a ring turned in the middle of the frame, nothing else,
// neither around it nor in its hole.
TEST_F(Frei0r, PixelsThePictureLeavesAloneComeOutBitForBit) {
  const int w = 320, h = 240;
  const fs::path disc = MakeDisc(64, 16, 8);
  // The picture in a 120-pixel square about the frame's centre: a ring from radius 15 to 30 there.
  for (const auto& [mode, variedAlpha] : {std::pair{"normal", true},
                                          {"multiply", true},
                                          {"hue", true},
                                          {"normal", false},
                                          {"multiply", false},
                                          {"hue", false}}) {
    const fs::path raw = MakeFrames(w, h, 1, variedAlpha);
    const auto input = ReadAll(raw);
    const std::string params = disc.string() + "|0.3125|0.6875|0.25|0.75|0|0.8|0.13|1/0/0|" + mode;
    const auto output = ReadAll(ThroughFfmpeg(raw, w, h, params, dir / "err.txt"));
    ASSERT_EQ(output.size(), input.size());
    int changedOutside = 0, inside = 0, changedInside = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = (std::size_t(y) * w + std::size_t(x)) * 4;
        const bool same = std::equal(&input[i], &input[i] + 4, &output[i]);
        const double d = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
        if (d > 34 || d < 12) changedOutside += !same;
        if (d > 18 && d < 27) ++inside, changedInside += !same;
      }
    EXPECT_EQ(changedOutside, 0) << mode << (variedAlpha ? ", alpha varied" : ", opaque");
    EXPECT_GT(changedInside, inside * 9 / 10) << mode << (variedAlpha ? ", alpha varied" : ", opaque");
  }
}

// Hosts animate these: values that share a whole percent still draw differently.
TEST_F(Frei0r, BorderOpacityAndRotationReachTheDrawingExactly) {
  const int w = 320, h = 240;
  const auto input = ReadAll(MakeFrames(w, h, 1));
  const fs::path picture = dir / "square.png";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=s=800x800 -frames:v 1 '" +
                         picture.string() + "'")
                            .c_str()),
            0);
  auto draw = [&](int param, double value) {
    FilterInstance filter(w, h);
    filter.SetPicture(picture.string());
    for (const auto& [index, v] : {std::pair{vorlent_filter::kLeft, 0.2},
                                   {vorlent_filter::kRight, 0.8},
                                   {vorlent_filter::kTop, 0.1},
                                   {vorlent_filter::kBottom, 0.9}})
      filter.SetDouble(index, v);
    filter.SetDouble(param, value);
    EXPECT_EQ(filter.GetDouble(param), value);
    std::vector<uint8_t> out(input.size());
    filter.Update(reinterpret_cast<const uint32_t*>(input.data()), reinterpret_cast<uint32_t*>(out.data()));
    return out;
  };
  // Border 0.1 and 0.096 of a quarter of 800 are 20 and 19 pixels; opacity 0.5 and 0.504 are
  // 128 and 129 of 255.
  const std::tuple<int, double, double> cases[] = {{vorlent_filter::kRotation, 0.1, 0.1004},
                                                   {vorlent_filter::kOpacity, 0.5, 0.504},
                                                   {vorlent_filter::kBorderWidth, 0.1, 0.096}};
  for (const auto& [param, a, b] : cases) EXPECT_NE(draw(param, a), draw(param, b)) << "parameter " << param;
  EXPECT_EQ(draw(vorlent_filter::kOpacity, 1.7), draw(vorlent_filter::kOpacity, 1));
}

// The filter draws only where the picture may reach; on opaque frames that must give exactly
// what the engine's frame half gives drawing the whole frame, whatever the angle.
TEST_F(Frei0r, OpaqueFramesAsTheEngineDrawsThem) {
  const int w = 336, h = 200;
  const auto input = ReadAll(MakeFrames(w, h, 1));
  const plat::Rect bounds{0, 0, int16_t(h), int16_t(w)};
  for (const auto& [rotation, mode] : {std::pair{10, "normal"}, {-23, "multiply"}, {40, "hue"}, {0, "screen"}}) {
    tamrik::pluginDataRec config{};
    tamrik::ResetConfig(&config, true);
    config.startRel = {0.1, 0.7, 0.2, 1.1};
    config.sliders[tamrik::cBorderSlider] = 10;
    config.sliders[tamrik::cOpacitySlider] = 60;
    config.sliders[tamrik::cRotationSlider] = int16_t(rotation);
    config.blendMode = *vorlent_filter::BlendModeFromName(mode);
    config.theOriginalImage = plat::ReadPictureFile(kPicture);
    tamrik::RenderLineArt(&config);
    plat::GrafPtr source = tamrik::AllocateRectGWorld(bounds), target = tamrik::AllocateRectGWorld(bounds);
    for (int y = 0; y < h; ++y)
      plat::PremultiplyRow(&input[std::size_t(y * w * 4)], source->pixMap.baseAddr + y * source->pixMap.rowBytes,
                           std::size_t(w));
    tamrik::DoPixelEffect(source, target, &config, 0, 0);
    std::vector<uint8_t> engine(input.size());
    for (int y = 0; y < h; ++y)
      plat::UnpremultiplyRow(target->pixMap.baseAddr + y * target->pixMap.rowBytes, &input[std::size_t(y * w * 4)],
                             &engine[std::size_t(y * w * 4)], std::size_t(w));
    plat::DisposeGWorld(source);
    plat::DisposeGWorld(target);
    tamrik::ReleaseConfigImages(&config);

    FilterInstance filter(w, h);
    filter.SetPicture(kPicture.string());
    const double values[] = {0.1, 0.7, 0.2, 1.1, 0.1, 0.6, rotation / 100.0};
    for (int i = 0; i < 7; ++i) filter.SetDouble(vorlent_filter::kLeft + i, values[i]);
    filter.SetBlendMode(mode);
    std::vector<uint8_t> out(input.size());
    filter.Update(reinterpret_cast<const uint32_t*>(input.data()), reinterpret_cast<uint32_t*>(out.data()));
    EXPECT_NE(out, input) << mode;
    EXPECT_TRUE(out == engine) << mode << " turned " << rotation << "%";
  }
}

// Smooth keyframes overshoot below 0: that is no opacity, not full opacity.
TEST_F(Frei0r, NegativeOpacityDrawsNothing) {
  const fs::path raw = MakeFrames(64, 48, 1, true);
  const auto out =
      ReadAll(ThroughFfmpeg(raw, 64, 48, kPicture.string() + "|0|1|0|1|0.1|-0.3|0|0/0/0|normal", dir / "err.txt"));
  EXPECT_EQ(out, ReadAll(raw));
}

TEST_F(Frei0r, UnknownBlendModeDrawsNormallyAndSaysSoOnceWithTheNames) {
  const fs::path raw = MakeFrames(64, 48, 3);
  const std::string picture = kPicture.string() + "|0|1|0|1|0.1|0.6|0.05|0/0/0|";
  const fs::path errors = dir / "err.txt";
  const auto normal = ReadAll(ThroughFfmpeg(raw, 64, 48, picture + "normal", errors));
  const auto unknown = ReadAll(ThroughFfmpeg(raw, 64, 48, picture + "sparkle", errors));
  EXPECT_EQ(unknown, normal);
  const std::string text = ReadText(errors);
  const auto first = text.find("unknown blend mode \"sparkle\"");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("unknown blend mode", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("colour-dodge"), std::string::npos) << text;
  EXPECT_NE(text.find("luminosity"), std::string::npos) << text;
}

// The picture parameter names a file: never a file with loader options after it, nor a URL.
// A rectangle past the frame draws the picture larger than the frame: a picture more than twice
// the frame but less than twice the rectangle is read whole, as the same pixels in a TIFF file
// (a format never reduced) are, from the first frame or once the rectangle grows to it.
TEST_F(Frei0r, APictureDrawnPastTheFrameIsReadToCoverItsDrawnSize) {
  const int w = 320, h = 240;
  const std::string noise = "-f lavfi -i 'nullsrc=s=1000x750,geq=random(1)*255:random(2)*255:X/4' -frames:v 1 "
                            "-pix_fmt rgb24 ";
  const fs::path png = dir / "big.png", tif = dir / "big.tif";
  for (const fs::path& file : {png, tif})
    ASSERT_EQ(Run("ffmpeg -hide_banner -loglevel error -nostdin -y " + noise + "'" + file.string() + "'"), 0);
  const fs::path raw = MakeFrames(w, h, 1);
  const std::string place = "|-0.5|1.5|-0.5|1.5|0|1|0|1/0/0|normal";
  const auto fromPng = ReadAll(ThroughFfmpeg(raw, w, h, png.string() + place, dir / "err.txt"));
  const auto fromTif = ReadAll(ThroughFfmpeg(raw, w, h, tif.string() + place, dir / "err.txt"));
  const auto input = ReadAll(raw);
  ASSERT_EQ(fromTif.size(), input.size());
  EXPECT_NE(fromTif, input);
  EXPECT_TRUE(fromPng == fromTif) << "the PNG was drawn from a reduced read";

  // Read for a rectangle in the frame first (reduced), then for the larger one.
  FilterInstance filter(w, h);
  filter.SetPicture(png.string());
  const double inside[] = {0.1, 0.9, 0.1, 0.9, 0, 1, 0}, past[] = {-0.5, 1.5, -0.5, 1.5, 0, 1, 0};
  std::vector<uint8_t> out(input.size());
  for (const auto* values : {inside, past}) {
    for (int i = 0; i < 7; ++i) filter.SetDouble(vorlent_filter::kLeft + i, values[i]);
    filter.Update(reinterpret_cast<const uint32_t*>(input.data()), reinterpret_cast<uint32_t*>(out.data()));
  }
  EXPECT_TRUE(out == fromTif) << "a rectangle that grew past the read did not read the picture again";
}

TEST_F(Frei0r, PicturePathIsAFileName) {
  fs::copy_file(kPicture, dir / "a.png");
  fs::copy_file(kPicture, dir / "b.png[page=0]");
  const std::pair<fs::path, bool> cases[] = {
      {dir / "b.png[page=0]", true}, {dir / "a.png[page=0]", false}, {"file://" + (dir / "a.png").string(), false}};
  std::vector<uint32_t> frame(64 * 48, 0xFF204060u);
  for (const auto& [path, read] : cases) {
    FilterInstance filter(64, 48);
    testing::internal::CaptureStderr();
    filter.SetPicture(path.string());
    testing::internal::GetCapturedStderr();
    std::vector<uint32_t> out(frame.size());
    filter.Update(frame.data(), out.data());
    EXPECT_EQ(out != frame, read) << path;
  }
}

TEST_F(Frei0r, UnreadablePicturePassesFramesThroughAndSaysSoOnce) {
  const fs::path raw = MakeFrames(64, 48, 3);
  const fs::path errors = dir / "err.txt";
  const auto out =
      ReadAll(ThroughFfmpeg(raw, 64, 48, (dir / "missing.png").string() + "|0|1|0|1|0|1|0|0/0/0|normal", errors));
  EXPECT_EQ(out, ReadAll(raw));
  const std::string text = ReadText(errors);
  const auto first = text.find("cannot read the picture");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("cannot read the picture", first + 1), std::string::npos) << text;

  // melt loads the filter more than once in a run; the note is still said once.
  if (std::string_view(VORLENT_HOST_ENV).size() > 0) return;  // melt does not run under the preloaded sanitizers
  const fs::path clip = MakeClip("color=c=0x204060:s=320x240");
  const fs::path meltErrors = dir / "melt-err.txt";
  ASSERT_EQ(Run("melt -quiet -profile qvga '" + clip.string() + "' out=3 -filter frei0r.vorlent picture='" +
                (dir / "missing.png").string() + "' -consumer avformat:'" + (dir / "melt.rgba").string() +
                "' f=rawvideo pix_fmt=rgba real_time=0 >/dev/null 2>'" + meltErrors.string() + "'"),
            0);
  const std::string melt = ReadText(meltErrors);
  const auto once = melt.find("cannot read the picture");
  ASSERT_NE(once, std::string::npos) << melt;
  EXPECT_EQ(melt.find("cannot read the picture", once + 1), std::string::npos) << melt;
}

// Copied alone into a folder of its own, as frei0r users install filters, the filter still finds
// the platform library (through its run path) and draws the same frames.
TEST_F(Frei0r, FilterCopiedAloneIntoAnEmptyFolderDraws) {
  const fs::path alone = dir / "frei0r-alone";
  fs::create_directory(alone);
  fs::copy_file(fs::path(kFilterDir) / "vorlent.so", alone / "vorlent.so");
  const fs::path raw = MakeFrames(64, 48, 1);
  const std::string params = kPicture.string() + "|0.1|0.9|0.1|0.9|0.1|0.8|0.05|1/0/0|screen";
  const auto built = ReadAll(ThroughFfmpeg(raw, 64, 48, params, dir / "err.txt"));
  const fs::path out = dir / "alone.rgba", errors = dir / "alone-err.txt";
  const std::string cmd = std::string(VORLENT_HOST_ENV) + " FREI0R_PATH='" + alone.string() +
                          "' ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt rgba -s 64x48 -i '" +
                          raw.string() + "' -vf \"frei0r=filter_name=vorlent:filter_params=" + params +
                          "\" -pix_fmt rgba -f rawvideo '" + out.string() + "' 2>'" + errors.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText(errors);
  EXPECT_EQ(ReadAll(out), built);
  EXPECT_NE(built, ReadAll(raw));
}

TEST_F(Frei0r, MeltLoadsTheFilterByName) {
  // melt with the sanitizer runtimes preloaded deadlocks in the C library's locale lock while
  // the picture reader starts up, before our code runs; the normal build covers melt.
  if (std::string_view(VORLENT_HOST_ENV).size() > 0) GTEST_SKIP() << "melt does not run under the preloaded sanitizers";
  const fs::path clip = MakeClip("color=c=0x204060:s=320x240");
  auto render = [&](const std::string& filter, const fs::path& out) {
    return Melt("-profile qvga '" + clip.string() + "' out=0 " + filter, out, 1);
  };
  const auto plain = render("", dir / "plain.rgba");
  const auto filtered =
      render("-filter frei0r.vorlent picture='" + kPicture.string() + "' 6=1 \"blend mode=normal\" \"border width=0\"",
             dir / "filtered.rgba");
  ASSERT_EQ(plain.size(), filtered.size());
  ASSERT_GE(plain.size(), std::size_t(320 * 240 * 4));
  const std::size_t centre = (120 * 320 + 160) * 4;  // inside the picture's opaque disc
  int differing = 0;
  for (int c = 0; c < 3; ++c) differing += std::abs(int(plain[centre + c]) - int(filtered[centre + c])) > 30;
  EXPECT_GT(differing, 0);
}

// MLT's slice threads hand the filter strips of a frame with nothing to say which: the filter
// lets them pass through and says once why and what to do, never drawing a picture per strip.
// One thread is no slicing: the frames are the same as without the property.
TEST_F(Frei0r, MeltSliceThreadsPassFramesThroughAndSaySoOnce) {
  if (std::string_view(VORLENT_HOST_ENV).size() > 0) GTEST_SKIP() << "melt does not run under the preloaded sanitizers";
  const fs::path clip = MakeClip("testsrc2=s=720x576:r=25");
  constexpr std::size_t kFrame = 720 * 576 * 4, kBytes = 4 * kFrame;
  const fs::path errors = dir / "err.txt";
  auto render = [&](const std::string& filter) {
    const fs::path out = dir / "out.rgba";
    EXPECT_EQ(Run(std::string(VORLENT_HOST_ENV) + " FREI0R_PATH=" + kFilterDir + " melt -profile dv_pal '" +
                  clip.string() + "' out=3 " + filter + " -consumer avformat:'" + out.string() +
                  "' f=rawvideo pix_fmt=rgba real_time=0 >/dev/null 2>'" + errors.string() + "'"),
              0);
    auto bytes = ReadAll(out);
    EXPECT_GE(bytes.size(), kBytes) << filter;
    bytes.resize(kBytes);
    return bytes;
  };
  const std::string filter = "-filter frei0r.vorlent picture='" + kPicture.string() + "' left=0.1 right=0.6 ";
  const auto unfiltered = render(""), whole = render(filter);
  EXPECT_NE(whole, unfiltered);
  EXPECT_EQ(render(filter + "threads=1"), whole);
  for (const char* threads : {"threads=4", "threads=7", "threads=0"}) {
    EXPECT_EQ(render(filter + threads), unfiltered) << threads;
    const std::string text = ReadText(errors);
    const auto said = text.find("slice threads");
    ASSERT_NE(said, std::string::npos) << threads << "\n" << text;
    EXPECT_EQ(text.find("slice threads", said + 1), std::string::npos) << text;
  }
}

// The editors' rectangle in its forms: pixels, percents, MLT's old X/Y:WxH, an opacity after.
TEST(Frei0rParams, MltRectangles) {
  using Edges = std::optional<std::array<double, 4>>;
  const std::pair<const char*, Edges> cases[] = {
      {"180 144 360 288", std::array{0.25, 0.75, 0.25, 0.75}},
      {"180 144 360 288 1", std::array{0.25, 0.75, 0.25, 0.75}},
      {"25%/25%:50%x50%", std::array{0.25, 0.75, 0.25, 0.75}},
      {"180/144:360x288:0.5", std::array{0.25, 0.75, 0.25, 0.75}},
      {"-72 0 864 576", std::array{-0.1, 1.1, 0.0, 1.0}},
      {"180 144 360", std::nullopt},
      {"a b c d", std::nullopt},
      {"180 144 360 288x", std::nullopt},
      {"nan 0 1 1", std::nullopt},
  };
  for (const auto& [text, edges] : cases) {
    const Edges got = vorlent_filter::ParseMltRect(text, 720, 576);
    ASSERT_EQ(got.has_value(), edges.has_value()) << text;
    if (!got) continue;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*got)[i], (*edges)[i], 1e-12) << text << " edge " << i;
  }
  // While set, the rectangle takes the place of the edges; a bad one keeps the place before.
  FilterInstance filter(720, 576);
  testing::internal::CaptureStderr();
  filter.SetRect("180 144 360 288");
  filter.SetRect("nonsense");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(filter.GetDouble(vorlent_filter::kLeft), 0.25);
  EXPECT_EQ(filter.GetDouble(vorlent_filter::kBottom), 0.75);
}

TEST(Frei0rSlices, StripsAreToldFromWholeFrames) {
  struct Case {
    double threads;
    int32_t height;
    int pool;
    bool strips;
  };
  const Case cases[] = {
      {-1, 576, 15, false},                      // no threads property
      {1, 576, 15, false},  {4, 144, 1, false},  // one thread, or a pool of one
      {4, 144, 0, false},                        // outside MLT
      {4, 144, 15, true},   {7, 96, 15, true},   // 576 lines in four, or in six for seven threads
      {0, 72, 15, true},                         // 0: the whole pool (1080 lines in fifteen)
      {2, 575, 15, false},                       // odd: no two strips make it, a whole frame
      {0, 577, 15, false},                       // prime: a whole frame
  };
  for (const Case& c : cases)
    EXPECT_EQ(vorlent_frei0r::MltCutsIntoStrips(c.threads, c.height, c.pool), c.strips)
        << c.threads << " threads, height " << c.height << ", pool of " << c.pool;
}

// ffmpeg loads the filter whenever a command names it; the picture reader comes only with a
// picture, and libvips, with its hundred libraries, not for a PNG.
TEST(Frei0rLoading, PictureLibraryLoadsWithTheFirstPicture) {
  auto loaded = [](const char* name) { return ReadText("/proc/self/maps").find(name) != std::string::npos; };
  if (loaded("libvorlent_imageio")) GTEST_SKIP() << "another test in this process has read a picture";
  std::vector<uint32_t> frame(16 * 16, 0xFF808080u);
  FilterInstance filter(16, 16);
  filter.Update(frame.data(), frame.data());
  EXPECT_FALSE(loaded("libvorlent_imageio"));
  filter.SetPicture(kPicture.string());
  filter.Update(frame.data(), frame.data());
  EXPECT_TRUE(loaded("libvorlent_imageio.so"));
  EXPECT_FALSE(loaded("libvips"));
}

TEST(Frei0rParams, BlendModeNames) {
  const std::pair<const char*, std::optional<int16_t>> names[] = {
      {"normal", 1},       {"multiply", 2},    {"screen", 3},
      {"overlay", 4},      {"darken", 5},      {"lighten", 6},
      {"colour-dodge", 7}, {"colour-burn", 8}, {"soft-light", 9},
      {"hard-light", 10},  {"difference", 11}, {"exclusion", 12},
      {"hue", 13},         {"saturation", 14}, {"colour", 15},
      {"luminosity", 16},  {"color-dodge", 7}, {"color", 15},
      {"Multiply", {}},    {"bogus", {}},      {"", {}}};
  for (const auto& [name, mode] : names) EXPECT_EQ(vorlent_filter::BlendModeFromName(name), mode) << name;
  for (int16_t mode = 1; mode <= 16; ++mode)
    EXPECT_EQ(vorlent_filter::BlendModeFromName(vorlent_filter::BlendModeName(mode)), mode);
}

// The table's defaults are the effect's own: a fresh configuration's place and sliders.
TEST(Frei0rParams, DefaultsAreTheConfigurationDefaults) {
  tamrik::pluginDataRec config{};
  tamrik::ResetConfig(&config, true);
  const std::pair<int, double> expected[] = {
      {vorlent_filter::kLeft, config.startRel.left},
      {vorlent_filter::kRight, config.startRel.right},
      {vorlent_filter::kTop, config.startRel.top},
      {vorlent_filter::kBottom, config.startRel.bottom},
      {vorlent_filter::kBorderWidth, config.sliders[tamrik::cBorderSlider] / 100.0},
      {vorlent_filter::kOpacity, config.sliders[tamrik::cOpacitySlider] / 100.0},
      {vorlent_filter::kRotation, config.sliders[tamrik::cRotationSlider] / 100.0}};
  FilterInstance filter(16, 16);
  for (const auto& [index, value] : expected) {
    EXPECT_EQ(vorlent_filter::GetParamInfo(index).defaultValue, value) << vorlent_filter::GetParamInfo(index).name;
    EXPECT_EQ(filter.GetDouble(index), value) << vorlent_filter::GetParamInfo(index).name;
  }
  EXPECT_STREQ(filter.blendModeName(), "normal");
  EXPECT_EQ(filter.picture(), "");
  tamrik::ReleaseConfigImages(&config);
}

// Every number goes where its row says and comes back; one that is not a number keeps the one
// before, and the others are untouched.
TEST(Frei0rParams, EachNumberSetsItsOwnValueAndNaNKeepsThePrevious) {
  const auto params = vorlent_filter::Params();
  testing::internal::CaptureStderr();
  for (int index = 0; index < vorlent_filter::kParamCount; ++index) {
    if (!params[std::size_t(index)].number) continue;
    FilterInstance filter(16, 16);
    filter.SetDouble(index, 0.375);
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) filter.SetDouble(index, bad);
    for (int other = 0; other < vorlent_filter::kParamCount; ++other) {
      if (!params[std::size_t(other)].number) continue;
      EXPECT_EQ(filter.GetDouble(other), other == index ? 0.375 : params[std::size_t(other)].defaultValue)
          << params[std::size_t(index)].name << " set, " << params[std::size_t(other)].name << " read";
    }
  }
  FilterInstance filter(16, 16);
  filter.SetColour({0.2f, 0.4f, 0.6f});
  filter.SetColour({std::nanf(""), 0, 0});
  EXPECT_NEAR(filter.colour().g, 0.4f, 1e-4);
  testing::internal::GetCapturedStderr();
}

// ffmpeg reads "nan" as a number: a NaN opacity or left edge draws as the defaults do (half
// opacity, the frame's left), not at full opacity or stretched to the frame's corner, and is
// reported once.
TEST_F(Frei0r, NaNValuesDrawAsTheDefaultsAndAreReportedOnce) {
  const fs::path raw = MakeFrames(64, 48, 3);
  const fs::path errors = dir / "err.txt";
  const std::string rest = "|1|0.1|0.9|0.1|";
  const auto defaults =
      ReadAll(ThroughFfmpeg(raw, 64, 48, kPicture.string() + "|0" + rest + "0.5|0|0/0/0|normal", errors));
  const auto nan =
      ReadAll(ThroughFfmpeg(raw, 64, 48, kPicture.string() + "|nan" + rest + "nan|0|0/0/0|normal", errors));
  EXPECT_EQ(nan, defaults);
  EXPECT_NE(nan, ReadAll(raw));
  const std::string text = ReadText(errors);
  for (const char* name : {"the left is not a finite number", "the opacity is not a finite number"}) {
    const auto first = text.find(name);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(name, first + 1), std::string::npos) << text;
  }
}

}  // namespace
