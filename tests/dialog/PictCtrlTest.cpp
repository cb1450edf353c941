// The picture box: the empty box, the fitted and centred picture, the pressed look, the
// inactive box, the hit test, and the picture carried by reference with a token value.
#include "plugin/dialog/pictCTRL.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/dialog/PreviewWindow.h"

namespace vorlent::test {
namespace {

namespace automation = plat::automation;
using plat::FourCC;
using ::testing::ElementsAre;

constexpr Pixel kPicture{255, 200, 40, 90};
// The box "Pict" 1 lies at (390, 60), 140 by 100.

class PictureBox : public PreviewWindow {
 protected:
  void SetUp() override {
    PreviewWindow::SetUp();
    tamrik::RegisterPictureControl();
    Open();
    box_ = Control("Pict", 1);
    plat::SetControl32BitMinimum(box_, -2147483647);
    plat::SetControl32BitMaximum(box_, 2147483647);
  }
  void TearDown() override {
    PreviewWindow::TearDown();
    tamrik::UnregisterPictureControl();
    plat::CGImageRelease(image_);
  }
  void Show(int width, int height) {
    image_ = SolidImage(width, height, kPicture);
    tamrik::SetPictureControlImage(box_, image_);
  }
  plat::ControlRef box_ = nullptr;
  plat::CGImageRef image_ = nullptr;
};

TEST_F(PictureBox, WithoutAPictureItIsWhiteInABlackFrame) {
  FillPort(kMarker);
  tamrik::SetPictureControlImage(box_, nullptr);
  plat::Draw1Control(box_);
  EXPECT_EQ(plat::GetControl32BitValue(box_), 0);
  EXPECT_EQ(At(390, 60), kBlack);
  EXPECT_EQ(At(529, 159), kBlack);
  EXPECT_EQ(At(460, 110), kWhite);
  EXPECT_EQ(At(391, 61), kWhite);
  EXPECT_EQ(At(389, 60), kMarker);
}

TEST_F(PictureBox, APictureFillsItsProportionalFrameCentredOnWhite) {
  FillPort(kMarker);
  Show(200, 100);  // twice as wide as high: 140 by 70, rows 75 to 144
  EXPECT_NE(plat::GetControl32BitValue(box_), 0);
  EXPECT_EQ(At(460, 74), kWhite);
  EXPECT_EQ(At(460, 75), kPicture);
  EXPECT_EQ(At(460, 144), kPicture);
  EXPECT_EQ(At(460, 145), kWhite);
  EXPECT_EQ(At(391, 110), kPicture);
  EXPECT_EQ(At(390, 110), kBlack) << "the frame is drawn over the picture";
}

TEST_F(PictureBox, AFrameTallerThanTheBoxStaysInsideIt) {
  FillPort(kMarker);
  Show(640, 480);  // 140 by 105 in a box 100 high: rows 58 to 162
  EXPECT_EQ(At(460, 61), kPicture);
  EXPECT_EQ(At(460, 158), kPicture);
  EXPECT_EQ(At(460, 60), kBlack);
  EXPECT_EQ(At(460, 59), kMarker) << "nothing drawn above the box";
  EXPECT_EQ(At(460, 161), kMarker) << "nor below it";
}

TEST_F(PictureBox, PressedTheWholeBoxIsInverted) {
  Show(200, 100);
  plat::HiliteControl(box_, 1);
  EXPECT_EQ(At(390, 60), kWhite);
  EXPECT_EQ(At(460, 70), kBlack);
  EXPECT_EQ(At(460, 110), (Pixel{255, 55, 215, 165}));
  plat::HiliteControl(box_, 0);
  EXPECT_EQ(At(390, 60), kBlack);
}

TEST_F(PictureBox, AnInactiveOrDisabledBoxDrawsNothingAtAll) {
  Show(200, 100);
  FillPort(kMarker);
  plat::DeactivateControl(box_);
  EXPECT_EQ(At(390, 60), kMarker);
  EXPECT_EQ(At(460, 110), kMarker);
  plat::ActivateControl(box_);
  FillPort(kMarker);
  plat::DisableControl(box_);
  EXPECT_EQ(At(460, 110), kMarker);
}

TEST_F(PictureBox, AClickPassesOnAsTheBoxsCommandAndOnlyInsideTheBoundsHits) {
  automation::Click(FourCC("Pict"), 1);
  RunQueued();
  EXPECT_THAT(commands_, ElementsAre("Pict"));
  for (auto [at, part] : {std::pair{plat::Point{60, 390}, 1}, std::pair{plat::Point{159, 529}, 1},
                          std::pair{plat::Point{160, 530}, 0}, std::pair{plat::Point{100, 530}, 0}}) {
    plat::EventRef event = plat::CreateEvent(plat::kEventClassControl, plat::kEventControlHitTest);
    plat::SetEventParameter(event, plat::kParamControl, box_);
    plat::SetEventParameter(event, plat::kParamMouseLocation, at);
    EXPECT_EQ(tamrik::PictureControlHandler(nullptr, event, nullptr), plat::noErr);
    EXPECT_EQ(plat::GetEventParameter(event, plat::kParamControlPart), part) << at.h << "," << at.v;
    plat::ReleaseEvent(event);
  }
}

// Setting 0 and then the picture always redraws; the reference is the picture itself, whatever
// its address, and the box leaves its ownership alone.
TEST_F(PictureBox, ThePictureTravelsByReferenceWithATokenValue) {
  Show(200, 100);
  EXPECT_EQ(plat::GetControlReference(box_), image_);
  EXPECT_EQ(tamrik::PictureToken(nullptr), 0);
  EXPECT_NE(tamrik::PictureToken(reinterpret_cast<plat::CGImageRef>(uintptr_t(0x7FFF000000000000))), 0);
  plat::SetControl32BitValue(box_, 0);
  EXPECT_EQ(At(460, 110), kWhite) << "value 0 draws the empty box";
  tamrik::SetPictureControlImage(box_, image_);
  EXPECT_EQ(At(460, 110), kPicture);
  FillPort(kMarker);
  tamrik::SetPictureControlImage(box_, image_);  // the same picture again still draws
  EXPECT_EQ(At(460, 110), kPicture);
}

}  // namespace
}  // namespace vorlent::test
