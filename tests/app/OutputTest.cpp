// What `vorlent render` and `vorlent placeholder` write: picture formats, and what they leave
// behind when they cannot finish.
#include <gtest/gtest.h>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using OutputTest = MediaTest;

struct PictureCase {
  std::string extension, codec;
  bool sequence;  // FFmpeg writes this kind as numbered files too
};

TEST_F(OutputTest, EveryCommonPictureFormatForPlaceholderAndSequence) {
  const fs::path clip = Clip();
  const std::string frame30 = DecodeFrame(clip, 30);
  for (const PictureCase& c : {PictureCase{"jpg", "mjpeg", true}, PictureCase{"webp", "webp", true},
                               PictureCase{"tiff", "tiff", true}, PictureCase{"bmp", "bmp", true},
                               PictureCase{"jxl", "jpegxl", true}, PictureCase{"gif", "gif", false},
                               PictureCase{"avif", "av1", false}}) {
    SCOPED_TRACE(c.extension);
    const fs::path still = dir_ / ("thumb." + c.extension);
    const Result r = Vorlent("placeholder " + clip.string() + " -o " + still.string() + " --frame 30 -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(still, "v", "stream=codec_name"), c.codec);
    // JPEG is full range: a limited-range file would show every colour lifted and flattened.
    EXPECT_LT(MeanDifference(DecodeFrame(still, 0), frame30), c.codec == "gif" ? 12.0 : 4.0);

    const fs::path frames = dir_ / c.extension;
    fs::create_directories(frames);
    const Result s = Vorlent("render " + clip.string() + " -o " + (frames / ("%03d." + c.extension)).string() +
                             " --from 30 --frames 3 -q");
    if (!c.sequence) {
      EXPECT_NE(s.status, 0);
      EXPECT_NE(s.err.find("not a kind of picture FFmpeg writes as a sequence"), std::string::npos) << s.err;
      EXPECT_TRUE(Entries(frames).empty());
      continue;
    }
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string e = "." + c.extension;
    EXPECT_EQ(Entries(frames), (std::vector<std::string>{"001" + e, "002" + e, "003" + e}));
    EXPECT_LT(MeanDifference(DecodeFrame(frames / ("001" + e), 0), frame30), 4.0);
  }
}

TEST_F(OutputTest, UnknownPictureExtensionIsSaidAsSuch) {
  const Result r = Vorlent("placeholder " + Clip().string() + " -o " + (dir_ / "thumb.xyz").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("thumb.xyz: not a kind of picture FFmpeg writes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("mjpeg"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorlent::test
