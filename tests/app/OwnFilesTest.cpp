// What the program saves for itself reads back as written: numbers in any locale, any value in
// quotes, and only regular files of a few lines are read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "app/records/OwnFiles.h"
#include "tests/support/TestSupport.h"

namespace vorlent::records {
namespace {

namespace fs = std::filesystem;

TEST(OwnFiles, NumbersReadBackExactlyWithAPoint) {
  for (const double v : {0.6, 0.05, -0.1, 1.0 / 3.0, 32767.0, 0.0, 1e-7, 1.32e20, 2.7000000000000002})
    EXPECT_EQ(ParseNumber(NumberText(v)), v) << NumberText(v);
  EXPECT_EQ(NumberText(0.6), "0.6");
  EXPECT_EQ(NumberText(32767), "32767");
  EXPECT_EQ(NumberText(1.5), "1.5");
  for (const char* text : {"1,5", "", " 1", "1 ", "nan", "inf", "1e999", "0x10", "+"})
    EXPECT_FALSE(ParseNumber(text)) << text;
}

TEST(OwnFiles, AnyValueRoundTripsThroughQuotes) {
  for (const std::string& value : {std::string("logo.png"), std::string("logo.png "), std::string(" a\tb"),
                                  std::string("\"quoted\""), std::string("back\\slash\nnew line\r"),
                                  std::string("nul\0byte\x7F", 10), std::string("café"), std::string()}) {
    const std::string written = QuotedValue(value);
    EXPECT_EQ(written.find_first_of("\n\r"), std::string::npos) << written;
    EXPECT_EQ(UnquotedValue(written), value) << written;
  }
  EXPECT_EQ(QuotedValue("logo.png"), "logo.png");
  EXPECT_EQ(UnquotedValue("C:\\plain"), "C:\\plain");  // unquoted values are as they stand
  for (const char* text : {"\"cut", "\"", "\"bad \\q\"", "\"a\"b\"", "\"\\x4\"", "\"end\\\""})
    EXPECT_FALSE(UnquotedValue(text)) << text;
}

TEST(OwnFiles, OnlyRegularFilesOfAFewLinesAreRead) {
  const test::TempDir temp;
  const fs::path& dir = temp.path();
  std::ofstream(dir / "bom") << "\xEF\xBB\xBFpicture = a.png\n";
  EXPECT_EQ(ReadOwnFile(dir / "bom"), "picture = a.png\n");
  std::ofstream(dir / "big") << std::string(2000, 'x');
  EXPECT_THROW(ReadOwnFile(dir / "big", 1000), OwnFileError);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const fs::path& p : {dir, dir / "fifo", fs::path("/dev/zero"), dir / "missing"}) {
    try {
      ReadOwnFile(p);
      ADD_FAILURE() << p << " was read";
    } catch (const OwnFileError& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(FileDigest(dir / "fifo"), "");  // never waits for a writer
  EXPECT_EQ(FileDigest(dir / "big").size(), 64u);
  SaveOwnFile(dir / "saved", "a = 1\n");
  EXPECT_EQ(ReadOwnFile(dir / "saved"), "a = 1\n");
}

}  // namespace
}  // namespace vorlent::records
