/*
 * Runs the settings window modally and writes edits straight into the live configuration record,
 * so the preview can show them at once. DoConfig keeps a backup, then opens, fills, runs and
 * disposes of a window, again and again until OK or Cancel ended the loop. TheDialogHandler runs
 * inside that loop and reports how it ended through lgItemHit. The preview control and colour
 * boxes kept in gConfigWorkSpace belong to the window now open, so SetupDialog has to renew them
 * on each pass.
 */
#include "plugin/dialog/configdlghandler.h"

#include <array>
#include <optional>

#include "platform/bundle/Bundle.h"
#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/aboutWindow.h"
#include "plugin/dialog/configControls.h"
#include "plugin/dialog/dlgUtils.h"
#include "plugin/dialog/pictCTRL.h"
#include "plugin/dialog/sliderHandlers.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/persistence/prefsloader.h"
#include "plugin/util/EasyFile.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

int16_t lgItemHit = -1;

namespace {

WindowPtr lgTheWindow = nullptr;

// Counted from 0, while the record's colours and the control numbers count from 1: colour box n
// looks at entry n - 1.
constexpr std::array<int, cSlotCount> cUsesColor{cUsesColor1, cUsesColor2, cUsesColor3,
                                                 cUsesColor4, cUsesColor5, cUsesColor6};

// A media type other than PAL and HD, even an unknown one, gets the NTSC window.
const char* WindowNameFor(int16_t theMediaType) {
  switch (theMediaType) {
    case cMediaPAL:
      return "configPAL";
    case cMediaHD:
      return "configHD";
    default:
      return "configNTSC";
  }
}

// Moves the clip position by one frame and stops at both ends without rendering. With
// maxFrameIndex 99 and the slider at 98, a step forward gives 99 and the next one returns early;
// at 0 a step back does the same.
void StepClip(bool forward) {
  int32_t theVal = GetControl32BitValue(gConfigWorkSpace.clipSlider);
  if (forward && gConfigWorkSpace.maxFrameIndex > theVal) {
    ++theVal;
  } else if (!forward && theVal > 0) {
    --theVal;
  } else {
    return;
  }
  SetControl32BitValue(gConfigWorkSpace.clipSlider, theVal);
  AccessRenderAndBlit(theVal);
  SimpleSetControlText(lgTheWindow, cClipTextSig, 1, ClipPositionText(theVal));
}

void OpenManual() {
  const plat::Bundle* bundle = plat::BundleWithIdentifier(cMyBundleID);
  if (!bundle) {
    Notify(Str255("Cannot locate the bundle ") + cMyBundleID);
    return;
  }
  const std::optional<std::filesystem::path> manual = bundle->NamedResource("manual", "pdf");
  if (!manual) {
    Notify("Cannot locate manual in bundle");
    return;
  }
  const OSStatus status = plat::OpenDocumentWithDefaultApplication(*manual);
  // What failed, in words the user can act on, and where the manual is to open it otherwise.
  if (status == plat::kOpenDocumentFailedErr)
    Notify(Str255("No program here opens PDF files, so the manual did not open. It is ") + manual->string());
  else if (status != noErr)
    Notify(Str255("The manual did not open (error ") + Num2Text(status).view() + "). It is " + manual->string());
}

void ChoosePicture() {
  FSSpec theFile;
  // Nothing has been released at this point, so when no file is chosen the current picture stays
  // in use.
  if (!EasyNavGetFile("Please choose an image", FourCC("****"), FourCC("****"), false, theFile)) return;
  pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  // This must come before the assignment below, which overwrites the record's reference to the old
  // picture.
  ReleaseConfigImages(theConfig);
  // Read to fit the largest frame of the run, where the host has said it: a large picture is
  // then reduced once here rather than bordered and drawn at full size.
  theConfig->theOriginalImage = GetCGImageFromFSSUsingCG(theFile, plat::LargestFrame());
  SetPictureControlImage(SimpleGetControlByID(lgTheWindow, cPictSig, 1), theConfig->theOriginalImage);
  // The fit reads the picture's dimensions from the record, so it has to follow the assignment.
  // The bordered picture is made next, and the preview last, so that it shows both results.
  CalcAndKeepImageProps();
  RenderLineArt(theConfig);
  ReRenderAndBlit();
}

}  // namespace

void DoConfig(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig on DoConfig");
  // The backup holds images of its own, so that Cancel brings back images that are still there
  // while the live record releases and replaces its own.
  pluginDataRec theBackup = *theConfig;
  RetainConfigImages(&theBackup);
  // Each pass builds a new window because the media type decides which one is opened. Changing
  // from PAL to HD stores the new type, sets lgItemHit to 0 and ends the loop; the next pass opens
  // "configHD". Earlier edits survive, since they live in the record and SetupDialog fills the new
  // window from it.
  do {
    lgTheWindow = OpenNibWindowFromCFBundle(cMyBundleID, "tamrik", WindowNameFor(theConfig->mediaType));
    const EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
    InstallWindowEventHandler(lgTheWindow, TheDialogHandler, 1, &commands, lgTheWindow, nullptr);
    SetupDialog(lgTheWindow, theConfig);
    // A loop that ends without a closing command leaves -1 here, and the window is opened again.
    lgItemHit = -1;
    ShowWindow(lgTheWindow);
    SetPortWindowPort(lgTheWindow);
    BringToFront(lgTheWindow);
    RunAppModalLoopForWindow(lgTheWindow);
    DisposeWindow(lgTheWindow);
    lgTheWindow = nullptr;
  } while (lgItemHit != 1 && lgItemHit != 2);
  if (lgItemHit == 1) {
    SaveConfig(theConfig);
    ReleaseConfigImages(&theBackup);
  } else {
    // The live record's images are released before the assignment overwrites their references. The
    // backup's own references pass to the live record with that assignment, so they must not be
    // released as well.
    ReleaseConfigImages(theConfig);
    *theConfig = theBackup;
    // The bordered picture is made again from the restored picture and settings, so that the
    // two always match, whatever the record held when the dialog opened.
    RenderLineArt(theConfig);
  }
}

// theConfig must also be the workspace's record, because SetupPictures and CalcAndKeepImageProps
// read it from there. The preview control has to be stored before CalcAndKeepImageProps, which
// measures the rectangle against its bounds.
void SetupDialog(WindowPtr theWindow, pluginDataPtr theConfig) {
  Assert(theWindow, "Nil Window in SetupDialog");
  Assert(theConfig, "Nil theConfig in SetupDialog");
  gConfigWorkSpace.theWindow = theWindow;
  gConfigWorkSpace.theFrameCtrl = SimpleGetControlByID(theWindow, cClipSig, 1);
  Assert(gConfigWorkSpace.theFrameCtrl, "Cannot acces Clip 1 CTRL");
  SetupColors(theWindow, theConfig);
  SetupSliders(theWindow);
  SimpleHideControl(theWindow, cRectSig, 1);
  SimpleHideControl(theWindow, cRectSig, 2);
  SimpleSetControlValueByID(theWindow, cMediaSig, 1, theConfig->mediaType);
  SetupPictures(theWindow);
  SimpleSetControlValueByID(theWindow, cPropSig, 1, theConfig->keepProps ? 1 : 0);
  SimpleSetControlValueByID(theWindow, cBlendSig, 1, theConfig->blendMode);
  CalcAndKeepImageProps();
  RenderLineArt(theConfig);
  ReRenderAndBlit();
}

void SetupColors(WindowPtr theWindow, pluginDataPtr theConfig) {
  for (int16_t n = 1; n <= cSlotCount; ++n) {
    ControlRef box = SimpleGetControlByID(theWindow, cColorSig, n);
    Assert(box, Str255("Cannot allocate color") + Num2Text(n).view() + " in SetupDialog");
    // The limits are set before the value because the Control Manager pins a value to the current
    // range. The maximum is the largest packed colour, white, at 0xFFFFFF.
    SetControl32BitMinimum(box, 0);
    SetControl32BitMaximum(box, 0xFFFFFF);
    SetControl32BitValue(box, RGBColor2LongInt(theConfig->colors[std::size_t(n)]));
    if (cUsesColor[std::size_t(n - 1)] == 1) {
      ShowControl(box);
      SimpleShowControl(theWindow, cColorLabelSig, n);
    } else {
      HideControl(box);
      SimpleHideControl(theWindow, cColorLabelSig, n);
    }
    // Hidden boxes are kept too, since Config2Dlg sets every slot without asking whether it is in
    // use.
    gConfigWorkSpace.colors[std::size_t(n)] = box;
  }
}

void SetupPictures(WindowPtr theWindow) {
  ControlRef box = SimpleGetControlByID(theWindow, cPictSig, 1);
  Assert(box, "Cannot find picture control in SetupPictures");
  SetControl32BitMinimum(box, -2147483647);
  SetControl32BitMaximum(box, 2147483647);
  SetControl32BitValue(box, 0);
  SetPictureControlImage(box, gConfigWorkSpace.theConfig->theOriginalImage);
}

// Works through the control references of the workspace and through lgTheWindow, so it may only be
// called while the dialog is open and after SetupDialog.
void Config2Dlg(pluginDataPtr theConfig) {
  for (std::size_t n = 1; n <= cSlotCount; ++n)
    SetControl32BitValue(gConfigWorkSpace.colors[n], RGBColor2LongInt(theConfig->colors[n]));
  for (int16_t n = 1; n <= cSlotCount; ++n) {
    const int16_t value = theConfig->sliders[std::size_t(n)];
    SetControl32BitValue(gConfigWorkSpace.sliders[std::size_t(n)], value);
    SimpleSetControlText(lgTheWindow, cLegendSig, n, SliderValueText(value));
  }
  ReRenderAndBlit();
}

OSStatus TheDialogHandler(EventHandlerCallRef, EventRef theEvent, void* userData) {
  OSStatus result = eventNotHandledErr;
  HICommand aCommand;
  GetEventParameter(theEvent, kEventParamDirectObject, typeHICommand, nullptr, sizeof aCommand, nullptr, &aCommand);
  const Str255 theCommandString = CommandID2Str(aCommand.commandID);
  // Cleared at each command; only OK, Cancel and a changed media type set another value below.
  lgItemHit = -1;
  WindowPtr theWindow = static_cast<WindowPtr>(userData);
  pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  const std::string_view command = theCommandString.view();

  if (command == "ok  " || command == "not!") {
    lgItemHit = command == "ok  " ? 1 : 2;
    QuitAppModalLoopForWindow(theWindow);
    result = noErr;
  } else if (command == "Info") {
    ShowAbout();
    result = noErr;
  } else if (command.size() == 4 && command.substr(0, 3) == "Col" && command[3] >= '1' && command[3] <= '6') {
    // The test above keeps n within 1 to 6: "Col3" gives '3' - '0' = 3, which names both control 3
    // and colors[3]. The box has stored the user's choice before it passes the click on, so its
    // value is current here; after a cancelled choice the old colour is read back.
    const int16_t n = int16_t(command[3] - '0');
    theConfig->colors[std::size_t(n)] = LongInt2RGBColor(SimpleGetControlValueByID(theWindow, cColorSig, n));
    RenderLineArt(theConfig);
    ReRenderAndBlit();
    result = noErr;
  } else if (command == "Adva" || command == "Revi") {
    StepClip(command == "Adva");
    result = noErr;
  } else if (command == "Rset") {
    ResetConfig(theConfig, false);
    Config2Dlg(theConfig);
    RenderLineArt(theConfig);
    ReRenderAndBlit();
  } else if (command == "Medi") {
    const int16_t before = theConfig->mediaType;
    theConfig->mediaType = int16_t(SimpleGetControlValueByID(theWindow, cMediaSig, 1));
    // Picking the type already in use must not end the loop, or the window would close and open
    // again for nothing.
    if (theConfig->mediaType != before) {
      lgItemHit = 0;
      QuitAppModalLoopForWindow(theWindow);
    }
    result = noErr;
  } else if (command == "Sall") {
    relRect whole;
    InitRelRect(whole);
    PutCurrentRel(whole);
    ReRenderAndBlit();
    result = noErr;
  } else if (command == "Help") {
    OpenManual();
    result = noErr;
  } else if (command == "Prop") {
    theConfig->keepProps = SimpleGetControlValueByID(theWindow, cPropSig, 1) == 1;
    // Switching the option on fits the rectangle to the picture at once. Switching it off makes
    // this call return early, and the rectangle stays as it is.
    CalcAndKeepImageProps();
    ReRenderAndBlit();
    result = noErr;
  } else if (command == "Pict") {
    ChoosePicture();
    result = noErr;
  } else if (command == "Blnd") {
    theConfig->blendMode = int16_t(SimpleGetControlValueByID(theWindow, cBlendSig, 1));
    ReRenderAndBlit();
    result = noErr;
  }
  return result;
}

}  // namespace tamrik
