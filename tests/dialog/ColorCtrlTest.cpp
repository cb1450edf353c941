// The colour box: packing, drawing, the chooser and the click passed on to the dialog.
#include "plugin/dialog/colorCTRL.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/dialog/PreviewWindow.h"

namespace vorlent::test {
namespace {

namespace automation = plat::automation;
using plat::FourCC;
using ::testing::ElementsAre;

// The box "Colr" 1 lies at (390, 10), 60 by 30; "Colr" 2 beside it is disabled.

class ColorBox : public PreviewWindow {
 protected:
  // The control class is registered before Open, so the window's colour boxes find it. The range 0
  // to 0xFFFFFF then lets the box hold any 24-bit colour.
  void SetUp() override {
    PreviewWindow::SetUp();
    tamrik::RegisterColorBox();
    Open();
    box_ = Control("Colr", 1);
    plat::SetControl32BitMinimum(box_, 0);
    plat::SetControl32BitMaximum(box_, 0xFFFFFF);
  }
  void TearDown() override {
    PreviewWindow::TearDown();
    tamrik::UnregisterColorBox();
  }
  plat::ControlRef box_ = nullptr;
};

// At takes h before v. The box covers 390..449 by 10..39, so (390, 10) and (449, 39) are its
// corner pixels, on the frame, and (391, 11) is the first pixel inside. That pins the frame to a
// width of one pixel there.
TEST_F(ColorBox, DrawsTheHighBytesFramedInBlack) {
  struct Case {
    int32_t value;
    Pixel inside;
  } cases[] = {
      {0xFF8000, {255, 255, 128, 0}},
      {0xFFFFFF, {255, 255, 255, 255}},
      {0x7F123456, {255, 0x12, 0x34, 0x56}},  // bits above 23 are no colour
  };
  for (const Case& c : cases) {
    // Raised above the fixture's 0xFFFFFF, so that 0x7F123456 is within range when it is set.
    plat::SetControl32BitMaximum(box_, 0x7FFFFFFF);
    plat::SetControl32BitValue(box_, c.value);
    plat::Draw1Control(box_);
    EXPECT_EQ(At(420, 25), c.inside) << std::hex << c.value;
    EXPECT_EQ(At(391, 11), c.inside);
    EXPECT_EQ(At(390, 10), kBlack);
    EXPECT_EQ(At(449, 39), kBlack);
    EXPECT_EQ(At(420, 39), kBlack);
  }
}

// Each click is queued ahead of the answer for the chooser it opens, and nothing runs until
// RunQueued. The second colour replaces the first, so the final value comes from it: 65535 is
// 0xFFFF, its high byte is 0xFF, and three of them pack to 0xFFFFFF.
TEST_F(ColorBox, AChosenColourIsStoredAsItsHighBytesAndTheClickGoesOn) {
  plat::ShowWindow(window_);
  plat::SetControl32BitValue(box_, 0x102030);
  automation::Click(FourCC("Colr"), 1);
  automation::AnswerColor(plat::RGBColor{0x1234, 0xABCD, 0x00FF});
  automation::Click(FourCC("Colr"), 1);
  automation::AnswerColor(plat::RGBColor{65535, 65535, 65535});
  RunQueued();
  EXPECT_EQ(plat::GetControl32BitValue(box_), 0xFFFFFF);
  EXPECT_EQ(At(420, 25), (Pixel{255, 255, 255, 255}));
  EXPECT_THAT(commands_, ElementsAre("Col1", "Col1"));
  EXPECT_THAT(automation::ColorPromptsSeen(), ElementsAre("Please choose color:", "Please choose color:"));
}

// The value has bits above the colour's 24. Had the cancel stored the colour again, they would be
// lost and 0x123456 would remain.
TEST_F(ColorBox, ACancelledChooserKeepsTheValueAndTheClickStillGoesOn) {
  plat::SetControl32BitMaximum(box_, 0x7FFFFFFF);
  plat::SetControl32BitValue(box_, 0x7F123456);
  automation::Click(FourCC("Colr"), 1);
  automation::AnswerColor(std::nullopt);
  RunQueued();
  EXPECT_EQ(plat::GetControl32BitValue(box_), 0x7F123456);
  EXPECT_THAT(commands_, ElementsAre("Col1"));
  plat::RGBColor offered{1, 1, 1};
  automation::AnswerColor(std::nullopt);
  EXPECT_FALSE(tamrik::UseColorPicker({}, "Please choose color:", {0x1200, 0x3400, 0x5600}, offered));
  EXPECT_EQ(offered, (plat::RGBColor{1, 1, 1})) << "a cancel leaves the output alone";
}

// No draw call follows DeactivateControl, so the deactivation itself must clear the box. The
// marker at (389, 10), one pixel left of it, shows that the clearing stays within the bounds.
TEST_F(ColorBox, AnInactiveOrDisabledBoxIsClearedWithoutAFrame) {
  plat::SetControl32BitValue(box_, 0xFF0000);
  FillPort(kMarker);
  plat::DeactivateControl(box_);
  EXPECT_EQ(At(420, 25), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(At(390, 10), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(At(389, 10), kMarker);
  plat::ControlRef disabled = Control("Colr", 2);  // disabled in the window description
  plat::Draw1Control(disabled);
  EXPECT_EQ(At(460, 10), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(At(490, 25), (Pixel{255, 255, 255, 255}));
}

TEST_F(ColorBox, HitTestsTheBoundsWithoutTheirRightAndBottomEdges) {
  struct Case {
    plat::Point at;  // v, h
    // The right edge is 390 + 60 = 450 and the bottom edge 10 + 30 = 40. Both are outside, so
    // (449, 39) is the last point that hits.
    plat::ControlPartCode part;
  } cases[] = {{{10, 390}, 1}, {{39, 449}, 1}, {{40, 450}, 0}, {{25, 450}, 0}, {{40, 420}, 0}};
  for (const Case& c : cases) {
    plat::EventRef event = plat::CreateEvent(plat::kEventClassControl, plat::kEventControlHitTest);
    plat::SetEventParameter(event, plat::kParamControl, box_);
    plat::SetEventParameter(event, plat::kParamMouseLocation, c.at);
    EXPECT_EQ(tamrik::ColorBoxControlHandler(nullptr, event, nullptr), plat::noErr);
    EXPECT_EQ(plat::GetEventParameter(event, plat::kParamControlPart), c.part) << c.at.h << "," << c.at.v;
    plat::ReleaseEvent(event);
  }
}

}  // namespace
}  // namespace vorlent::test
