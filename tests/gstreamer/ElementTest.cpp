// The GStreamer element as gst-launch-1.0 loads it from the build tree, against the frei0r
// filter inside ffmpeg drawing the same frames with the same values.
#include <gtest/gtest.h>

#include <algorithm>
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

  // The raw frames through the frei0r filter inside ffmpeg (or none), from ffmpeg's format `in`
  // to `out`; between YUV and RGBA by BT.601 at limited range, rounded to the nearest.
  std::vector<uint8_t> Frei0r(const fs::path& raw, const std::string& in, const char* params, const std::string& out) {
    const fs::path result = dir / "frei0r.raw";
    const std::string exact = ":flags=accurate_rnd+full_chroma_int+bitexact";
    const std::string filter = params ? "frei0r=filter_name=vorlent:filter_params=" + kPicture + "|" + params : "null";
    const std::string chain = in == "rgba" ? filter
                                           : "scale=in_color_matrix=bt601:in_range=tv" + exact + ",format=rgba," +
                                                 filter + ",scale=out_color_matrix=bt601:out_range=tv" + exact;
    EXPECT_EQ(Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt " + in + " -s " +
                  std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i '" + raw.string() + "' -vf \"" +
                  chain + "\" -f rawvideo -pix_fmt " + out + " '" + result.string() + "'"),
              0)
        << Log();
    return vorlent::test::FileBytes(result);
  }

  // The frames of a GStreamer source through `element`, raw.
  std::vector<uint8_t> Through(const std::string& source, const std::string& element) {
    const fs::path out = dir / "element.raw";
    EXPECT_EQ(Run("gst-launch-1.0 " + source + " ! " + element + " ! filesink location='" + out.string() + "'"), 0)
        << Log();
    return vorlent::test::FileBytes(out);
  }
  static std::string RawSource(const fs::path& raw, const std::string& format) {
    return "filesrc location='" + raw.string() + "' ! rawvideoparse width=" + std::to_string(kWidth) +
           " height=" + std::to_string(kHeight) + " format=" + format + " framerate=30/1";
  }
  // The raw frames through `vorlent PROPERTIES` in GStreamer's format `format`.
  std::vector<uint8_t> ThroughElement(const fs::path& raw, const std::string& format, const std::string& properties) {
    return Through(RawSource(raw, format), "vorlent " + properties);
  }
};

// Each case sets the rectangle, border, opacity, rotation and mode as both hosts take them.
struct Look {
  const char* properties;  // the element's
  const char* params;      // the frei0r filter's, after the picture
};
const Look kLooks[] = {
    {"left=0.2 right=0.7 top=0.1 bottom=0.8 border-width=0.2 border-colour=0xff8000 opacity=0.75 rotation=0.1 "
     "blend-mode=screen",
     "0.2|0.7|0.1|0.8|0.2|0.75|0.1|1/0.501961/0|screen"},
    // Reaching past the frame's top left corner, soft light.
    {"left=-0.3 right=0.5 top=-0.5 bottom=0.6 border-width=0 opacity=1 rotation=-0.05 blend-mode=soft-light",
     "-0.3|0.5|-0.5|0.6|0|1|-0.05|0/0/0|soft-light"},
};

TEST_F(Element, DrawsOnRgbaAsTheFrei0rFilterWithTheSameValues) {
  const fs::path raw = MakeFrames("rgba");
  const auto input = vorlent::test::FileBytes(raw);
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.properties);
    const auto ours = ThroughElement(raw, "rgba", std::string("picture='") + kPicture + "' " + look.properties);
    ASSERT_EQ(ours.size(), input.size());
    EXPECT_NE(ours, input);  // the picture is drawn
    EXPECT_TRUE(ours == Frei0r(raw, "rgba", look.params, "rgba"));
  }
}

// On YUV the element is within one code of the frei0r filter's result converted back with the
// same matrix.
TEST_F(Element, DrawsOnYuvAsTheFrei0rFilterWithTheSameValues) {
  const fs::path raw = MakeFrames("yuv444p");
  const auto input = vorlent::test::FileBytes(raw);
  const auto plain = Frei0r(raw, "yuv444p", nullptr, "rgba");
  const std::size_t pixels = std::size_t(kWidth) * kHeight;
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.properties);
    const auto ours =
        ThroughElement(raw, "y444 colorimetry=bt601", std::string("picture='") + kPicture + "' " + look.properties);
    const auto drawn = Frei0r(raw, "yuv444p", look.params, "rgba");
    const auto theirs = Frei0r(raw, "yuv444p", look.params, "yuv444p");
    ASSERT_EQ(ours.size(), input.size());
    ASSERT_EQ(theirs.size(), input.size());
    ASSERT_EQ(drawn.size(), plain.size());
    std::size_t covered = 0, off = 0, changed = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      const std::size_t pixel = (i % (pixels * 3)) % pixels, frame = i / (pixels * 3);
      const std::size_t rgba = (frame * pixels + pixel) * 4;
      const bool inside = !std::equal(&plain[rgba], &plain[rgba] + 4, &drawn[rgba]);
      covered += inside;
      changed += ours[i] != input[i];
      // Where the picture is and wherever the element changed a byte (the part it converted),
      // it agrees with the filter.
      off += (inside || ours[i] != input[i]) && std::abs(int(ours[i]) - int(theirs[i])) > 1;
    }
    EXPECT_GT(covered, input.size() / 10);
    EXPECT_GT(changed, covered / 2);
    EXPECT_EQ(off, 0u);
  }
}

// Rows the picture does not reach come out byte for byte as decoded, in the layouts with
// chroma shared between rows: H.264 decoded to I420 (frames the decoder keeps for reference,
// which the element must copy before drawing), and raw NV12.
TEST_F(Element, RowsThePictureDoesNotReachStayAsDecoded) {
  const fs::path clip = dir / "clip.mp4";
  ASSERT_EQ(Run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=" + std::to_string(kWidth) +
                "x" + std::to_string(kHeight) + " -frames:v 30 -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"),
            0)
      << Log();
  struct Layout {
    std::string source;
    bool planar;  // I420's chroma planes hold rows of half the width, NV12's one rows of the whole
  };
  const Layout layouts[] = {
      {"filesrc location='" + clip.string() + "' ! qtdemux ! h264parse ! avdec_h264 ! video/x-raw,format=I420", true},
      {RawSource(MakeFrames("nv12"), "nv12"), false},
  };
  // The picture covers rows 60 to 120 of 240, and the border a few more.
  const std::string look = std::string("vorlent picture='") + kPicture +
                           "' left=0.1 right=0.9 top=0.25 bottom=0.5 border-width=0.1 opacity=0.9 blend-mode=multiply";
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.source);
    const auto decoded = Through(layout.source, "identity");
    const auto ours = Through(layout.source, look);
    ASSERT_EQ(ours.size(), decoded.size());
    // The frame's row a byte belongs to (a chroma row's first).
    const std::size_t lumaBytes = std::size_t(kWidth) * kHeight, frameBytes = lumaBytes * 3 / 2;
    ASSERT_EQ(decoded.size() % frameBytes, 0u);
    const auto row = [&](std::size_t i) {
      const std::size_t at = i % frameBytes;
      if (at < lumaBytes) return int(at / kWidth);
      const std::size_t chroma = layout.planar ? (at - lumaBytes) % (lumaBytes / 4) : at - lumaBytes;
      return int(chroma / (layout.planar ? kWidth / 2 : kWidth)) * 2;
    };
    int first = kHeight, last = -1;
    for (std::size_t i = 0; i < decoded.size(); ++i)
      if (ours[i] != decoded[i]) first = std::min(first, row(i)), last = std::max(last, row(i));
    EXPECT_GE(first, 50);
    EXPECT_LE(last, 130);
    EXPECT_LT(first, last);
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
