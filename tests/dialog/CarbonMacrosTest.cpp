// Control helpers and the nib window opener on the toolbox's test window, headless.
#include "plugin/dialog/CarbonMacros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/alert/Alert.h"
#include "platform/toolbox/Toolbox.h"

namespace tamrik {
namespace {

// Draws are counted to see that helpers on missing controls draw nothing.
int gDraws = 0;
// Returns eventNotHandledErr even for a draw it has counted, so counting never claims the event.
plat::OSStatus CountDraws(plat::EventHandlerCallRef, plat::EventRef event, void*) {
  if (plat::GetEventKind(event) == plat::kEventControlDraw) ++gDraws;
  return plat::eventNotHandledErr;
}

// Puts a backslash before each regex metacharacter, because EXPECT_EXIT reads its expected output
// as a regular expression. "#-43." becomes "#-43\.", so the full stop matches only a full stop. In
// the replacement, $& stands for the matched character.
std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class CarbonMacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::RegisterBundle(*plat::Bundle::Open(PLUGIN_FIXTURE));
    plat::RegisterBundle(*plat::Bundle::Open(OTHER_FIXTURE));
    const plat::EventTypeSpec draw{plat::kEventClassControl, plat::kEventControlDraw};
    // Registered before the window opens, with CountDraws as the class's handler, so that any
    // control of this class reports its draws from the start.
    plat::RegisterToolboxObjectClass("org.vorlent.test.swatch", nullptr, 1, &draw, CountDraws, nullptr, &class_);
    window_ = OpenNibWindowFromCFBundle("org.vorlent.test.nibs", "", "controls");  // "" is the nib "tamrik"
    ASSERT_NE(window_, nullptr);
    plat::ShowWindow(window_);
    // Zeroed only after ShowWindow, so a test sees just the draws that its own calls cause.
    gDraws = 0;
  }
  void TearDown() override {
    // The window goes before the class, so no control outlives the class it may belong to.
    plat::DisposeWindow(window_);
    plat::UnregisterToolboxObjectClass(class_);
  }

  plat::ToolboxObjectClassRef class_ = nullptr;
  WindowPtr window_ = nullptr;
};

TEST(CommandID2Str, GivesTheFourCharactersMostSignificantFirst) {
  struct Case {
    uint32_t code;
    std::string text;
  };
  // The third case has zero bytes inside it, so its expected string is built with an explicit
  // length of 4; built from the bare literal it would stop after "A". The last case has the top
  // bit set in each byte, which shows up any sign extension.
  for (const Case& c : {Case{plat::FourCC("ok  "), "ok  "}, Case{0x50696374, "Pict"},
                        Case{0x41004200, std::string("A\0B\0", 4)}, Case{0xFFFFFFFF, "\xFF\xFF\xFF\xFF"}}) {
    const Str255 text = CommandID2Str(c.code);
    EXPECT_EQ(text.length(), 4);
    EXPECT_EQ(text.str(), c.text);
  }
}

TEST_F(CarbonMacrosTest, FindsControlsAndReadsAndWritesThem) {
  const ControlRef slider = SimpleGetControlByID(window_, plat::FourCC("Sldr"), 1);
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(GetControlBox(SimpleGetControlByID(window_, plat::FourCC("Swch"), 1)), (Rect{20, 220, 120, 380}));
  EXPECT_NE(SimpleGetControlByID(window_, plat::FourCC("Swch"), -2), nullptr) << "negative numbers pass unchanged";

  SimpleSetControlValueByID(window_, plat::FourCC("Sldr"), 1, 42);
  EXPECT_EQ(SimpleGetControlValueByID(window_, plat::FourCC("Sldr"), 1), 42);
  SimpleSetControlValueByID(window_, plat::FourCC("Swch"), 1, 0xABCDEF);
  EXPECT_EQ(SimpleGetControlValueByID(window_, plat::FourCC("Swch"), 1), 0xABCDEF);

  SimpleSetControlText(window_, plat::FourCC("Lgnd"), 1, "75%");
  EXPECT_EQ(plat::GetControlText(SimpleGetControlByID(window_, plat::FourCC("Lgnd"), 1)).str(), "75%");
  // An empty string must replace the "75%" set above, not be taken as "leave the text alone".
  SimpleSetControlText(window_, plat::FourCC("Lgnd"), 1, "");
  EXPECT_TRUE(plat::GetControlText(SimpleGetControlByID(window_, plat::FourCC("Lgnd"), 1)).empty());

  SimpleHideControl(window_, plat::FourCC("Sldr"), 1);
  EXPECT_FALSE(plat::IsControlVisible(slider));
  SimpleShowControl(window_, plat::FourCC("Sldr"), 1);
  EXPECT_TRUE(plat::IsControlVisible(slider));
}

TEST_F(CarbonMacrosTest, AMissingControlGivesNilAndZeroAndChangesNothing) {
  // Number 7 is missing, but number 1 with the same signature exists. The last checks read number
  // 1, so a helper that fell back to a control with a matching signature would be caught by a
  // changed text or visibility.
  const uint32_t sig = plat::FourCC("Lgnd");
  EXPECT_EQ(SimpleGetControlByID(window_, sig, 7), nullptr);
  EXPECT_EQ(SimpleGetControlValueByID(window_, sig, 7), 0);
  SimpleSetControlText(window_, sig, 7, "lost");
  SimpleSetControlValueByID(window_, sig, 7, 5);
  SimpleHideControl(window_, sig, 7);
  SimpleShowControl(window_, sig, 7);
  EXPECT_EQ(plat::GetControlText(SimpleGetControlByID(window_, sig, 1)).str(), "10%");
  EXPECT_TRUE(plat::IsControlVisible(SimpleGetControlByID(window_, sig, 1)));
  EXPECT_EQ(gDraws, 0);
  EXPECT_EQ(GetControlBox(nullptr), Rect{});
}

TEST_F(CarbonMacrosTest, OpensTheWindowHidden) {
  // Names the nib outright, where SetUp passes "" for the same one. This second window is never
  // shown, so its visibility is what the opener itself left.
  WindowPtr other = OpenNibWindowFromCFBundle("org.vorlent.test.nibs", "tamrik", "controls");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(plat::IsWindowVisible(other));
  plat::DisposeWindow(other);
}

using OpenNibDeathTest = CarbonMacrosTest;

// In the threadsafe style the child process runs the test again from its start, SetUp included,
// and only the child exits.
TEST_F(OpenNibDeathTest, AMissingNibEndsTheHostWithItsAlert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text =
      "Unable to CreateNibReferenceWithCFBundle for \"com.zenq.plurava.tamrik/tamrik\" as it returned errcode #-43.";
  // The nib is passed as "", yet the expected message names it "tamrik": the default is filled in
  // before the error is reported.
  EXPECT_EXIT(OpenNibWindowFromCFBundle("com.zenq.plurava.tamrik", "", "configNTSC"), ::testing::ExitedWithCode(1),
              "error: OpenNibWindow Failed\n  " + Escaped(text) + "\n");
}

// An exit status keeps only the low 8 bits: -10962 + 43 * 256 = 46. The replaced alert presenter
// lives only in the child process, so later tests keep theirs.
TEST_F(OpenNibDeathTest, AMissingWindowEndsTheHostWithTheErrorsLowByte) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // kNibWindowNotFoundErr is -10962, whose low 8 bits are 46. An alert would end with 99.
  EXPECT_EXIT(
      {
        plat::SetAlertPresenter([](const plat::StandardAlert&) -> int16_t { std::_Exit(99); });
        OpenNibWindowFromCFBundle("com.zenq.plurava.tamrik", "about", "about2");
      },
      ::testing::ExitedWithCode(46), "tamrik: no window \"about2\" in nib \"about\" of com\\.zenq\\.plurava\\.tamrik");
}

// The unknown bundle must be reported as such, before any message about a nib or a window.
TEST_F(OpenNibDeathTest, AnUnknownBundleIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenNibWindowFromCFBundle("org.example.none", "", "about"), ::testing::ExitedWithCode(1),
              "Assertion Failure\n  Assertion failed in: Cannot allocate bundle for ID = org\\.example\\.none");
}

}  // namespace
}  // namespace tamrik
