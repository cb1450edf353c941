// The three controls together in a window, as its picture shows them: the preview with the
// rendered frame, the picture rectangle and its handles, a colour box, a disabled colour box
// and the picture box with its picture.
#include <gtest/gtest.h>

#include <QImage>

#include "plugin/dialog/clipCTRL.h"
#include "plugin/dialog/colorCTRL.h"
#include "plugin/dialog/pictCTRL.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "tests/dialog/PreviewWindow.h"
#include "tests/support/TestSupport.h"

namespace vorlent::test {
namespace {

// Adds the three control classes to the preview fixture, because Open() needs them registered
// before it builds the window. SetUp leaves the window closed, so a test can first fill source_,
// config_ and rendered_.
class ControlsWindow : public PreviewWindow {
 protected:
  void SetUp() override {
    PreviewWindow::SetUp();
    tamrik::RegisterClipCtrl();
    tamrik::RegisterColorBox();
    tamrik::RegisterPictureControl();
  }
  // The base class disposes of the window first, so no control is left alive when its class is
  // unregistered.
  void TearDown() override {
    PreviewWindow::TearDown();
    tamrik::UnregisterPictureControl();
    tamrik::UnregisterColorBox();
    tamrik::UnregisterClipCtrl();
  }
};

QRgb Rgb(Pixel p) { return qRgb(p[1], p[2], p[3]); }

TEST_F(ControlsWindow, ItsPictureShowsWhatEachControlDrew) {
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 720; ++x) source_.Set(x, y, Pixel{255, uint8_t(x / 3), uint8_t(y / 2), 160});
  // Four quadrants of different colours: red changes at column 100 and green at row 75.
  config_.theOriginalImage = MakeImage(200, 150, [](int x, int y) {
    return Pixel{255, uint8_t(x < 100 ? 230 : 30), uint8_t(y < 75 ? 200 : 60), 40};
  });
  config_.startRel = {0.3, 0.7, 0.2, 0.6};
  config_.sliders[tamrik::cRotationSlider] = 5;
  // The order matters: this prepares the bordered picture from theOriginalImage, and the effect
  // below then draws it into rendered_, which the preview shows.
  tamrik::RenderLineArt(&config_);
  tamrik::CallPixelEffect(source_.world, rendered_.world);
  Open();
  plat::ControlRef colour = Control("Colr", 1), picture = Control("Pict", 1);
  plat::SetControl32BitMaximum(colour, 0xFFFFFF);
  plat::SetControl32BitValue(colour, 0xFF8000);
  plat::SetControl32BitMinimum(picture, -2147483647);
  plat::SetControl32BitMaximum(picture, 2147483647);
  tamrik::SetPictureControlImage(picture, config_.theOriginalImage);
  plat::ShowWindow(window_);

  const TempDir dir;
  const auto png = dir.path() / "controls.png";
  ASSERT_TRUE(plat::RenderWindowToPNG(window_, png));
  const QImage shown(QString::fromStdString(png.string()));
  ASSERT_EQ(shown.size(), QSize(540, 260));
  // Compares the saved picture with the port at points in the preview, the colour box and the
  // picture box, whatever colours were drawn there.
  for (auto [x, y] : {std::pair{10, 10}, {100, 130}, {369, 249}, {420, 25}, {390, 60}, {460, 110}, {470, 100}})
    EXPECT_EQ(shown.pixel(x, y), Rgb(At(x, y))) << x << "," << y << ": the window shows the port";
  // The control value packs the colour as 0xRRGGBB, so 0xFF8000 comes out as 255, 128, 0.
  EXPECT_EQ(shown.pixel(420, 25), qRgb(255, 128, 0));
  EXPECT_EQ(shown.pixel(10, 10), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(390, 60), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace vorlent::test
