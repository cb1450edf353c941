// MLT's own vorlent filter in MLT, frames asked for at positions as an editor's monitor asks for
// them: where the picture goes between keyframes, its shape, rotation, a repeated frame and a
// picture that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/mlt/MltRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vorlent::test::MltFilter;
using vorlent::test::MltWarnings;

// The clip's colour: what the box of the picture is told from.
constexpr uint8_t kGround[4] = {0x20, 0x40, 0x60, 0xff};
const char* const kColour = "0x204060ff";

// The pixels more the picture's than the clip's: the edges a picture drawn between pixels
// blends into the next are left out.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;  // the last pixels in, inclusive
};

Box PictureBox(const std::vector<uint8_t>& rgba, int w, int h) {
  Box box;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      int distance = 0;
      for (int c = 0; c < 3; ++c) distance += std::abs(p[c] - kGround[c]);
      if (distance < 150) continue;
      box.left = box.left < 0 ? x : std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = box.top < 0 ? y : box.top;
      box.bottom = y;
    }
  return box;
}

class MltService : public ::testing::Test {
 protected:
  void SetUp() override { MltWarnings().clear(); }

  // A w x h picture, opaque: the left half `left`, the right half `right` (ffmpeg colours).
  fs::path Picture(int w, int h, const std::string& left = "red", const std::string& right = "red") {
    const fs::path png = dir_ / (std::to_string(w) + "x" + std::to_string(h) + left + right + ".png");
    const std::string size = std::to_string(w / 2) + "x" + std::to_string(h);
    EXPECT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=" + left +
                           ":s=" + size + " -f lavfi -i color=c=" + right + ":s=" + size +
                           " -frames:v 1 -filter_complex hstack '" + png.string() + "'")
                              .c_str()),
              0);
    return png;
  }

  vorlent::test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

// The box is where MLT's own interpolation puts the rectangle (what the editors draw their
// handles from), at frames between keyframes, for each kind of keyframe, in pixels or percent.
TEST_F(MltService, PictureBoxFollowsTheKeyframedRectangleBetweenKeyframes) {
  MltFilter mlt("atsc_1080p_25", "colour", kColour);
  mlt.Set("resource", Picture(640, 360).string());  // at its size: edges not blurred by enlarging
  mlt.Set("border width", "0");
  mlt.Set("opacity", "1");
  const char* rects[] = {
      "0=100 100 640 360;100=1180 620 640 360",                       // linear
      "0~=100 100 640 360;40~=900 100 400 300;100=1180 620 640 360",  // smooth
      "0|=100 100 640 360;60=1180 620 640 360",                       // discrete
      "0=0% 0% 50% 50%;100=50% 50% 50% 50%",                          // percent
  };
  for (const char* rect : rects) {
    mlt.Set("rect", rect);
    mlt_properties oracle = mlt_properties_new();
    mlt_properties_set(oracle, "rect", rect);
    for (int position : {0, 17, 50, 73, 99}) {
      mlt_rect r = mlt_properties_anim_get_rect(oracle, "rect", position, 0);
      if (std::string(rect).find('%') != std::string::npos) {
        r.x *= mlt.width(), r.w *= mlt.width(), r.y *= mlt.height(), r.h *= mlt.height();
      }
      const Box box = PictureBox(mlt.Frame(position), mlt.width(), mlt.height());
      const std::string where = std::string(rect) + " at " + std::to_string(position);
      EXPECT_NEAR(box.left, r.x, 1) << where;
      EXPECT_NEAR(box.right + 1, r.x + r.w, 1) << where;
      EXPECT_NEAR(box.top, r.y, 1) << where;
      EXPECT_NEAR(box.bottom + 1, r.y + r.h, 1) << where;
    }
    mlt_properties_close(oracle);
  }
  // Halfway between the linear keyframes, as said in numbers.
  mlt.Set("rect", rects[0]);
  const Box half = PictureBox(mlt.Frame(50), mlt.width(), mlt.height());
  EXPECT_NEAR(half.left, 640, 1);
  EXPECT_NEAR(half.right + 1, 1280, 1);
  EXPECT_NEAR(half.top, 360, 1);
  EXPECT_NEAR(half.bottom + 1, 720, 1);
  EXPECT_TRUE(MltWarnings().empty()) << MltWarnings().front();
}

// Keep-proportions: the picture's own shape in the frame as displayed, about the rectangle's
// centre: a 4:3 picture in a 16:9 frame, and a square one in PAL's narrow pixels.
TEST_F(MltService, KeptProportionsAreThePicturesShapeInTheDisplayedFrame) {
  struct Case {
    const char* profile;
    int pictureW, pictureH;
    Box box;
  };
  const Case cases[] = {
      {"atsc_1080p_25", 400, 300, {240, 0, 1679, 1079}},
      {"dv_pal", 100, 100, {90, 0, 629, 575}},  // 576 displayed lines square: 540 pixels 16/15 wide
  };
  for (const Case& c : cases) {
    MltFilter mlt(c.profile, "colour", kColour);
    mlt.Set("resource", Picture(c.pictureW, c.pictureH).string());
    mlt.Set("border width", "0");
    mlt.Set("opacity", "1");
    mlt.Set("keep proportions", "1");
    const Box box = PictureBox(mlt.Frame(0), mlt.width(), mlt.height());
    EXPECT_NEAR(box.left, c.box.left, 1) << c.profile;
    EXPECT_NEAR(box.right, c.box.right, 1) << c.profile;
    EXPECT_EQ(box.top, c.box.top) << c.profile;
    EXPECT_EQ(box.bottom, c.box.bottom) << c.profile;
    mlt.Set("keep proportions", "0");
    const Box stretched = PictureBox(mlt.Frame(0), mlt.width(), mlt.height());
    EXPECT_EQ(stretched.left, 0) << c.profile;
    EXPECT_EQ(stretched.right, mlt.width() - 1) << c.profile;
  }
}

// Rotation is in degrees clockwise, as the editors' own transforms turn: a quarter turn takes
// the picture's left half (red) to the top.
TEST_F(MltService, RotationIsInDegreesClockwise) {
  MltFilter mlt("atsc_1080p_25", "colour", kColour);
  mlt.Set("resource", Picture(400, 400, "red", "blue").string());
  mlt.Set("border width", "0");
  mlt.Set("opacity", "1");
  mlt.Set("rect", "760 340 400 400");
  mlt.Set("rotation", "90");
  const auto frame = mlt.Frame(0);
  auto at = [&](int x, int y) { return &frame[(std::size_t(y) * 1920 + std::size_t(x)) * 4]; };
  EXPECT_GT(at(960, 440)[0], 200) << "red above the centre";
  EXPECT_GT(at(960, 640)[2], 200) << "blue below it";
  EXPECT_LT(at(960, 640)[0], 50);
}

// Drawn on the frame as the producer decoded it (yuv422, as editors ask, and yuv420p): the rows
// the picture does not reach keep every byte; those it covers change.
TEST_F(MltService, RowsThePictureLeavesKeepTheDecodedBytes) {
  const fs::path clip = dir_ / "clip.mp4";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=720x576:r=25 "
                         "-frames:v 2 -c:v libx264 -pix_fmt yuv420p '" +
                         clip.string() + "'")
                            .c_str()),
            0);
  struct Case {
    mlt_image_format format;
    std::size_t rowBytes, rows;  // of the Y plane, or the packed one
  };
  for (const Case& c : {Case{mlt_image_yuv422, 720 * 2, 576}, Case{mlt_image_yuv420p, 720, 576}}) {
    MltFilter mlt("dv_pal", "avformat", clip.string());
    const std::vector<uint8_t> decoded = mlt.Frame(1, c.format);
    ASSERT_EQ(decoded.size(), std::size_t(mlt_image_format_size(c.format, 720, 576, nullptr)));
    mlt.Set("resource", Picture(200, 100, "red", "white").string());
    mlt.Set("rect", "100 200 300 100");
    const std::vector<uint8_t> drawn = mlt.Frame(1, c.format);
    ASSERT_EQ(drawn.size(), decoded.size());
    auto row = [&](const std::vector<uint8_t>& f, std::size_t y) {
      return std::vector<uint8_t>(f.begin() + std::ptrdiff_t(y * c.rowBytes),
                                  f.begin() + std::ptrdiff_t((y + 1) * c.rowBytes));
    };
    for (std::size_t y = 0; y < c.rows; ++y) {
      if (y >= 198 && y < 302) continue;  // the picture's rows, and the chroma rows they share
      ASSERT_EQ(row(drawn, y), row(decoded, y)) << mlt_image_format_name(c.format) << " row " << y;
    }
    for (std::size_t y : {210u, 250u, 290u}) EXPECT_NE(row(drawn, y), row(decoded, y)) << y;
    if (c.format == mlt_image_yuv420p) {  // each chroma plane: changed in the picture's rows only
      const std::size_t luma = 720 * 576, chroma = 360 * 288;
      for (std::size_t plane : {luma, luma + chroma}) {
        auto same = [&](std::size_t y) {
          return std::equal(drawn.begin() + std::ptrdiff_t(plane + y * 360),
                            drawn.begin() + std::ptrdiff_t(plane + (y + 1) * 360),
                            decoded.begin() + std::ptrdiff_t(plane + y * 360));
        };
        for (std::size_t y : {0u, 1u, 50u, 98u, 152u, 287u}) EXPECT_TRUE(same(y)) << plane << " chroma row " << y;
        EXPECT_FALSE(same(125)) << plane << " the picture's chroma";
      }
    }
  }
}

// A paused editor asks for the same frame again, after others: it is drawn the same each time.
TEST_F(MltService, ARepeatedFrameIsDrawnTheSame) {
  MltFilter mlt("dv_pal", "colour", kColour);
  mlt.Set("resource", Picture(64, 48, "red", "yellow").string());
  mlt.Set("rect", "0=0 0 360 288;20=360 288 360 288");
  mlt.Set("rotation", "0=0;20=90");
  const auto first = mlt.Frame(10);
  EXPECT_EQ(mlt.Frame(10), first);
  EXPECT_NE(mlt.Frame(12), first);
  EXPECT_EQ(mlt.Frame(10), first);
}

// A picture that cannot be read is said once, at error level through MLT's log, naming the
// file; every frame passes through as it came.
TEST_F(MltService, AnUnreadablePictureIsSaidOnceAndFramesPassThrough) {
  MltFilter mlt("dv_pal", "colour", kColour);
  const std::vector<uint8_t> clean = mlt.Frame(0);
  const std::string missing = (dir_ / "missing-logo.png").string();
  mlt.Set("resource", missing);
  for (int position : {0, 1, 2}) EXPECT_EQ(mlt.Frame(position), clean) << position;
  ASSERT_EQ(MltWarnings().size(), 1u);
  EXPECT_NE(MltWarnings()[0].find(missing), std::string::npos) << MltWarnings()[0];
  EXPECT_NE(MltWarnings()[0].find("vorlent"), std::string::npos) << MltWarnings()[0];
}

}  // namespace
