// The frei0r filter as ffmpeg and melt load it, against the engine run directly on the same frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "frei0r/FilterInstance.h"

namespace {

namespace fs = std::filesystem;
using vorlent_frei0r::FilterInstance;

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
  fs::path dir = fs::path(VORLENT_BINARY_DIR) / "tests" / ("frei0r-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  int Run(const std::string& cmd) {
    return std::system((std::string(VORLENT_HOST_ENV) + " FREI0R_PATH=" + kFilterDir + " " + cmd).c_str());
  }

  // `frames` frames of a test pattern as raw R, G, B, A.
  fs::path MakeFrames(int w, int h, int frames) {
    const fs::path raw = dir / "in.rgba";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=" +
                            std::to_string(w) + "x" + std::to_string(h) + " -frames:v " + std::to_string(frames) +
                            " -pix_fmt rgba -f rawvideo '" + raw.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return raw;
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
};

TEST_F(Frei0r, FfmpegFrameEqualsTheEngineRunDirectly) {
  struct Case {
    int w, h;
    const char* mode;
  };
  // Widths whose rows ffmpeg pads (not a multiple of 16) reach the filter with padded rows,
  // against the frei0r contract, so the comparison uses padding-free widths.
  for (const Case& c : {Case{320, 240, "screen"}, Case{336, 200, "hue"}}) {
    const fs::path raw = MakeFrames(c.w, c.h, 1);
    const std::string params =
        kPicture.string() + "|0.2|0.8|0.1|0.9|0.1|0.6|0.1|1/0/0|" + c.mode;
    const auto viaFfmpeg = ReadAll(ThroughFfmpeg(raw, c.w, c.h, params, dir / "err.txt"));
    const auto input = ReadAll(raw);
    ASSERT_EQ(viaFfmpeg.size(), input.size());

    FilterInstance filter(c.w, c.h);
    filter.SetPicture(kPicture.string());
    const double values[] = {0.2, 0.8, 0.1, 0.9, 0.1, 0.6, 0.1};
    for (int i = 0; i < 7; ++i) filter.SetDouble(vorlent_frei0r::kLeft + i, values[i]);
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

TEST_F(Frei0r, UnreadablePicturePassesFramesThroughAndSaysSoOnce) {
  const fs::path raw = MakeFrames(64, 48, 3);
  const fs::path errors = dir / "err.txt";
  const auto out = ReadAll(ThroughFfmpeg(raw, 64, 48, (dir / "missing.png").string() + "|0|1|0|1|0|1|0|0/0/0|normal", errors));
  EXPECT_EQ(out, ReadAll(raw));
  const std::string text = ReadText(errors);
  const auto first = text.find("cannot read the picture");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("cannot read the picture", first + 1), std::string::npos) << text;
}

TEST_F(Frei0r, MeltLoadsTheFilterByName) {
  // melt with the sanitizer runtimes preloaded deadlocks in the C library's locale lock while
  // the picture reader starts up, before our code runs; the normal build covers melt.
  if (std::string_view(VORLENT_HOST_ENV).size() > 0) GTEST_SKIP() << "melt does not run under the preloaded sanitizers";
  const fs::path clip = dir / "clip.mp4";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=0x204060:s=320x240:d=1 "
                         "-pix_fmt yuv420p '" + clip.string() + "'").c_str()),
            0);
  // real_time=0: a loaded machine must not make the consumer drop the frame.
  auto render = [&](const std::string& filter, const fs::path& out) {
    const std::string cmd = "melt -quiet -profile qvga '" + clip.string() + "' out=0 " + filter +
                            " -consumer avformat:'" + out.string() + "' f=rawvideo pix_fmt=rgba real_time=0 >/dev/null 2>&1";
    EXPECT_EQ(Run(cmd), 0) << cmd;
    return ReadAll(out);
  };
  const auto plain = render("", dir / "plain.rgba");
  const auto filtered = render("-filter frei0r.vorlent picture='" + kPicture.string() +
                                   "' 6=1 \"blend mode=normal\" \"border width=0\"",
                               dir / "filtered.rgba");
  ASSERT_EQ(plain.size(), filtered.size());
  ASSERT_GE(plain.size(), std::size_t(320 * 240 * 4));
  const std::size_t centre = (120 * 320 + 160) * 4;  // inside the picture's opaque disc
  int differing = 0;
  for (int c = 0; c < 3; ++c) differing += std::abs(int(plain[centre + c]) - int(filtered[centre + c])) > 30;
  EXPECT_GT(differing, 0);
}

TEST(Frei0rParams, BlendModeNames) {
  const std::pair<const char*, int16_t> names[] = {
      {"normal", 1},      {"multiply", 2},    {"screen", 3},     {"overlay", 4},      {"darken", 5},
      {"lighten", 6},     {"colour-dodge", 7}, {"colour-burn", 8}, {"soft-light", 9},  {"hard-light", 10},
      {"difference", 11}, {"exclusion", 12},  {"hue", 13},       {"saturation", 14},  {"colour", 15},
      {"luminosity", 16}, {"color-dodge", 7}, {"color", 15},     {"Multiply", 1},     {"bogus", 1},
      {"", 1}};
  for (const auto& [name, mode] : names) EXPECT_EQ(vorlent_frei0r::BlendModeFromName(name), mode) << name;
  for (int16_t mode = 1; mode <= 16; ++mode)
    EXPECT_EQ(vorlent_frei0r::BlendModeFromName(vorlent_frei0r::BlendModeName(mode)), mode);
}

TEST(Frei0rParams, DefaultsAreTheConfigurationDefaults) {
  FilterInstance filter(16, 16);
  EXPECT_EQ(filter.GetDouble(vorlent_frei0r::kRight), 1.0);
  EXPECT_EQ(filter.GetDouble(vorlent_frei0r::kBorderWidth), 0.1);
  EXPECT_EQ(filter.GetDouble(vorlent_frei0r::kOpacity), 0.5);
  EXPECT_EQ(filter.GetDouble(vorlent_frei0r::kRotation), 0.0);
  EXPECT_STREQ(filter.blendModeName(), "normal");
  EXPECT_EQ(filter.picture(), "");
}

}  // namespace
