#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/alert/Alert.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

using ::testing::ExitedWithCode;

// Records what the last alert asked for, and answers with `answer`.
struct AlertSpy {
  static inline plat::StandardAlert last;
  static inline int calls = 0;
  static void Install(int16_t answer) {
    calls = 0;
    plat::SetAlertPresenter([answer](const plat::StandardAlert& a) {
      last = a, ++calls;
      return answer;
    });
  }
};

TEST(Alerts, AssertOfAPointerReturns) {
  AlertSpy::Install(1);
  int x = 0;
  Assert(&x, "never shown");
  EXPECT_EQ(AlertSpy::calls, 0);
  plat::SetAlertPresenter({});
}

TEST(Alerts, AssertOfNilShowsAStopAlertAndEndsTheHost) {
  EXPECT_EXIT(Assert(nullptr, "Nil theConfig on DoConfig"), ExitedWithCode(1),
              "Assertion Failure\n  Assertion failed in: Nil theConfig on DoConfig\n");
}

TEST(Alerts, LongLocationsAreCutAt255Characters) {
  EXPECT_EXIT(
      {
        plat::SetAlertPresenter([](const plat::StandardAlert& a) {
          std::fprintf(stderr, "type %d length %zu\n", int(a.type), a.text.size());
          return int16_t(1);
        });
        Assert(nullptr, Str255(std::string(240, 'L')));
      },
      ExitedWithCode(1), "type 0 length 255");
}

TEST(Alerts, TerminateShowsItsOwnTexts) {
  EXPECT_EXIT(Terminate("Non-Matching Blocks", "The Size of Source and Dest do not match"), ExitedWithCode(1),
              "Non-Matching Blocks\n  The Size of Source and Dest do not match");
}

TEST(Alerts, WarningsReportTheButtonPressed) {
  AlertSpy::Install(2);
  EXPECT_EQ(StandardWarning("Head", "Text", "Go", "Stop"), 2);
  EXPECT_EQ(AlertSpy::last.type, plat::AlertType::Caution);
  EXPECT_EQ(AlertSpy::last.defaultText, "Go");
  EXPECT_EQ(AlertSpy::last.cancelText, "Stop");

  AlertSpy::Install(1);
  EXPECT_EQ(StandardWarning("Head", "Text", "Go", ""), 1);
  EXPECT_EQ(AlertSpy::last.cancelText, std::nullopt) << "no cancel button";

  Notify("Picture \xA5 missing");
  EXPECT_EQ(AlertSpy::last.headline, "Internal Notification:");
  EXPECT_EQ(AlertSpy::last.text, "Picture \u2022 missing");
  EXPECT_EQ(AlertSpy::last.defaultText, "ok");
  EXPECT_EQ(AlertSpy::last.cancelText, std::nullopt);
  plat::SetAlertPresenter({});

  // Without a presenter the console one answers with the default button.
  EXPECT_EQ(StandardWarning("Head", "Text", "Go", "Stop"), 1);
}

}  // namespace
}  // namespace tamrik
