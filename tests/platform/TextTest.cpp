#include <gtest/gtest.h>

#include <string>

#include "platform/text/Str255.h"

namespace plat {
namespace {

TEST(Str255, KeepsUpTo255CharactersAndCutsTheRest) {
  EXPECT_EQ(Str255("").length(), 0);
  EXPECT_EQ(Str255("abc").view(), "abc");
  const std::string longText(300, 'x');
  EXPECT_EQ(Str255(longText).length(), 255);
  Str255 s(std::string(250, 'a'));
  s.append("0123456789");
  EXPECT_EQ(s.length(), 255);
  EXPECT_EQ(s.view().substr(250), "01234");
}

TEST(SystemText, UpperHalfMapsToUnicodeAndBack) {
  EXPECT_EQ(SystemTextToUtf8("\xA5"), "\u2022");  // bullet
  EXPECT_EQ(SystemTextToUtf8("\x80\xDB\xFF"), "\u00C4\u20AC\u02C7");
  EXPECT_EQ(SystemTextToUtf8("plain"), "plain");
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(Utf8ToSystemText(SystemTextToUtf8(all)), all);
  EXPECT_EQ(Utf8ToSystemText("\u4E2D"), "?");  // a character the script lacks
}

}  // namespace
}  // namespace plat
