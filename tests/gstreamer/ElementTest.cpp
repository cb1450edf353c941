// The GStreamer element as gst-launch-1.0 loads it from the build tree, against the frei0r
// filter inside ffmpeg drawing the same frames with the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kPicture = std::string(VORLENT_SOURCE_DIR) + "/resources/sample-picture.png";
constexpr int kWidth = 320, kHeight = 240, kFrames = 3;

class Element : public ::testing::Test {
 protected:
  vorlent::test::TempDir tmp_;
  const fs::path dir = tmp_.path();

  // Runs a command with the build tree's element and frei0r filter; its output in `log`.
  int Run(const std::string& cmd) {
    const std::string env = std::string(VORLENT_HOST_ENV) + " GST_PLUGIN_PATH=" + VORLENT_BINARY_DIR +
                            "/gstreamer FREI0R_PATH=" + VORLENT_BINARY_DIR + "/frei0r ";
    return std::system((env + cmd + " >'" + (dir / "log").string() + "' 2>&1").c_str());
  }
  std::string Log() {
    const auto bytes = vorlent::test::FileBytes(dir / "log");
    return {bytes.begin(), bytes.end()};
  }

  // kFrames frames of a test pattern, raw, in ffmpeg's pixel format `format`.
  fs::path MakeFrames(const std::string& format) {
    const fs::path raw = dir / ("in." + format);
    EXPECT_EQ(Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=" + std::to_string(kWidth) +
                  "x" + std::to_string(kHeight) + " -frames:v " + std::to_string(kFrames) + " -pix_fmt " + format +
                  " -f rawvideo '" + raw.string() + "'"),
              0)
        << Log();
    return raw;
  }

  // The raw frames through `vorlent PROPERTIES` in GStreamer's format `format`.
  std::vector<uint8_t> ThroughElement(const fs::path& raw, const std::string& format, const std::string& properties) {
    const fs::path out = dir / "element.raw";
    EXPECT_EQ(Run("gst-launch-1.0 filesrc location='" + raw.string() + "' ! rawvideoparse width=" +
                  std::to_string(kWidth) + " height=" + std::to_string(kHeight) + " format=" + format +
                  " framerate=30/1 ! vorlent " + properties + " ! filesink location='" + out.string() + "'"),
              0)
        << Log();
    return vorlent::test::FileBytes(out);
  }
};

// Each case sets the rectangle, border, opacity, rotation and mode as both hosts take them.
struct Look {
  const char* properties;  // the element's
  const char* params;      // the frei0r filter's, after the picture
};

TEST_F(Element, DrawsAsTheFrei0rFilterWithTheSameValues) {
  const Look looks[] = {
      {"left=0.2 right=0.7 top=0.1 bottom=0.8 border-width=0.2 border-colour=0xff8000 opacity=0.75 rotation=0.1 "
       "blend-mode=screen",
       "0.2|0.7|0.1|0.8|0.2|0.75|0.1|1/0.501961/0|screen"},
      // Reaching past the frame's top left corner, soft light.
      {"left=-0.3 right=0.5 top=-0.5 bottom=0.6 border-width=0 opacity=1 rotation=-0.05 blend-mode=soft-light",
       "-0.3|0.5|-0.5|0.6|0|1|-0.05|0/0/0|soft-light"},
  };
  const fs::path raw = MakeFrames("rgba");
  const auto input = vorlent::test::FileBytes(raw);
  for (const Look& look : looks) {
    SCOPED_TRACE(look.properties);
    const auto ours = ThroughElement(raw, "rgba", std::string("picture='") + kPicture + "' " + look.properties);
    const fs::path theirs = dir / "frei0r.rgba";
    ASSERT_EQ(Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt rgba -s " +
                  std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i '" + raw.string() +
                  "' -vf \"frei0r=filter_name=vorlent:filter_params=" + kPicture + "|" + look.params +
                  "\" -f rawvideo -pix_fmt rgba '" + theirs.string() + "'"),
              0)
        << Log();
    ASSERT_EQ(ours.size(), input.size());
    EXPECT_NE(ours, input);  // the picture is drawn
    EXPECT_TRUE(ours == vorlent::test::FileBytes(theirs));
  }
}

TEST_F(Element, WithoutAPictureOrWithAMissingOneFramesPassUnchanged) {
  const fs::path raw = MakeFrames("rgba");
  const auto input = vorlent::test::FileBytes(raw);
  EXPECT_TRUE(ThroughElement(raw, "rgba", "opacity=1") == input);
  EXPECT_EQ(Log().find("WARNING"), std::string::npos) << Log();

  // gst-launch prints the bus's warnings: one, naming the file.
  const std::string missing = (dir / "gone.png").string();
  EXPECT_TRUE(ThroughElement(raw, "rgba", "picture='" + missing + "' opacity=1") == input);
  const std::string log = Log();
  EXPECT_NE(log.find("WARNING: from element"), std::string::npos) << log;
  EXPECT_NE(log.find(missing), std::string::npos) << log;
  EXPECT_EQ(log.find("WARNING: from element"), log.rfind("WARNING: from element")) << log;
}

TEST_F(Element, PropertiesFollowTheFiltersTable) {
  ASSERT_EQ(Run("gst-inspect-1.0 vorlent"), 0) << Log();
  const std::string log = Log();
  for (const char* line : {"left                : Left edge", "Double. Range:              -1 -               2 Default:               0",
                           "opacity             : Opacity", "Default:             0.5", "border-width", "border-colour",
                           "rotation", "blend-mode", "(12): hue", "picture", "rect"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("threads             :"), std::string::npos);  // MLT's slices mean nothing here
}

}  // namespace
