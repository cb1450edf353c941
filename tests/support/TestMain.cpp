// The main of every test program: windows go to Qt's offscreen platform, so that no test needs
// or disturbs a display, and the processes the tests start inherit that.
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
