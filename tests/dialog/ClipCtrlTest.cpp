// The clip preview control: its events, hit test, drawing and the tracking of drags.
#include "plugin/dialog/clipCTRL.h"

#include <gtest/gtest.h>

#include "plugin/dialog/dlgUtils.h"
#include "plugin/engine/DataHandling.h"
#include "tests/dialog/PreviewWindow.h"

namespace vorlent::test {
namespace {

namespace automation = plat::automation;
using plat::FourCC;
using plat::optionKey;
using plat::Point;
using plat::shiftKey;

constexpr Pixel kSource{255, 10, 20, 30};
// The preview lies at (10, 10), 360 by 240; the picture rectangle at 100..280 by 70..190.
constexpr plat::Rect kBounds{10, 10, 250, 370};
constexpr tamrik::relRect kStart{0.25, 0.75, 0.25, 0.75};

class ClipCtrl : public PreviewWindow {
 protected:
  void SetUp() override {
    PreviewWindow::SetUp();
    tamrik::RegisterClipCtrl();
    source_.Fill(kSource);
    config_.startRel = kStart;
    Open();
  }
  void TearDown() override {
    PreviewWindow::TearDown();
    tamrik::UnregisterClipCtrl();
  }

  plat::OSStatus Send(uint32_t kind, Point where = {}) {
    plat::EventRef event = plat::CreateEvent(plat::kEventClassControl, kind);
    plat::SetEventParameter(event, plat::kParamControl, Control("Clip", 1));
    plat::SetEventParameter(event, plat::kParamMouseLocation, where);
    const plat::OSStatus result = tamrik::ClipCtrlControlHandler(nullptr, event, nullptr);
    part_ = plat::GetEventParameter(event, plat::kParamControlPart).value_or(-1);
    plat::ReleaseEvent(event);
    return result;
  }

  // The stored rectangle, in the preview's pixels; converting back may truncate by one.
  void ExpectStored(plat::Rect expected) const {
    const plat::Rect r = tamrik::Rel2Rect(config_.startRel, kBounds);
    EXPECT_NEAR(r.top, expected.top, 1);
    EXPECT_NEAR(r.left, expected.left, 1);
    EXPECT_NEAR(r.bottom, expected.bottom, 1);
    EXPECT_NEAR(r.right, expected.right, 1);
  }
  static automation::MouseStep Mouse(int16_t h, int16_t v, uint32_t modifiers = 0) { return {Point{v, h}, modifiers}; }

  plat::ControlPartCode part_ = -1;
};

TEST_F(ClipCtrl, HandlesItsSixKindsAndLeavesTheRest) {
  struct Case {
    uint32_t kind;
    plat::OSStatus result;
  } cases[] = {{plat::kEventControlHit, plat::noErr},
               {plat::kEventControlHitTest, plat::noErr},
               {plat::kEventControlDraw, plat::noErr},
               {plat::kEventControlActivate, plat::noErr},
               {plat::kEventControlTrack, plat::noErr},
               {plat::kEventControlOwningWindowChanged, plat::noErr},
               {plat::kEventControlDeactivate, plat::eventNotHandledErr},
               {2, plat::eventNotHandledErr}};
  for (const Case& c : cases) EXPECT_EQ(Send(c.kind), c.result) << "kind " << c.kind;
  plat::ToolboxObjectClassRef again = nullptr;
  const plat::EventTypeSpec draw{plat::kEventClassControl, plat::kEventControlDraw};
  EXPECT_EQ(plat::RegisterToolboxObjectClass(tamrik::cClipCtrlID, nullptr, 1, &draw, tamrik::ClipCtrlControlHandler,
                                             nullptr, &again),
            plat::errBadClassID)
      << "registered under its identifier";
}

TEST_F(ClipCtrl, HitTestsHandlesFirstAndOnlyInsideTheBounds) {
  struct Case {
    Point at;  // v, h
    plat::ControlPartCode part;
  } cases[] = {
      {{70, 100}, 1}, {{75, 105}, 1}, {{80, 110}, 5}, {{190, 280}, 4},
      {{64, 280}, 2}, {{200, 50}, 0}, {{15, 15}, 0},  {{250, 200}, 0},
  };
  for (const Case& c : cases) {
    Send(plat::kEventControlHitTest, c.at);
    EXPECT_EQ(part_, c.part) << c.at.h << "," << c.at.v;
  }
  // A handle square that reaches out of the preview counts only inside it.
  config_.startRel = {0.0, 0.5, 0.0, 0.5};  // top-left corner on the preview's corner (10, 10)
  Send(plat::kEventControlHitTest, Point{12, 12});
  EXPECT_EQ(part_, 1);
  Send(plat::kEventControlHitTest, Point{8, 8});
  EXPECT_EQ(part_, 0);
}

TEST_F(ClipCtrl, AnInactiveOrDisabledPreviewDrawsNothing) {
  plat::ControlRef clip = Control("Clip", 1);
  FillPort(kMarker);
  plat::DeactivateControl(clip);
  plat::Draw1Control(clip);
  EXPECT_EQ(At(100, 100), kMarker);
  EXPECT_EQ(At(10, 10), kMarker);
  plat::ActivateControl(clip);  // the activate event draws
  EXPECT_EQ(At(10, 10), (Pixel{255, 0, 0, 0}));
  FillPort(kMarker);
  plat::DisableControl(clip);
  plat::Draw1Control(clip);
  EXPECT_EQ(At(10, 10), kMarker);
  EXPECT_EQ(At(150, 70), kMarker);
}

// Each drag below ends with its release where the last move went: a release is no step.
TEST_F(ClipCtrl, MovesAddUpAndGoPastTheFramesEdges) {
  automation::Drag(FourCC("Clip"), 1, {Mouse(190, 130), Mouse(200, 140), Mouse(180, 150), Mouse(180, 150)});
  RunQueued();
  ExpectStored({90, 90, 210, 270});  // moved by (-10, +20)
  EXPECT_EQ(rendered_.Get(5, 5), kSource) << "each step renders the preview frame again";

  config_.startRel = kStart;
  automation::Drag(FourCC("Clip"), 1, {Mouse(190, 130), Mouse(365, 245), Mouse(365, 245)});
  RunQueued();
  ExpectStored({185, 275, 305, 455});
  EXPECT_GT(config_.startRel.right, 1.0);
  EXPECT_GT(config_.startRel.bottom, 1.0);
  automation::Drag(FourCC("Clip"), 1, {Mouse(300, 240), Mouse(11, 11), Mouse(11, 11)});
  RunQueued();
  ExpectStored({-44, -14, 76, 166});
  EXPECT_LT(config_.startRel.left, 0.0);
  EXPECT_LT(config_.startRel.top, 0.0);
}

TEST_F(ClipCtrl, StepsOutsideThePreviewAreIgnored) {
  // A move: the step back inside counts from the last step inside.
  automation::Drag(
      FourCC("Clip"), 1,
      {Mouse(190, 130), Mouse(200, 140), Mouse(500, 300), Mouse(-5, 100), Mouse(210, 150), Mouse(210, 150)});
  RunQueued();
  ExpectStored({90, 120, 210, 300});
  // A corner simply follows the mouse again.
  config_.startRel = kStart;
  automation::Drag(FourCC("Clip"), 1,
                   {Mouse(280, 190), Mouse(300, 200), Mouse(400, 400), Mouse(290, 210), Mouse(290, 210)});
  RunQueued();
  ExpectStored({70, 100, 210, 290});
}

TEST_F(ClipCtrl, TheKeysHeldAtThePressCountForTheWholeDrag) {
  // Shift at the press, let go at once: the rectangle keeps its proportions (180 by 120).
  automation::Drag(FourCC("Clip"), 1, {Mouse(280, 190, shiftKey), Mouse(310, 200), Mouse(340, 200), Mouse(340, 200)});
  RunQueued();
  ExpectStored({70, 100, 230, 340});
  // Option pressed during the drag does nothing.
  config_.startRel = kStart;
  automation::Drag(
      FourCC("Clip"), 1,
      {Mouse(280, 190), Mouse(290, 200, optionKey), Mouse(300, 210, optionKey), Mouse(300, 210, optionKey)});
  RunQueued();
  ExpectStored({70, 100, 210, 300});
}

TEST_F(ClipCtrl, AClickWithoutMovementStoresAndDrawsNothing) {
  config_.startRel = {0.2501, 0.7499, 0.2501, 0.7499};  // off the preview's pixel grid
  plat::ShowWindow(window_);
  FillPort(kMarker);
  const Pixel renderedBefore = rendered_.Get(5, 5);
  automation::Drag(FourCC("Clip"), 1, {Mouse(190, 130)});
  automation::Click(FourCC("Clip"), 1);
  automation::Drag(FourCC("Clip"), 1, {Mouse(30, 30), Mouse(60, 60)});  // outside the rectangle: no part, no drag
  RunQueued();
  EXPECT_EQ(config_.startRel, (tamrik::relRect{0.2501, 0.7499, 0.2501, 0.7499}));
  EXPECT_EQ(At(190, 130), kMarker);
  EXPECT_EQ(At(10, 10), kMarker);
  EXPECT_EQ(rendered_.Get(5, 5), renderedBefore);
}

}  // namespace
}  // namespace vorlent::test
