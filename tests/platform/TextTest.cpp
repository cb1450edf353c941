/*
 * Checks the text types at their limits: strings cut at 255 characters, the system's 8-bit text
 * turned into UTF-8 and back, and Printable, which escapes controls and invalid UTF-8 and shortens
 * long text. The tests compare plain values and share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/Printable.h"
#include "platform/text/Str255.h"

namespace plat {
namespace {

TEST(Str255, KeepsUpTo255CharactersAndCutsTheRest) {
  EXPECT_EQ(Str255("").length(), 0);
  EXPECT_EQ(Str255("abc").view(), "abc");
  const std::string longText(300, 'x');
  EXPECT_EQ(Str255(longText).length(), 255);
  // 250 characters leave room for 5, so of the ten digits appended "01234" stays.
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
  // The round trip over all 256 byte values shows that no two of them map to the same character.
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(Utf8ToSystemText(SystemTextToUtf8(all)), all);
  EXPECT_EQ(Utf8ToSystemText("\u4E2D"), "?");  // a character the script lacks
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

TEST(Printable, ControlsAndBrokenBytesAreEscapedTextIsKept) {
  struct Case {
    std::string_view in, out;
  };
  // The expected texts double the backslash because the escape is itself visible text: \x07 comes
  // out as four characters.
  for (const Case& c : {
           Case{"Sommerfest 2024", "Sommerfest 2024"},
           Case{"Caf\u00e9 \u4E2D \U0001F600", "Caf\u00e9 \u4E2D \U0001F600"},
           Case{"\x1b]0;owned\x07title", "\\x1B]0;owned\\x07title"},  // a terminal title sequence
           Case{"a\nb\tc\rd", "a\\nb\\tc\\rd"},
           Case{"del\x7f", "del\\x7F"},
           Case{"c1 \xc2\x9b"
                "31m",
                "c1 \\x9B31m"},  // the one-byte CSI, as UTF-8
           Case{"bad \xff\xfe utf8 \xc3", "bad \\xFF\\xFE utf8 \\xC3"},
           Case{"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
           Case{"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
           Case{std::string_view("nul\0in", 6), "nul\\x00in"},
       }) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(Printable(c.in), c.out);
  }
}

// The limit counts bytes of output without the ellipsis. Of 5 bytes, two letters of 2 bytes each
// use 4; of 6, one escape of 4 characters fits. Text exactly as long as the limit gets no
// ellipsis.
TEST(Printable, LongTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(Printable(std::string(50'000'000, 'w'), 10), "wwwwwwwwww\u2026");
  EXPECT_EQ(Printable("\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9\u2026");  // never half a character
  EXPECT_EQ(Printable("\x01\x01", 6), "\\x01\u2026");                   // nor half an escape
  EXPECT_EQ(Printable("exactly10!", 10), "exactly10!");
}

}  // namespace
}  // namespace plat
