#include <gtest/gtest.h>

#include <climits>

#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

TEST(Conversions, NumbersToText) {
  EXPECT_EQ(Num2Text(0).view(), "0");
  EXPECT_EQ(Num2Text(-12).view(), "-12");
  EXPECT_EQ(Num2Text(INT32_MAX).view(), "2147483647");
  EXPECT_EQ(Num2Text(INT32_MIN).view(), "-2147483648");
}

TEST(Conversions, TextToPlatformString) {
  EXPECT_EQ(MakeCFString(Str255("\xA5")), "\u2022");
  EXPECT_EQ(MakeCFString(Str255()), "");
}

TEST(Conversions, ColoursKeepTheirHighBytes) {
  EXPECT_EQ(RGBColor2LongInt({65535, 32768, 0}), 0xFF8000);
  EXPECT_EQ(RGBColor2LongInt({255, 256, 511}), 257);
  EXPECT_EQ(LongInt2RGBColor(0xFF8000), (RGBColor{65280, 32768, 0}));
  EXPECT_EQ(LongInt2RGBColor(16777215), (RGBColor{65280, 65280, 65280}));
  EXPECT_EQ(SetRGBColor(-1, 0, 255), (RGBColor{65535, 0, 255}));
  EXPECT_EQ(SetRGBColor(-256, 0, 0).red, 65280);
  for (int32_t packed = 0; packed <= 0xFFFFFF; ++packed) ASSERT_EQ(RGBColor2LongInt(LongInt2RGBColor(packed)), packed);
}

TEST(Conversions, PixelRecordsDropTheTopByte) {
  const int32_t value = (127 << 24) | (18 << 16) | (52 << 8) | 86;
  const pixRec p = LongInt2PixRec(value);
  EXPECT_EQ(p.alpha, 0);
  EXPECT_EQ(p.red, 18);
  EXPECT_EQ(p.green, 52);
  EXPECT_EQ(p.blue, 86);
  EXPECT_EQ(PixRec2LongInt(p), (18 << 16) | (52 << 8) | 86);
  EXPECT_EQ(PixRec2LongInt(pixRec{200, 1, 2, 3}), 0x010203) << "alpha is ignored";
}

}  // namespace
}  // namespace tamrik
