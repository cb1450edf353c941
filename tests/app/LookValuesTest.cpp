// The look's values as users write them, placement on the displayed frame, and presets read
// back as written.
#include <gtest/gtest.h>

#include <fstream>

#include "app/looks/Look.h"
#include "app/looks/Placement.h"
#include "tests/support/TestSupport.h"

namespace vorlent::looks {
namespace {

namespace fs = std::filesystem;

// Checks how text becomes amounts, rectangles and lengths, how a placement or a kept proportion
// becomes a rectangle, and how a Look survives being written to a preset and read again.
// Rectangles are left, top, right, bottom as fractions of the frame, so tests multiply by the
// frame size to compare pixels. Text that breaks the rules must raise ValueError instead of being
// adjusted.
TEST(LookValues, AmountsInPercentOrFractions) {
  // A decimal point or exponent marks a fraction, so "1" is 1 percent but "1.0" is 100. "0.29"
  // needs rounding: times 100 it falls just below 29 in binary.
  for (const auto& [text, percent] : {std::pair{"80", 80}, {"80%", 80}, {"0.8", 80}, {"1.0", 100}, {"1", 1},
                                      {"0", 0}, {"100", 100}, {"0.29", 29}, {"5e-2", 5}, {"0%", 0}})
    EXPECT_EQ(ParseAmount("--opacity", text), percent) << text;
  // Only whole percents pass, hence no "0.805"; "0x10" and "nan" are forms that C's own number
  // parser would accept.
  for (const char* text : {"150", "1.5", "-1", "0.805", "80.5%", "", "%", "eighty", "0x10", "nan", "80 %"})
    EXPECT_THROW(ParseAmount("--opacity", text), ValueError) << text;
}

TEST(LookValues, RectanglesAreExactAndMayReachPastTheFrame) {
  EXPECT_EQ(ParseRect("--rect", "0.05,0.05,0.45,0.45"), (Rect{0.05, 0.05, 0.45, 0.45}));
  EXPECT_EQ(ParseRect("--rect", "-0.1, 0.2, 0.5, 1.2"), (Rect{-0.1, 0.2, 0.5, 1.2}));
  for (const char* text : {"1.2", "0,0,1", "0,0,1,1,", "0,0,1,1,1", "0.5,0,0.4,1", "0,1,1,1", "0,0,1,x", "0,0,11,1", ""})
    EXPECT_THROW(ParseRect("--rect", text), ValueError) << text;
}

TEST(LookValues, PlacementOnTheDisplayedFrame) {
  const Size hd{1920, 1080}, logo{400, 200};
  auto pixels = [](const Rect& r, Size f) {
    return std::array<double, 4>{r[0] * f.width, r[1] * f.height, r[2] * f.width, r[3] * f.height};
  };
  struct Case {
    Placement placement;
    std::array<double, 4> box;
  };
  // First case: 20% of 1920 is 384 wide, so the 2:1 logo is 192 high, 24 from the top and right.
  // Second: a 5% margin is 54 on both sides, taken from the height 1080. With no size given the
  // logo keeps its 400x200 pixels; with both given, its proportions yield.
  for (const Case& c :
       {Case{{{1, -1}, {24, false}, Length{20, true}, {}}, {1512, 24, 1896, 216}},
        Case{{{-1, 1}, {5, true}, {}, Length{100, false}}, {54, 926, 254, 1026}},
        Case{{{0, 0}, {}, {}, {}}, {760, 440, 1160, 640}},
        Case{{{1, 1}, {0, false}, Length{10, true}, Length{10, true}}, {1728, 972, 1920, 1080}}}) {
    const auto box = pixels(Place(c.placement, hd, logo), hd);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(box[i], c.box[i], 1e-4) << i;
      // 1895.99999 would pass the check above yet truncate to 1895, one pixel short.
      EXPECT_EQ(int(box[i]), int(c.box[i])) << i;  // the effect's truncation lands on the pixel
    }
  }
  EXPECT_THROW(ParseAnchor("--place", "middle"), ValueError);
  EXPECT_THROW(ParseLength("--margin", "5px"), ValueError);
  EXPECT_THROW(ParseLength("--margin", "-5"), ValueError);
}

TEST(LookValues, KeptProportionsFitInsideAboutTheCentre) {
  // 640x480 clip and picture: a 0.4 x 0.8 rectangle keeps its width, its height becomes 0.4.
  const Rect fitted = KeepProportions({0.1, 0.1, 0.5, 0.9}, {640, 480}, {640, 480});
  // The side that is kept must come back untouched, hence the exact comparison.
  EXPECT_EQ(fitted[0], 0.1);
  EXPECT_EQ(fitted[2], 0.5);
  EXPECT_NEAR(fitted[1], 0.3, 1e-6);
  EXPECT_NEAR(fitted[3], 0.7, 1e-6);
  // A wide rectangle keeps its height; a rectangle of the picture's shape is left as it is.
  const Rect wide = KeepProportions({0, 0, 1, 0.5}, {1920, 1080}, {100, 100});
  // The rectangle is 1920x540 pixels, so a square picture gets 540x540.
  EXPECT_NEAR((wide[2] - wide[0]) * 1920, 540, 1e-3);
  EXPECT_NEAR(wide[0] + wide[2], 1.0, 1e-6);
  EXPECT_EQ(KeepProportions({0.25, 0.25, 0.75, 0.75}, {640, 480}, {4, 3}), (Rect{0.25, 0.25, 0.75, 0.75}));
}

TEST(LookValues, PresetsReadBackAsWritten) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "pictures");
  Look look;
  look.picture = dir / "pictures" / "logo.png";
  look.rect = {-0.1, 0.2, 0.5, 1.0 / 3};
  look.border = 0;
  look.opacity = 80;
  look.rotation = 25;
  look.colour = 0x20C040;
  look.blend = 14;
  look.keepProportions = true;
  WritePreset(look, dir / "a.look");
  const auto textOf = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string text = textOf(dir / "a.look");
  EXPECT_NE(text.find("picture = pictures/logo.png\n"), std::string::npos) << text;
  EXPECT_NE(text.find("blend = colour\n"), std::string::npos) << text;
  EXPECT_EQ(ReadPreset(dir / "a.look"), look);
  // A picture elsewhere is named by its full path.
  look.picture = "/elsewhere/logo.png";
  WritePreset(look, dir / "pictures" / "b.look");
  EXPECT_EQ(ReadPreset(dir / "pictures" / "b.look"), look);
  // Any name reads back, blanks at its ends too; a byte-order mark is no part of the first key.
  look.picture = dir / "pictures" / " logo \"2\".png ";
  WritePreset(look, dir / "c.look");
  EXPECT_EQ(ReadPreset(dir / "c.look"), look);
  std::ofstream(dir / "bom.look") << "\xEF\xBB\xBFopacity = 30\n";
  EXPECT_EQ(ReadPreset(dir / "bom.look").opacity, 30);
  // A placement is kept as given, in place of the rectangle.
  look.place = Placement{{1, -1}, {2.5, true}, std::nullopt, Length{120, false}};
  WritePreset(look, dir / "placed.look");
  const std::string placed = textOf(dir / "placed.look");
  EXPECT_NE(placed.find("place = top-right\nmargin = 2.5%\nheight = 120\n"), std::string::npos) << placed;
  EXPECT_EQ(placed.find("rect ="), std::string::npos) << placed;
  const Look read = ReadPreset(dir / "placed.look");
  EXPECT_EQ(read.place, look.place);
  std::ofstream(dir / "both.look") << "rect = 0,0,1,1\nplace = top\n";
  EXPECT_THROW(ReadPreset(dir / "both.look"), ValueError);

  EXPECT_THROW(ReadPreset(dir / "none.look"), std::runtime_error);
  EXPECT_THROW(ReadPreset(dir / "pictures"), std::runtime_error);  // a folder is no empty preset
  std::ofstream(dir / "empty.look") << "# nothing but a comment\n";
  EXPECT_THROW(ReadPreset(dir / "empty.look"), ValueError);
  for (const char* bad : {"opacity = 150\n", "shine = 3\n", "just words\n", "keep-proportions = maybe\n",
                          "margin = 24\nwidth = 20%\n", "place = middle\n", "width = 5px\n"}) {
    std::ofstream(dir / "bad.look") << "# a comment\n" << bad;
    try {
      ReadPreset(dir / "bad.look");
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("bad.look:2: "), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vorlent::looks
