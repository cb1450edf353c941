// The settings dialog on the real windows of the built bundle, headless, driven through the
// custom button and the toolbox's queue of user actions, as a user drives it.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/hosting/HostProcs.h"
#include "platform/toolbox/Automation.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/configdlghandler.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/host/iMovieGlue.h"
#include "plugin/persistence/prefsloader.h"
#include "tests/render/LinkedEffect.h"
#include "tests/support/SyntheticSource.h"
#include "tests/support/TestSupport.h"

namespace vorlent::test {
namespace {

namespace automation = plat::automation;
using plat::FourCC;

constexpr const char* kSamplePicture = VORLENT_SOURCE_DIR "/resources/sample-picture.png";

// What reached the host and the application's own command handler.
struct Seen {
  std::vector<std::pair<int16_t, int16_t>> frameSizes;  // width, height
  std::vector<int32_t> frames;
  std::vector<uint32_t> unhandled;  // commands that no window handled
  std::vector<std::string> probes;  // what a "Prob" command found in the open window
  int releases = 0;
};
// Global because the host procedures and the event handler are plain functions without captures,
// which cannot reach the fixture. SetUp empties it for each test.
Seen gSeen;
bool gDeliverNoFrame = false;

// Looks in the window the dialog has open at the moment of the call, which may differ after a
// media change. "(missing)" keeps an absent control apart from one with an empty text.
std::string ControlText(uint32_t sig, int16_t id) {
  plat::ControlRef control = tamrik::SimpleGetControlByID(tamrik::gConfigWorkSpace.theWindow, sig, id);
  return control ? plat::GetControlText(control).str() : "(missing)";
}

// Commands that the windows left alone. "Prob" notes the dialog's texts at that moment.
plat::OSStatus AppCommands(plat::EventHandlerCallRef, plat::EventRef event, void*) {
  plat::HICommand command;
  plat::GetEventParameter(event, plat::kEventParamDirectObject, plat::typeHICommand, nullptr, sizeof command, nullptr,
                          &command);
  if (command.commandID == FourCC("Prob")) {
    // Joins the two slider legends and the clip position, for example "10% 75% 0/9".
    gSeen.probes.push_back(ControlText(FourCC("Lgnd"), 1) + " " + ControlText(FourCC("Lgnd"), 2) + " " +
                           ControlText(FourCC("ClpM"), 1));
  } else {
    gSeen.unhandled.push_back(command.commandID);
  }
  // Claims each command, recorded or probed, so none goes on from here as unhandled.
  return plat::noErr;
}

// The dialog is modal, so a test first queues its user actions and then calls PressButton, which
// returns only when those actions have closed the dialog. The results are read afterwards from
// Config(), gSeen and the toolbox's records. A queue that does not end in a closing action would
// leave the dialog running.
class ConfigDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = {};
    gDeliverNoFrame = false;
    effect_ = LinkedEffect();
    procs_ = MakeHostProcs();
    // The two hooks note the call and then pass it to the real HostSession, which arrives as the
    // instance pointer. They are set before the first call to the effect.
    procs_.GetFrame = [](void* instance, int32_t frame, plat::GWorldPtr* out, int16_t w, int16_t h, plat::HYQuality q,
                         int16_t* volume, plat::HYFrameCookie* cookie) {
      gSeen.frameSizes.emplace_back(w, h);
      gSeen.frames.push_back(frame);
      // Refuses after recording, so a frame that was asked for but not delivered still appears in
      // gSeen.
      if (gDeliverNoFrame) return plat::HYPluginResult(plat::kPluginCantGetNeededFrame);
      return static_cast<HostSession*>(instance)->GetFrame(frame, out, w, h, q, volume, cookie);
    };
    procs_.ReleaseFrame = [](void* instance, plat::HYFrameCookie cookie) {
      ++gSeen.releases;
      return static_cast<HostSession*>(instance)->ReleaseFrame(cookie);
    };
    params_ = MakeParams(&procs_, &session_);
    ASSERT_EQ(effect_(plat::kPlugGetInfo, params_), plat::kPluginOK);  // initialises the effect
    const plat::EventTypeSpec commands{plat::kEventClassCommand, plat::kEventCommandProcess};
    plat::InstallApplicationEventHandler(AppCommands, 1, &commands, nullptr, &appHandler_);
  }
  void TearDown() override {
    // The queue is cleared as well, so that actions left over by a failed test do not drive the
    // next test's dialog.
    plat::RemoveEventHandler(appHandler_);
    automation::Clear();
  }

  // Tests write here before PressButton to set what the dialog starts from, and read here for what
  // it left.
  tamrik::pluginDataRec& Config() { return *tamrik::gPluginData; }

  // The effect's custom button with the clip's frames from `first` on; returns when the dialog closed.
  void PressButton(int32_t first = 0, int32_t frameCount = 10) {
    // Stands in for the clip on which the effect was last called. Only the frame records are
    // cleared below: probes, unhandled commands and releases add up over several presses, unless
    // the test clears them.
    tamrik::gMostRecentStartFrame = first;
    tamrik::gMostRecentFrameCount = frameCount;
    gSeen.frames.clear();
    gSeen.frameSizes.clear();
    ASSERT_EQ(effect_(plat::kPlugCustomButtonClick, params_), plat::kPluginOK);
    EXPECT_FALSE(automation::Pending()) << "the dialog closed before every action was taken";
  }

  static void Probe() { automation::SendCommand(FourCC("Prob")); }

  TempPrefs prefs_;
  // Declared before session_, which is constructed from it; members are built in the order of
  // their declaration.
  SyntheticSource source_{720, 480, 300};
  HostSession session_{source_};
  plat::HYProcs procs_{};
  plat::HYPluginParams params_{};
  EffectCall effect_;
  plat::EventHandlerRef appHandler_ = nullptr;
};

// Every command of the window, pressed as its button where it has one, on each of the three
// windows: which are handled, which end the loop and how.
TEST_F(ConfigDialog, CommandsAreHandledAsTheTableSays) {
  // Runs 16 codes on 3 windows, so 48 dialogs, each opened for one command and closed with OK. The
  // last four codes are near misses: a number past the handled colours, "OK  " in capitals, "ok"
  // padded with zero bytes instead of spaces, and "not " without its exclamation mark. "Rset" is
  // expected to reach the application as well, although the dialog acts on it.
  struct Case {
    const char* name;
    uint32_t code;
    bool button;   // pressed as a push button, else sent as a command
    bool handled;  // else it reaches the application's handler
  };
  const Case cases[] = {
      {"Info", FourCC("Info"), true, true},   {"Col1", FourCC("Col1"), false, true},
      {"Col6", FourCC("Col6"), false, true},  {"Adva", FourCC("Adva"), true, true},
      {"Revi", FourCC("Revi"), true, true},   {"Rset", FourCC("Rset"), true, false},
      {"Medi", FourCC("Medi"), false, true},  {"Sall", FourCC("Sall"), true, true},
      {"Help", FourCC("Help"), true, true},   {"Prop", FourCC("Prop"), false, true},
      {"Pict", FourCC("Pict"), false, true},  {"Blnd", FourCC("Blnd"), false, true},
      {"Col7", FourCC("Col7"), false, false}, {"OK  ", FourCC("OK  "), false, false},
      {"ok", 0x6F6B0000, false, false},       {"not", FourCC("not "), false, false},
  };
  for (int16_t media : {tamrik::cMediaNTSC, tamrik::cMediaPAL, tamrik::cMediaHD}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in media " + std::to_string(media));
      Config().mediaType = media;
      gSeen.unhandled.clear();
      if (c.button)
        automation::PressButton(c.code);
      else
        automation::SendCommand(c.code);
      // Info opens a window with an OK button of its own. Without this extra press, the final OK
      // would close that window and the dialog would stay open.
      if (c.code == FourCC("Info")) automation::PressButton(FourCC("ok  "));  // closes the about window
      // Pict opens the file chooser, and std::nullopt answers it with a cancel.
      if (c.code == FourCC("Pict")) automation::AnswerFile(std::nullopt);
      automation::PressButton(FourCC("ok  "));
      PressButton();
      // An lgItemHit of 1 means OK and 2 means cancel. The 1 shows that the tested command did not
      // end the dialog itself in some other way.
      EXPECT_EQ(tamrik::lgItemHit, 1);
      EXPECT_EQ(gSeen.unhandled, c.handled ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.code});
    }
  }
}

TEST_F(ConfigDialog, OkAndCancelEndTheDialog) {
  automation::PressButton(FourCC("not!"));
  PressButton();
  EXPECT_EQ(tamrik::lgItemHit, 2);
  // Escape and the close box cancel too.
  automation::SendCommand(plat::kHICommandCancel);
  PressButton();
  EXPECT_EQ(tamrik::lgItemHit, 2);
}

// The old picture is 16 pixels wide and the sample is wider, so a width tells which one is in the
// record. The pointer comparison alone would also pass for an image already released, so the width
// is read through the pointer too. Choosing a new picture must therefore keep the old one alive
// until the dialog is settled.
TEST_F(ConfigDialog, CancelAfterANewPictureRestoresTheRecordWithLiveImages) {
  plat::CGImageRef before = SolidPicture(0xFF0000FFu, 16, 12);
  Config().theOriginalImage = before;
  Config().sliders[2] = 30;
  automation::Click(FourCC("Pict"), 1);
  automation::AnswerFile(std::filesystem::path(kSamplePicture));
  automation::MoveSlider(FourCC("Sldr"), 2, {80});
  automation::PressButton(FourCC("not!"));
  PressButton();
  ASSERT_EQ(Config().theOriginalImage, before);
  EXPECT_EQ(plat::CGImageGetWidth(Config().theOriginalImage), 16u);  // still a live image
  ASSERT_NE(Config().theRendered, nullptr);
  EXPECT_EQ(plat::CGImageGetWidth(Config().theRendered), 16u);  // the bordered picture of that image
  EXPECT_EQ(Config().sliders[2], 30);
}

TEST_F(ConfigDialog, OkSavesTheNewPicturesSettings) {
  automation::Click(FourCC("Pict"), 1);
  automation::AnswerFile(std::filesystem::path(kSamplePicture));
  // The slider is dragged through three values, and only the last, 75, must remain in the record.
  automation::MoveSlider(FourCC("Sldr"), 2, {20, 40, 75});
  automation::ChoosePopupItem(FourCC("Blnd"), 1, 2);
  automation::PressButton(FourCC("ok  "));
  PressButton();
  ASSERT_NE(Config().theOriginalImage, nullptr);
  EXPECT_GT(plat::CGImageGetWidth(Config().theOriginalImage), 16u);
  EXPECT_EQ(Config().sliders[2], 75);
  EXPECT_EQ(Config().blendMode, 2);
  EXPECT_EQ(automation::FileTitlesSeen().back(), "Please choose an image");
  // What is saved is what a fresh start reads back.
  tamrik::pluginDataRec reread{};
  // Puts defaults into the new record first. Slider 2 then has its default of 50, so the 75 below
  // can only come from the saved settings.
  tamrik::ResetConfig(&reread, true);
  ASSERT_TRUE(tamrik::ReadConfig(&reread));
  EXPECT_EQ(reread.sliders[2], 75);
  EXPECT_EQ(reread.blendMode, 2);
}

TEST_F(ConfigDialog, AnUnreadablePictureLeavesNone) {
  Config().theOriginalImage = SolidPicture(0xFF00FF00u);
  automation::Click(FourCC("Pict"), 1);
  // A file that exists but holds no image. The picture chosen earlier is dropped, not kept, and
  // its rendered copy goes with it.
  automation::AnswerFile(std::filesystem::path(VORLENT_SOURCE_DIR "/README.md"));
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(Config().theOriginalImage, nullptr);
  EXPECT_EQ(Config().theRendered, nullptr);
}

// The edit to 75 is made in the first window, and the probe reads it in the second as "10% 75%
// 0/9". The cancel is then pressed in the second window, yet it must undo what was done in both:
// media back to NTSC and slider 2 back to 50. The record to restore is thus the one from before
// the first window, not from the latest opening.
TEST_F(ConfigDialog, AMediaChangeOpensTheOtherWindowKeepingEditsAndCancelStillRestores) {
  const TempDir pictures;
  automation::MoveSlider(FourCC("Sldr"), 2, {75});
  automation::ChoosePopupItem(FourCC("Medi"), 1, 1);  // the item already chosen: the window stays
  automation::WriteWindowPNG(pictures.path() / "ntsc.png");
  automation::ChoosePopupItem(FourCC("Medi"), 1, 3);
  automation::WriteWindowPNG(pictures.path() / "hd.png");
  Probe();
  automation::PressButton(FourCC("not!"));
  PressButton();
  EXPECT_EQ(tamrik::lgItemHit, 2);
  EXPECT_EQ(Config().mediaType, tamrik::cMediaNTSC);
  EXPECT_EQ(Config().sliders[2], 50);
  // The HD window is the wider one, and it showed the edit made in the NTSC window.
  const QImage ntsc(QString::fromStdString((pictures.path() / "ntsc.png").string()));
  const QImage hd(QString::fromStdString((pictures.path() / "hd.png").string()));
  ASSERT_FALSE(ntsc.isNull());
  ASSERT_FALSE(hd.isNull());
  EXPECT_GT(hd.width(), ntsc.width());
  ASSERT_EQ(gSeen.probes.size(), 1u);
  EXPECT_EQ(gSeen.probes[0], "10% 75% 0/9");
}

// The position is not part of the edited settings but of the workspace, and it has to survive the
// change of windows. With 10 frames the last position is 9, so the new window shows "4/9".
TEST_F(ConfigDialog, AMediaChangeKeepsTheClipPositionAndOkKeepsTheNewMedia) {
  automation::MoveSlider(FourCC("ClpS"), 1, {4});
  automation::ChoosePopupItem(FourCC("Medi"), 1, 2);
  Probe();
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(Config().mediaType, tamrik::cMediaPAL);
  EXPECT_EQ(tamrik::gConfigWorkSpace.currFrameIndex, 4);
  ASSERT_EQ(gSeen.probes.size(), 1u);
  EXPECT_EQ(gSeen.probes[0], "10% 50% 4/9");
}

// Reset writes the defaults 10 and 50 into the record and the sliders' texts, but the blend pop-up
// goes on showing item 3. Sending "Blnd" makes the dialog read the pop-up again, which is why the
// record ends with 3.
TEST_F(ConfigDialog, ResetSetsTheDefaultsKeepsThePictureAndLeavesThePopUps) {
  plat::CGImageRef picture = SolidPicture(0xFF0000FFu);
  Config().theOriginalImage = picture;
  automation::MoveSlider(FourCC("Sldr"), 1, {40});
  automation::MoveSlider(FourCC("Sldr"), 2, {90});
  automation::ChoosePopupItem(FourCC("Blnd"), 1, 3);
  automation::PressButton(FourCC("Rset"));
  Probe();
  // The pop-up still shows its item, so reading it again takes that item back.
  automation::SendCommand(FourCC("Blnd"));
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(Config().theOriginalImage, picture);
  EXPECT_EQ(Config().sliders[1], 10);
  EXPECT_EQ(Config().sliders[2], 50);
  EXPECT_EQ(Config().blendMode, 3);
  ASSERT_EQ(gSeen.probes.size(), 1u);
  // Compares only the two legends, the first 7 characters, and leaves out the clip position.
  EXPECT_EQ(gSeen.probes[0].substr(0, 7), "10% 50%");
}

// The picture is 40 by 10 and proportions are to be kept, so a fit would not fill the frame.
// "Sall" must override that and give exactly 0 to 1 on both axes.
TEST_F(ConfigDialog, WholeFrameGivesTheWholeFrameWhateverThePicture) {
  Config().theOriginalImage = SolidPicture(0xFF0000FFu, 40, 10);
  Config().keepProps = true;
  Config().startRel = tamrik::relRect{0.2, 0.4, 0.3, 0.5};
  automation::PressButton(FourCC("Sall"));
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(Config().startRel, (tamrik::relRect{0, 1, 0, 1}));
  // The checkbox's command fits it to the picture again: four times as wide as high on screen.
  automation::PressButton(FourCC("Sall"));
  automation::SendCommand(FourCC("Prop"));
  automation::PressButton(FourCC("ok  "));
  PressButton();
  const tamrik::relRect r = Config().startRel;
  // The stored sides are fractions of the frame, so they are scaled by 720 and 480 before they are
  // compared. A full width of 1.0, for example, needs a height of 0.375: 720 / (0.375 * 480) = 4.
  EXPECT_NEAR((r.right - r.left) * 720 / ((r.bottom - r.top) * 480), 4.0, 0.1);
}

// A clip of 10 frames has positions 0 to 9. The step back at 0 and the tenth step forward at 9
// change nothing and fetch nothing, so ten presses give nine fetches.
TEST_F(ConfigDialog, StepCommandsStopAtTheEnds) {
  // From position 0: back does nothing; nine steps reach the end, where forward does nothing.
  automation::PressButton(FourCC("Revi"));
  Probe();
  for (int i = 0; i < 10; ++i) automation::PressButton(FourCC("Adva"));
  Probe();
  automation::PressButton(FourCC("ok  "));
  // The clip starts at frame 200, so position 9 is frame 209.
  PressButton(200, 10);
  EXPECT_EQ(gSeen.probes, (std::vector<std::string>{"10% 50% 0/9", "10% 50% 9/9"}));
  // The first frame, then one fetch per step made: frames 201 to 209.
  std::vector<int32_t> expected{200};
  for (int32_t f = 201; f <= 209; ++f) expected.push_back(f);
  EXPECT_EQ(gSeen.frames, expected);
  EXPECT_EQ(tamrik::gConfigWorkSpace.currFrameIndex, 0);  // the steps leave the slider's position alone
}

// A count of 0 is treated like a count of 1: the last position is 0, not -1, and both texts read
// "0/0". The single fetch is the one made on opening, so neither step command asks for a frame.
TEST_F(ConfigDialog, AOneFrameClipHasOnePosition) {
  for (int32_t count : {0, 1}) {
    SCOPED_TRACE(count);
    Probe();
    automation::PressButton(FourCC("Adva"));
    automation::PressButton(FourCC("Revi"));
    Probe();
    automation::PressButton(FourCC("ok  "));
    // PressButton does not clear the probes, so without this the second round would also hold
    // those of the first.
    gSeen.probes.clear();
    PressButton(0, count);
    EXPECT_EQ(gSeen.probes, (std::vector<std::string>{"10% 50% 0/0", "10% 50% 0/0"}));
    EXPECT_EQ(gSeen.frames.size(), 1u);
  }
}

// Slider position 5 in a clip that starts at frame 200 means frame 205. The text shows the
// position in the clip, "5/49", not the frame number.
TEST_F(ConfigDialog, TheClipSliderFetchesFromTheFirstFrame) {
  automation::MoveSlider(FourCC("ClpS"), 1, {5});
  Probe();
  automation::PressButton(FourCC("ok  "));
  PressButton(200, 50);
  EXPECT_EQ(gSeen.frames, (std::vector<int32_t>{200, 205}));
  EXPECT_EQ(tamrik::gConfigWorkSpace.currFrameIndex, 5);
  EXPECT_EQ(gSeen.probes, std::vector<std::string>{"10% 50% 5/49"});
}

// A probe after each of the first two moves shows that the legend follows at once, without waiting
// for OK. The probe does not read a legend for slider 3, so that one is checked only in the
// record.
TEST_F(ConfigDialog, ValueSlidersStoreAndShowTheirValue) {
  Config().theOriginalImage = SolidPicture(0xFF0000FFu);
  automation::MoveSlider(FourCC("Sldr"), 1, {30});
  Probe();
  automation::MoveSlider(FourCC("Sldr"), 2, {75});
  Probe();
  automation::MoveSlider(FourCC("Sldr"), 3, {25});
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(gSeen.probes, (std::vector<std::string>{"30% 50% 0/9", "30% 75% 0/9"}));
  EXPECT_EQ(Config().sliders[1], 30);
  EXPECT_EQ(Config().sliders[2], 75);
  EXPECT_EQ(Config().sliders[3], 25);
}

TEST_F(ConfigDialog, TheFrameIsFetchedAtTheMediaFormatsSize) {
  struct Case {
    int16_t media;
    std::pair<int16_t, int16_t> size;
  };
  for (const Case& c :
       {Case{3, {960, 540}}, Case{2, {720, 576}}, Case{1, {720, 480}}, Case{0, {720, 480}}, Case{7, {720, 480}}}) {
    SCOPED_TRACE(c.media);
    Config().mediaType = c.media;
    automation::PressButton(FourCC("ok  "));
    PressButton(3, 50);
    ASSERT_FALSE(gSeen.frameSizes.empty());
    EXPECT_EQ(gSeen.frameSizes[0], c.size);
    EXPECT_EQ(gSeen.frames[0], 3);
    EXPECT_EQ(tamrik::gConfigWorkSpace.maxFrameIndex, 49);
    EXPECT_EQ(tamrik::gConfigWorkSpace.activeRel, 1);
  }
  // After five dialogs, each frame the session lent must have been given back.
  EXPECT_EQ(session_.lentFrames(), 0);
}

// The host refuses the fetch, but the dialog must still open, take commands and close with OK. The
// release count makes sure that no release is sent for a frame that was never delivered.
TEST_F(ConfigDialog, WithoutAFrameFromTheHostTheDialogRunsOnBlack) {
  gDeliverNoFrame = true;
  Probe();
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(tamrik::lgItemHit, 1);
  EXPECT_EQ(gSeen.probes.size(), 1u);
  EXPECT_EQ(gSeen.releases, 0);  // nothing was lent
}

// The about window runs inside the dialog, so its actions are queued between "Info" and the button
// that closes it. Its second round ends with "not!", yet the dialog stays open, keeps slider 2 at
// 33 and later ends with 1: a cancel there must not cancel the dialog.
TEST_F(ConfigDialog, TheAboutWindowClosesWithEitherButtonAndPassesOtherCommandsOn) {
  const TempDir pictures;
  Config().sliders[2] = 33;
  for (uint32_t close : {FourCC("ok  "), FourCC("not!")}) {
    automation::PressButton(FourCC("Info"));
    automation::SendCommand(FourCC("Xyz!"));  // in the about window
    automation::WriteWindowPNG(pictures.path() / "about.png");
    automation::PressButton(close);
  }
  automation::PressButton(FourCC("ok  "));
  PressButton();
  EXPECT_EQ(gSeen.unhandled, (std::vector<uint32_t>{FourCC("Xyz!"), FourCC("Xyz!")}));
  EXPECT_EQ(tamrik::lgItemHit, 1);
  EXPECT_EQ(Config().sliders[2], 33);
  // The second round writes over the first one's picture. A width under 400 shows that the about
  // window was captured and not the dialog behind it.
  EXPECT_LT(QImage(QString::fromStdString((pictures.path() / "about.png").string())).width(), 400);  // the small window
}

TEST_F(ConfigDialog, HelpOpensTheManual) {
  automation::PressButton(FourCC("Help"));
  automation::PressButton(FourCC("ok  "));
  PressButton();
  ASSERT_EQ(automation::DocumentsOpened().size(), 1u);
  EXPECT_EQ(automation::DocumentsOpened()[0].filename(), "manual.pdf");
  EXPECT_TRUE(std::filesystem::exists(automation::DocumentsOpened()[0]));
  EXPECT_TRUE(automation::AlertsSeen().empty());
}

// The effect's bundle in this process is a copy of the built one without its manual.
class ConfigDialogWithoutManual : public ConfigDialog {
 protected:
  // Works on a copy, since deleting the manual from the built bundle would break the test that
  // opens it. The copy is registered before the base SetUp initialises the effect.
  void SetUp() override {
    std::filesystem::copy(VORLENT_BUNDLE_DIR, copy_.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(copy_.path() / "Resources" / "manual.pdf");
    plat::RegisterBundle(*plat::Bundle::Open(copy_.path()));
    ConfigDialog::SetUp();
  }
  TempDir copy_;
};

TEST_F(ConfigDialogWithoutManual, HelpSaysSoAndTheDialogGoesOn) {
  automation::PressButton(FourCC("Help"));
  // Queued after the help press, so the value 70 proves that the dialog still takes input once the
  // alert has been shown.
  automation::MoveSlider(FourCC("Sldr"), 2, {70});
  automation::PressButton(FourCC("ok  "));
  PressButton();
  ASSERT_EQ(automation::AlertsSeen().size(), 1u);
  EXPECT_EQ(automation::AlertsSeen()[0].headline, "Internal Notification:");
  EXPECT_EQ(automation::AlertsSeen()[0].text, "Cannot locate manual in bundle");
  EXPECT_TRUE(automation::DocumentsOpened().empty());
  EXPECT_EQ(Config().sliders[2], 70);
}

}  // namespace
}  // namespace vorlent::test
