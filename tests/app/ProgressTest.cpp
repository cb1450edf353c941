// The progress line: what it shows at each terminal width, and a real render on a narrow
// terminal.
#include <gtest/gtest.h>

#include "app/output/Progress.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

// One test compares Progress::Line with whole expected strings at several widths; the other
// renders inside a pseudo-terminal and takes the recorded bytes apart at each carriage return.
// Both require a line to be strictly shorter than the terminal is wide.
struct LineCase {
  int64_t done, total;
  double fps;
  int columns;
  std::string line;
};

TEST(ProgressLine, FitsTheTerminalDroppingTheLeastNeededFirst) {
  for (const LineCase& c : {
           // 50 of 200 is 25%, and 150 frames at 25 fps leave 6 seconds. The bar's 30 cells fill
           // to 7, rounded down from 7.5; at 60 columns, 17 cells fill to 4. At 8 columns the text
           // is cut to 7 characters.
           LineCase{50, 200, 25.0, 80, " 25% [#######                       ] 50/200 frames  25.0 fps  0:06 left"},
           LineCase{50, 200, 25.0, 60, " 25% [####             ] 50/200 frames  25.0 fps  0:06 left"},
           LineCase{50, 200, 25.0, 50, " 25% 50/200 frames  25.0 fps  0:06 left"},
           LineCase{50, 200, 25.0, 35, " 25% 50/200 frames  0:06 left"},
           LineCase{50, 200, 25.0, 20, " 25% 0:06 left"},
           LineCase{50, 200, 25.0, 8, " 25% 0:"},
           LineCase{0, 200, 0.0, 50, "  0% [          ] 0/200 frames  -- fps  -:-- left"},
           LineCase{9000, 9000, 90.0, 80,
                    "100% [##############################] 9000/9000 frames  90.0 fps  0:00 left"},
       }) {
    SCOPED_TRACE(c.columns);
    const std::string line = Progress::Line(c.done, c.total, c.fps, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(int(line.size()), c.columns);  // a full line would wrap
  }
}

using ProgressTerminalTest = MediaTest;

// On a 50-column terminal every redraw goes back to the start of one line.
TEST_F(ProgressTerminalTest, NarrowTerminalKeepsOneLine) {
  const fs::path clip =
      Make("hd.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=4 -c:v libx264 -preset ultrafast");
  const fs::path typescript = dir_ / "typescript";
  // The width is set inside the terminal that script opens, before the render starts there.
  const std::string command = "stty cols 50; " + std::string(VORLENT_BINARY_DIR) + "/vorlent render " + clip.string() +
                              " -o " + (dir_ / "out.mp4").string() + " --preset slow";
  // The -e option passes on the command's exit status, so the next check covers the render.
  const Result r = Shell("script -qec '" + command + "' " + typescript.string(), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string screen = ReadText(typescript);
  const auto summary = screen.find("out.mp4: 100 frames");
  ASSERT_NE(summary, std::string::npos) << screen;
  const std::string bar = screen.substr(screen.find('\r'), summary - screen.find('\r'));
  EXPECT_EQ(bar.find('\n'), std::string::npos) << bar;
  std::size_t draws = 0;
  for (std::size_t at = bar.find('\r'); at != std::string::npos; at = bar.find('\r', at + 1)) {
    const std::size_t end = bar.find("\033[K", at);
    // An erase sequence right after the carriage return has no text between them, so it is not
    // counted as a draw.
    if (end == at + 1) continue;  // the clearing at the end
    ++draws;
    EXPECT_LT(end - at - 1, 50u) << bar.substr(at + 1, end - at - 1);
  }
  // Without this, a render that drew nothing would pass the width check unexamined.
  EXPECT_GT(draws, 2u);
  EXPECT_NE(bar.find("/100 frames"), std::string::npos) << bar;
}

}  // namespace
}  // namespace vorlent::test
