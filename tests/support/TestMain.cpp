// The main of every test program: windows go to Qt's offscreen platform, so that no test needs
// or disturbs a display, and the processes the tests start inherit that. VORLENT_TEST_LOCALE
// runs the program and the processes it starts under that locale (from the build tree's
// locales/), as a user's environment would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (const char* locale = getenv("VORLENT_TEST_LOCALE")) {
    setenv("LOCPATH", VORLENT_TEST_LOCALES, 1);
    setenv("LC_ALL", locale, 1);
    setenv("LANG", locale, 1);
    if (!std::setlocale(LC_ALL, "")) {
      std::fprintf(stderr, "the locale %s is not in %s\n", locale, VORLENT_TEST_LOCALES);
      return 1;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
