// The toolbox under the offscreen platform, on a window that holds every control kind and a
// custom control class.
#include "platform/toolbox/Toolbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/alert/Alert.h"
#include "platform/toolbox/Automation.h"
#include "tests/support/TestSupport.h"

namespace plat {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Drives a window made from a nib through the toolbox's own calls and checks what its controls,
// handlers and drawing do. The fixture registers the swatch class, opens the window and installs a
// command handler; the handlers write into two logs that the tests read afterwards. Most input is
// scripted: a test queues automation actions, runs the modal loop, which plays them in order until
// a handler quits it, and then compares the logs. The handlers reach the logs through user data
// pointers, so a log has to live as long as the handler can be called. Actions left in the queue
// would be played by the next loop, which is why it is cleared between tests.
constexpr const char* kSwatchClass = "org.vorlent.test.swatch";

// What the swatch class was sent.
struct Seen {
  // Taken from the event itself, whether or not the handler goes on to handle that kind.
  uint32_t kind;
  // Null when the event carries no control.
  ControlRef control;
  // Vertical first, in the same window coordinates as GetControlBounds. An event without a mouse
  // location leaves the default Point here, so check the kind before relying on it.
  Point where;
  // 0 both for no keys and for an event that carries no modifiers.
  uint32_t modifiers;
  // The part as the event brought it in; a hit test's own answer is set later and does not show up
  // here.
  ControlPartCode part;
};

// The log of one registration of the swatch class. tracked and keysWhileTracked grow together, one
// entry each per tracking step, so equal indexes belong to the same step.
struct SwatchLog {
  std::vector<Seen> events;
  std::vector<std::pair<MouseTrackingResult, Point>> tracked;
  std::vector<uint32_t> keysWhileTracked;  // GetCurrentKeyModifiers at each step
  // Makes the handler claim hits. While it is false a hit goes unhandled and the toolbox sends the
  // control's command instead.
  bool handleHit = false;
  // Counts over the whole log, which includes what was sent while the window was being made. Tests
  // therefore compare with an earlier count or clear events first.
  int Count(uint32_t kind) const {
    return int(std::count_if(events.begin(), events.end(), [&](const Seen& s) { return s.kind == kind; }));
  }
};

// A swatch painted in the colour of its value, framed in black, inverted while pressed.
OSStatus SwatchHandler(EventHandlerCallRef, EventRef event, void* userData) {
  // The pointer handed over when the class was registered, the fixture's swatch_.
  auto& log = *static_cast<SwatchLog*>(userData);
  ControlRef control = GetEventParameter(event, kParamControl).value_or(nullptr);
  Seen seen{GetEventKind(event), control, GetEventParameter(event, kParamMouseLocation).value_or(Point{}),
            GetEventParameter(event, kParamKeyModifiers).value_or(0u),
            GetEventParameter(event, kParamControlPart).value_or(ControlPartCode{0})};
  // Logged before the switch, so that events answered with eventNotHandledErr are counted as well.
  log.events.push_back(seen);
  Rect bounds;
  GetControlBounds(control, &bounds);
  switch (GetEventKind(event)) {
    case kEventControlDraw: {
      // The paint calls below draw into the current port, so the port of the control's window has
      // to be chosen first.
      SetPortWindowPort(GetControlOwner(control));
      // The value is read as 0xRRGGBB. Multiplying by 257 spreads 8 bits over 16: 0x33 becomes
      // 0x3333 and 0xFF becomes 0xFFFF, so full intensity stays full.
      const auto v = uint32_t(GetControl32BitValue(control));
      const RGBColor fill{uint16_t((v >> 16 & 0xFF) * 257), uint16_t((v >> 8 & 0xFF) * 257),
                          uint16_t((v & 0xFF) * 257)};
      const RGBColor black{0, 0, 0};
      RGBForeColor(&fill);
      PaintRect(&bounds);
      RGBForeColor(&black);
      FrameRect(&bounds);
      // A hilite between these limits is a pressed part. 0 means nothing is pressed, and values
      // from kControlDisabledPart up are states, not parts, so neither inverts the swatch.
      if (GetControlHilite(control) > 0 && GetControlHilite(control) < kControlDisabledPart) InvertRect(&bounds);
      return noErr;
    }
    case kEventControlHitTest: {
      // The answer travels back in the event. With the bounds {20, 220, 120, 380}, the point {50,
      // 240} gives part 1 and {5, 5} gives 0, which ends the click without tracking.
      SetEventParameter(event, kParamControlPart, ControlPartCode(PtInRect(seen.where, &bounds) ? 1 : 0));
      return noErr;
    }
    case kEventControlTrack: {
      // Starts as something other than a mouse up, so the loop asks at least once. The release is
      // logged too, because the test of the condition comes after the push.
      MouseTrackingResult result = 0;
      while (result != kMouseTrackingMouseUp) {
        Point p;
        TrackMouseLocation(nullptr, &p, &result);
        log.tracked.push_back({result, p});
        // Read right after the step, while the replay still reports the keys that belong to it.
        log.keysWhileTracked.push_back(GetCurrentKeyModifiers());
      }
      return noErr;
    }
    case kEventControlHit:
      // eventNotHandledErr lets the standard path go on to send the control's command; noErr stops
      // it here.
      return log.handleHit ? noErr : eventNotHandledErr;
    default:
      return eventNotHandledErr;
  }
}

// What the window's command handler saw and answered.
struct CommandLog {
  // Four-character texts in order of arrival, trailing blanks included.
  std::vector<std::string> commands;
  // Compared with the full four characters, so the two blanks are needed for a match.
  std::string quitOn = "ok  ";
};

// The application's handler takes every command that reaches it.
OSStatus ApplicationHandler(EventHandlerCallRef, EventRef event, void* userData) {
  HICommand command;
  GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
  static_cast<CommandLog*>(userData)->commands.push_back(FourCCText(command.commandID));
  // noErr claims the command, and the sender gets it back as the result.
  return noErr;
}

// Gives each test a fresh window named "controls", with a log for the swatch class and one for the
// window's commands. Tests find controls by signature and number, and may replace the class or
// dispose of the window as long as class_ and window_ are kept up to date for TearDown.
class ToolboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before Open, which looks the bundle up by its identifier.
    RegisterBundle(*Bundle::Open(TOOLBOX_FIXTURE));
    const EventTypeSpec events[] = {{kEventClassControl, kEventControlDraw},
                                    {kEventClassControl, kEventControlHitTest},
                                    {kEventClassControl, kEventControlHit},
                                    {kEventClassControl, kEventControlActivate},
                                    {kEventClassControl, kEventControlOwningWindowChanged},
                                    {kEventClassControl, kEventControlTrack}};
    // The class comes before the window, because the nib's custom controls are made from it. The
    // count 6 must match the length of events.
    ASSERT_EQ(RegisterToolboxObjectClass(kSwatchClass, nullptr, 6, events, NewEventHandlerUPP(SwatchHandler), &swatch_,
                                         &class_),
              noErr);
    window_ = Open("controls");
    ASSERT_NE(window_, nullptr);
    // QuittingHandler gets the command log as its user data, so it has to learn the window to quit
    // from this static.
    gWindow = window_;
    const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
    InstallWindowEventHandler(window_, NewEventHandlerUPP(QuittingHandler), 1, commands, &commands_, nullptr);
  }

  // Runs even when an assertion in SetUp failed or a test gave up its window, so window_ may be
  // null here. The window goes before the class that its swatches belong to.
  void TearDown() override {
    DisposeWindow(window_);
    UnregisterToolboxObjectClass(class_);
    automation::Clear();
  }

  // Returns null when the nib cannot be found or the window cannot be made. The nib reference is
  // needed just for the making; the window stays usable after it is disposed of.
  static WindowRef Open(const char* name) {
    IBNibRef nib = nullptr;
    if (CreateNibReferenceWithCFBundle(BundleWithIdentifier("org.vorlent.test.toolbox"), "test", &nib) != noErr)
      return nullptr;
    WindowRef window = nullptr;
    CreateWindowFromNib(nib, name, &window);
    DisposeNibReference(nib);
    return window;
  }

  // The array type admits only four-character signatures, checked when compiling. A missing
  // control comes back as null, since the status is dropped.
  ControlRef Find(const char (&sig)[5], int32_t number) const {
    const ControlID id{FourCC(sig), number};
    ControlRef control = nullptr;
    GetControlByID(window_, &id, &control);
    return control;
  }

  // Commands end the modal loop of the window under test when they are the quitting one.
  static OSStatus QuittingHandler(EventHandlerCallRef call, EventRef event, void* userData) {
    auto& log = *static_cast<CommandLog*>(userData);
    HICommand command;
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
    const std::string text = FourCCText(command.commandID);
    // Logged before any decision, so the log also holds the commands that are passed on.
    log.commands.push_back(text);
    // The result is then whatever the next handler in line answers, or eventNotHandledErr when
    // there is none.
    if (text == "Info") return CallNextEventHandler(call, event);
    if (text == log.quitOn) QuitAppModalLoopForWindow(gWindow);
    // Claims the other commands whether or not they quit the loop, so they do not reach the
    // application's handlers.
    return noErr;
  }

  // Set anew by each SetUp.
  static inline WindowRef gWindow = nullptr;
  // User data of the class handler, which writes here from the making of the window until the
  // class is unregistered.
  SwatchLog swatch_;
  CommandLog commands_;
  ToolboxObjectClassRef class_ = nullptr;
  WindowRef window_ = nullptr;
};

// A control is identified by signature and number together: "Sldr" exists as 1 and 4, so neither
// half is enough alone.
TEST_F(ToolboxTest, FindsEveryControlKindBySignatureAndNumber) {
  for (auto [sig, number] : std::vector<std::pair<const char*, int32_t>>{{"Labl", 1},
                                                                         {"Sldr", 1},
                                                                         {"Lgnd", 1},
                                                                         {"Sldr", 4},
                                                                         {"Medi", 1},
                                                                         {"Prop", 1},
                                                                         {"Swch", 1},
                                                                         {"Swch", -2},
                                                                         {"Info", 1},
                                                                         {"OKay", 1}}) {
    const ControlID id{FourCC(sig), number};
    ControlRef control = nullptr;
    EXPECT_EQ(GetControlByID(window_, &id, &control), noErr) << sig << " " << number;
    EXPECT_NE(control, nullptr);
    EXPECT_EQ(GetControlOwner(control), window_);
  }
  const ControlID missing{FourCC("Sldr"), 2};
  // A pointer that is not null, so that the check below proves a failed search clears the output.
  ControlRef control = reinterpret_cast<ControlRef>(1);
  EXPECT_EQ(GetControlByID(window_, &missing, &control), errUnknownControl);
  EXPECT_EQ(control, nullptr);
  // The number is signed: -2 names a swatch, 2 does not.
  const ControlID otherSign{FourCC("Swch"), 2};
  EXPECT_EQ(GetControlByID(window_, &otherSign, &control), errUnknownControl);

  Rect bounds;
  GetControlBounds(Find("Swch", 1), &bounds);
  // Top, left, bottom, right: 100 high and 160 wide.
  EXPECT_EQ(bounds, (Rect{20, 220, 120, 380}));
  EXPECT_EQ(GetControlCommandID(Find("OKay", 1)), FourCC("ok  "));  // blanks kept
  EXPECT_FALSE(IsWindowVisible(window_));                           // created hidden
}

// The windows hold only Qt's own widgets: making one loads no designer plugin (one brings in
// Qt Quick), and leaves Qt's plugin folders as they were for the image formats and the rest.
TEST_F(ToolboxTest, MakingAWindowLoadsNoDesignerPluginAndKeepsThePluginFolders) {
  // Linux lists every library mapped into the process here. The fixture has made a window by now,
  // so anything that loaded would show.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("/designer/")));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("libQt6Quick")));
  }
  EXPECT_FALSE(QCoreApplication::libraryPaths().isEmpty());
}

TEST_F(ToolboxTest, AControlCarriesAPointerSizedReference) {
  ControlRef swatch = Find("Swch", 1);
  EXPECT_EQ(GetControlReference(swatch), nullptr);
  // A 32-bit field would give back 0x87654321.
  const auto far = reinterpret_cast<SRefCon>(uintptr_t(0x7FEDCBA987654321));  // needs all 64 bits
  SetControlReference(swatch, far);
  EXPECT_EQ(GetControlReference(swatch), far);
  EXPECT_EQ(GetControl32BitValue(swatch), 0x3366CC) << "the value is separate";
  EXPECT_EQ(GetControlReference(nullptr), nullptr);
}

// Needs no window, hence no fixture. A read whose type or size differs from what was stored yields
// nothing, not a partly filled value.
TEST(EventParameters, TypedReadsNeedTheNameTypeAndSize) {
  EventRef event = CreateEvent(kEventClassControl, kEventControlHitTest);
  const Point where{7, -3};
  SetEventParameter(event, kParamMouseLocation, where);
  EXPECT_EQ(GetEventParameter(event, kParamMouseLocation), where);
  EXPECT_EQ(GetEventParameter(event, kParamKeyModifiers), std::nullopt);  // not there
  const uint16_t shortPart = 3;
  SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof shortPart, &shortPart);
  EXPECT_EQ(GetEventParameter(event, kParamKeyModifiers), std::nullopt) << "2 bytes are no 32-bit word";
  // Replaces the location stored above under the same name, this time with a type the reader does
  // not expect.
  SetEventParameter(event, kEventParamMouseLocation, typeUInt32, sizeof where, &where);
  EXPECT_EQ(GetEventParameter(event, kParamMouseLocation), std::nullopt) << "another type";
  ReleaseEvent(event);
}

TEST_F(ToolboxTest, ValuesAreClampedToTheRangeOfEachKind) {
  ControlRef slider = Find("Sldr", 1), popup = Find("Medi", 1), box = Find("Prop", 1), swatch = Find("Swch", 1);
  EXPECT_EQ(GetControl32BitValue(slider), 10);
  SetControl32BitValue(slider, 250);
  EXPECT_EQ(GetControl32BitValue(slider), 100);
  // Lowering the maximum pulls the stored value down with it, here from 100 to 50.
  SetControl32BitMaximum(slider, 50);
  EXPECT_EQ(GetControl32BitValue(slider), 50);

  EXPECT_EQ(GetControl32BitValue(popup), 1);
  SetControl32BitValue(popup, 3);
  EXPECT_EQ(GetControl32BitValue(popup), 3);
  // Popup items count from 1, and this one has three, so 9 ends up as 3.
  SetControl32BitValue(popup, 9);
  EXPECT_EQ(GetControl32BitValue(popup), 3);
  EXPECT_EQ(GetControl32BitMaximum(popup), 3);

  SetControl32BitValue(box, 1);
  EXPECT_EQ(GetControl32BitValue(box), 1);

  EXPECT_EQ(GetControl32BitValue(swatch), 0x3366CC);  // from the window description
  // The range is widened first so that clamping cannot touch the negative value set below.
  SetControl32BitMinimum(swatch, -2147483647);
  SetControl32BitMaximum(swatch, 2147483647);
  SetControl32BitValue(swatch, -5);
  EXPECT_EQ(GetControl32BitValue(swatch), -5);
  EXPECT_TRUE(commands_.commands.empty()) << "values set by code send no commands";
}

// Counts draws right after each call, with no event loop in between: a changed value draws once,
// at once, and setting the same value draws nothing.
TEST_F(ToolboxTest, ACustomControlRedrawsWhenItsValueChanges) {
  ControlRef swatch = Find("Swch", 1);
  const int before = swatch_.Count(kEventControlDraw);
  SetControl32BitValue(swatch, 0x3366CC);  // the value it holds
  EXPECT_EQ(swatch_.Count(kEventControlDraw), before);
  SetControl32BitValue(swatch, 0);
  EXPECT_EQ(swatch_.Count(kEventControlDraw), before + 1);
  Draw1Control(swatch);
  EXPECT_EQ(swatch_.Count(kEventControlDraw), before + 2);
  // Hiding adds no draw either, since the last count matches the one before it.
  HideControl(swatch);
  Draw1Control(swatch);
  EXPECT_EQ(swatch_.Count(kEventControlDraw), before + 2) << "hidden controls do not draw";
}

TEST_F(ToolboxTest, TextsGoInAndOutInTheSystemScript) {
  ControlRef legend = Find("Lgnd", 1);
  // Five bytes, neither of the two high ones valid UTF-8 where it stands, so a text that skipped
  // the conversion in either direction would not come back equal.
  const std::string latin1 = "75\xA0%\xE9";  // no-break space and e acute in the 8-bit script
  EXPECT_EQ(SetControlData(legend, 0, kControlStaticTextTextTag, latin1.size(), latin1.data()), noErr);
  EXPECT_EQ(GetControlText(legend).str(), latin1);
  char buffer[8] = {};
  std::size_t size = 0;
  EXPECT_EQ(GetControlData(legend, 0, kControlStaticTextTextTag, sizeof buffer, buffer, &size), noErr);
  // size tells the length of the text, so the string is built from it and not from a terminator.
  EXPECT_EQ(std::string(buffer, size), latin1);
  // Null is accepted with a length of 0 and empties the text.
  EXPECT_EQ(SetControlData(legend, 0, kControlStaticTextTextTag, 0, nullptr), noErr);
  EXPECT_TRUE(GetControlText(legend).empty());
  EXPECT_EQ(SetControlData(Find("Sldr", 1), 0, kControlStaticTextTextTag, 1, "x"), errUnknownControl);
}

TEST_F(ToolboxTest, HidingShowingAndHighlightStates) {
  EXPECT_FALSE(IsControlVisible(Find("Sldr", 4)));  // hidden in the window description
  EXPECT_TRUE(IsControlVisible(Find("Sldr", 1)));
  HideControl(Find("Sldr", 1));
  EXPECT_FALSE(IsControlVisible(Find("Sldr", 1)));
  ShowControl(Find("Sldr", 4));
  EXPECT_TRUE(IsControlVisible(Find("Sldr", 4)));

  ControlRef idle = Find("Swch", -2), swatch = Find("Swch", 1);
  // This swatch is disabled in the window description.
  EXPECT_EQ(GetControlHilite(idle), kControlDisabledPart);
  EXPECT_EQ(GetControlHilite(swatch), 0);
  DeactivateControl(swatch);
  EXPECT_EQ(GetControlHilite(swatch), kControlInactivePart);
  // Taken after the deactivation, so that just the event sent by ActivateControl is counted.
  const int activations = swatch_.Count(kEventControlActivate);
  ActivateControl(swatch);
  EXPECT_EQ(GetControlHilite(swatch), 0);
  EXPECT_EQ(swatch_.Count(kEventControlActivate), activations + 1);
  HiliteControl(swatch, 3);
  EXPECT_EQ(GetControlHilite(swatch), 3);
}

TEST_F(ToolboxTest, CommandsGoLatestHandlerFirstAndUnhandledOnesTakeTheStandardPath) {
  CommandLog first;
  const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
  // Installed after the fixture's handler, so asked first; it passes everything on.
  InstallWindowEventHandler(window_, NewEventHandlerUPP([](EventHandlerCallRef, EventRef event, void* log) -> OSStatus {
                              HICommand command;
                              GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                                                nullptr, &command);
                              static_cast<CommandLog*>(log)->commands.push_back(FourCCText(command.commandID));
                              // Has the same effect as CallNextEventHandler: the handler installed
                              // earlier is asked next.
                              return eventNotHandledErr;
                            }),
                            1, commands, &first, nullptr);
  CommandLog app;
  EventHandlerRef appHandler = nullptr;
  InstallApplicationEventHandler(NewEventHandlerUPP(ApplicationHandler), 1, commands, &app, &appHandler);

  HICommand command;
  command.commandID = FourCC("Blnd");
  // The fixture's handler takes this one with noErr, so the application does not see it.
  EXPECT_EQ(SendWindowCommand(window_, command), noErr);
  command.commandID = FourCC("Info");  // the fixture's handler passes it on with CallNextEventHandler
  EXPECT_EQ(SendWindowCommand(window_, command), noErr);
  EXPECT_THAT(first.commands, ElementsAre("Blnd", "Info"));
  EXPECT_THAT(commands_.commands, ElementsAre("Blnd", "Info"));
  EXPECT_THAT(app.commands, ElementsAre("Info")) << "the application sees what no window handler took";
  // An application handler is not tied to the window and would outlast this test, while its user
  // data, app, is a local.
  RemoveEventHandler(appHandler);
  EXPECT_EQ(SendWindowCommand(window_, command), eventNotHandledErr) << "no one took it: the standard path";
  EXPECT_THAT(app.commands, ElementsAre("Info"));
}

// The actions are all queued before the loop starts and played in order. "ok  " quits the loop, so
// what was queued behind it is still pending afterwards.
TEST_F(ToolboxTest, AModalLoopRunsUntilACommandEndsIt) {
  ShowWindow(window_);
  automation::Click(FourCC("Info"), 1);  // not handled: the loop goes on
  automation::ToggleCheckbox(FourCC("Prop"), 1);
  automation::ChoosePopupItem(FourCC("Medi"), 1, 3);
  automation::Click(FourCC("OKay"), 1);
  automation::SendCommand(FourCC("late"));  // stays queued: the loop has ended
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  // A toggled checkbox and a chosen popup item send their commands just as a clicked button does.
  EXPECT_THAT(commands_.commands, ElementsAre("Info", "Prop", "Medi", "ok  "));
  EXPECT_EQ(GetControl32BitValue(Find("Prop", 1)), 1);
  EXPECT_EQ(GetControl32BitValue(Find("Medi", 1)), 3);
  EXPECT_TRUE(automation::Pending());
  EXPECT_EQ(QuitAppModalLoopForWindow(window_), errWindowNotModal);

  // Drops the leftover "late", which the next loop would play first. The command log is not
  // cleared, hence the check of its last entry alone.
  automation::Clear();
  commands_.quitOn = "not!";
  automation::PressButton(FourCC("not!"));  // the Cancel button has a command and no signature
  RunAppModalLoopForWindow(window_);
  EXPECT_EQ(commands_.commands.back(), "not!");
}

TEST_F(ToolboxTest, AWindowDisposedInsideItsModalLoopGoesWhenTheLoopEnds) {
  const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
  // Installed after the fixture's handler and so asked first; QuittingHandler would claim "bye!"
  // and leave the loop running.
  InstallWindowEventHandler(
      window_, NewEventHandlerUPP([](EventHandlerCallRef, EventRef event, void* window) -> OSStatus {
        HICommand command;
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
        if (command.commandID != FourCC("bye!")) return eventNotHandledErr;
        // Called while the loop for this window is still on the stack. Nothing quits the loop
        // explicitly: the disposal is what ends it, with noErr.
        DisposeWindow(static_cast<WindowRef>(window));
        return noErr;
      }),
      1, commands, window_, nullptr);
  ShowWindow(window_);
  automation::SendCommand(FourCC("bye!"));
  EXPECT_EQ(RunAppModalLoopForWindow(window_), noErr);
  // TearDown would otherwise dispose of it a second time.
  window_ = nullptr;  // gone with its loop
}

TEST_F(ToolboxTest, AHeadlessModalLoopWithNothingQueuedEndsTheProcess) {
  // This style starts the test program again for the child instead of going on from a fork, so
  // SetUp runs there afresh and Qt is not carried across a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the exit code 3 and the message on standard error have to match; the window's name in it
  // tells which loop was starved.
  EXPECT_EXIT(
      {
        ShowWindow(window_);
        RunAppModalLoopForWindow(window_);
      },
      ::testing::ExitedWithCode(3), "window \"controls\" waits in its modal loop.*scripted actions have run out");
}

TEST_F(ToolboxTest, ASliderDragCallsItsActionForEveryValueAndSendsItsCommandOnRelease) {
  // Static because the action is a lambda without captures and gets no user data to reach a local
  // through.
  static std::vector<int32_t> values;
  // The static keeps its contents when the test is repeated in one process.
  values.clear();
  ControlRef slider = Find("Sldr", 1);
  SetControlAction(
      slider, NewControlActionUPP([](ControlRef c, ControlPartCode) { values.push_back(GetControl32BitValue(c)); }));
  ShowWindow(window_);
  // Four positions but three calls: from 10 the slider goes to 20 and 35, the second 35 changes
  // nothing, then 90. The command follows once, at the release.
  automation::MoveSlider(FourCC("Sldr"), 1, {20, 35, 35, 90});
  automation::MoveSlider(FourCC("Sldr"), 4, {50});  // hidden: cannot be moved
  automation::Click(FourCC("OKay"), 1);
  RunAppModalLoopForWindow(window_);
  EXPECT_THAT(values, ElementsAre(20, 35, 90));
  EXPECT_THAT(commands_.commands, ElementsAre("Sld1", "ok  "));
  // The hidden slider kept its value, and its action was skipped without stalling the loop.
  EXPECT_EQ(GetControl32BitValue(Find("Sldr", 4)), 0);
}

TEST_F(ToolboxTest, AClickOnACustomControlHitTestsTracksAndHitsThenSendsItsCommand) {
  ShowWindow(window_);
  // After ShowWindow, so that the events of making and showing the window are dropped.
  swatch_.events.clear();
  automation::Click(FourCC("Swch"), 1, shiftKey);
  automation::Click(FourCC("Swch"), -2);  // disabled: no events
  automation::Click(FourCC("OKay"), 1);
  RunAppModalLoopForWindow(window_);
  // Draws are left out because the order of the other events is what counts here.
  std::vector<uint32_t> kinds;
  for (const Seen& s : swatch_.events)
    if (s.kind != kEventControlDraw) kinds.push_back(s.kind);
  EXPECT_THAT(kinds, ElementsAre(kEventControlHitTest, kEventControlTrack, kEventControlHit));
  // The last event of any kind: this relies on nothing being drawn after the hit.
  const Seen& hit = swatch_.events.back();
  EXPECT_EQ(hit.part, 1);
  EXPECT_EQ(hit.modifiers, shiftKey);
  EXPECT_EQ(hit.control, Find("Swch", 1));
  EXPECT_THAT(commands_.commands, ElementsAre("Swch", "ok  ")) << "an unhandled hit sends the control's command";

  swatch_.handleHit = true;
  automation::Click(FourCC("Swch"), 1);
  automation::Click(FourCC("OKay"), 1);
  RunAppModalLoopForWindow(window_);
  // The second round adds just "ok  ", because the claimed hit sends no command.
  EXPECT_THAT(commands_.commands, ElementsAre("Swch", "ok  ", "ok  "));
}

// The first point of a drag is the press and arrives in the track event; the later ones come from
// TrackMouseLocation.
TEST_F(ToolboxTest, ADragIsTrackedStepByStepWithTheModifiersOfThePress) {
  ShowWindow(window_);
  automation::Drag(FourCC("Swch"), 1,
                   {{{50, 240}, shiftKey | optionKey},  // v, h: inside the swatch
                    {{55, 250}, shiftKey | optionKey},
                    {{60, 260}, 0},                    // the keys let go mid-drag
                    {{200, 10}, 0}});                  // released outside
  automation::Drag(FourCC("Swch"), 1, {{{5, 5}, 0}});  // outside: the hit test finds no part
  automation::Click(FourCC("OKay"), 1);
  RunAppModalLoopForWindow(window_);
  const auto track = std::find_if(swatch_.events.begin(), swatch_.events.end(),
                                  [](const Seen& s) { return s.kind == kEventControlTrack; });
  // Guards the reads through the iterator below.
  ASSERT_NE(track, swatch_.events.end());
  EXPECT_EQ(track->where, (Point{50, 240}));
  EXPECT_EQ(track->modifiers, shiftKey | optionKey);
  using Step = std::pair<MouseTrackingResult, Point>;
  // The third point changes both keys and place, so it gives two steps: the key change at the old
  // {55, 250}, then the move to {60, 260}. The release is one step that carries its own point,
  // with no move before it.
  EXPECT_THAT(
      swatch_.tracked,
      ElementsAre(Step{kMouseTrackingMouseDragged, {55, 250}}, Step{kMouseTrackingKeyModifiersChanged, {55, 250}},
                  Step{kMouseTrackingMouseDragged, {60, 260}}, Step{kMouseTrackingMouseUp, {200, 10}}));
  // The keys are already 0 at the second step, the one that reports their change.
  EXPECT_THAT(swatch_.keysWhileTracked, ElementsAre(shiftKey | optionKey, 0u, 0u, 0u));
  EXPECT_EQ(swatch_.Count(kEventControlTrack), 1);
  // Both drags were hit tested, but the second got part 0 and was not tracked.
  EXPECT_EQ(swatch_.Count(kEventControlHitTest), 2);
  EXPECT_EQ(GetCurrentKeyModifiers(), 0u) << "after the replay: the keyboard's, and no key is down";
}

// The same tracking from the mouse events of the window system.
TEST_F(ToolboxTest, MouseEventsOfTheWindowSystemAreTrackedToo) {
  ShowWindow(window_);
  // Found by its object name in whichever top-level window holds it first.
  QWidget* swatch = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (!swatch) swatch = top->findChild<QWidget*>("swatch");
  ASSERT_NE(swatch, nullptr);
  const auto event = [&](QEvent::Type type, QPoint at) {
    // The buttons held after the event, as Qt reports them: a release no longer includes the one
    // let go.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // Allocated on the heap because postEvent takes ownership and deletes it after delivery. Alt
    // arrives as optionKey.
    return new QMouseEvent(type, QPointF(at), QPointF(swatch->mapToGlobal(at)), Qt::LeftButton, held,
                           Qt::ShiftModifier | Qt::AltModifier);
  };
  // Queued as the window system queues them: the move and the release wait while the press is
  // being handled, and the track handler takes them from the queue.
  for (auto [type, at] :
       {std::pair{QEvent::MouseButtonPress, QPoint(20, 30)}, std::pair{QEvent::MouseMove, QPoint(25, 35)},
        std::pair{QEvent::MouseButtonRelease, QPoint(30, 40)}})
    QCoreApplication::postEvent(swatch, event(type, at));
  // Delivering the press runs the whole tracking loop, which fetches the other two events itself.
  QCoreApplication::processEvents();
  using Step = std::pair<MouseTrackingResult, Point>;
  // Widget points are x, y from the swatch's corner, window points are v, h. With its top at 20
  // and left at 220, the move to (25, 35) becomes {55, 245} and the release at (30, 40) becomes
  // {60, 250}.
  EXPECT_THAT(swatch_.tracked,
              ElementsAre(Step{kMouseTrackingMouseDragged, {55, 245}}, Step{kMouseTrackingMouseUp, {60, 250}}));
  const auto hit = std::find_if(swatch_.events.begin(), swatch_.events.end(),
                                [](const Seen& s) { return s.kind == kEventControlHit; });
  ASSERT_NE(hit, swatch_.events.end());
  EXPECT_EQ(hit->modifiers, shiftKey | optionKey);
  EXPECT_THAT(commands_.commands, ElementsAre("Swch"));
}

// A class without a track handler: the press is shown on the part under the mouse, and only a
// release on a part hits it.
TEST_F(ToolboxTest, StandardTrackingShowsThePressAndHitsOnlyOnARelease) {
  // Frees the identifier for the registration below. The window is not made again, yet its
  // swatches answer to the new handler. class_ receives the new class, so TearDown unregisters the
  // right one.
  UnregisterToolboxObjectClass(class_);
  static std::vector<ControlPartCode> hilites;
  hilites.clear();
  // Without kEventControlTrack in the list the toolbox does the tracking itself.
  const EventTypeSpec events[] = {{kEventClassControl, kEventControlDraw}, {kEventClassControl, kEventControlHitTest}};
  ASSERT_EQ(RegisterToolboxObjectClass(
                kSwatchClass, nullptr, 2, events,
                NewEventHandlerUPP([](EventHandlerCallRef call, EventRef event, void* log) -> OSStatus {
                  ControlRef control = nullptr;
                  GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof control, nullptr,
                                    &control);
                  // Noted as the draw arrives, so each entry is the state that this draw puts on
                  // the screen.
                  if (GetEventKind(event) == kEventControlDraw) hilites.push_back(GetControlHilite(control));
                  return SwatchHandler(call, event, log);
                }),
                &swatch_, &class_),
            noErr);
  ShowWindow(window_);
  // Forgets the draws caused by showing the window.
  hilites.clear();
  // Moving within the part to {60, 250} redraws nothing and {5, 5} takes the press off. The
  // release at {70, 260} is judged by its own point, so it hits although the mouse had been
  // outside.
  automation::Drag(FourCC("Swch"), 1, {{{50, 240}, 0}, {{60, 250}, 0}, {{5, 5}, 0}, {{70, 260}, 0}});
  automation::Drag(FourCC("Swch"), 1, {{{50, 240}, 0}, {{5, 5}, 0}});  // let go outside: no hit
  automation::Click(FourCC("OKay"), 1);
  RunAppModalLoopForWindow(window_);
  EXPECT_THAT(hilites, ElementsAre(1, 0, 1, 0));  // pressed, left the part; pressed, let go outside
  EXPECT_THAT(commands_.commands, ElementsAre("Swch", "ok  "));
}

TEST_F(ToolboxTest, WindowsDrawInTheirPortsWhichTheWidgetsShow) {
  CGrafPtr port = GetWindowPort(window_);
  ASSERT_NE(port, nullptr);
  // Top, left, bottom, right: the 400 by 300 of the picture checked below.
  EXPECT_EQ(port->portRect, (Rect{0, 0, 300, 400}));
  EXPECT_EQ(GetWindowFromPort(port), window_);
  CGrafPtr current = nullptr;
  SetPortWindowPort(window_);
  GetGWorld(&current, nullptr);
  EXPECT_EQ(current, port);

  // One for each of the two swatches, sent while the window was made.
  EXPECT_EQ(swatch_.Count(kEventControlOwningWindowChanged), 2);
  ShowWindow(window_);  // the custom controls draw before the window first shows
  SetControl32BitValue(Find("Swch", 1), 0xFF8000);
  const vorlent::test::TempDir tmp;
  const fs::path png = tmp.path() / "toolbox-window.png";
  ASSERT_TRUE(RenderWindowToPNG(window_, png));
  const QImage image(QString::fromStdString(png.string()));
  ASSERT_EQ(image.size(), QSize(400, 300));
  // QImage takes x, y, so this is v 70, h 300, the middle of {20, 220, 120, 380}. The next two
  // look at its top left corner and one pixel further in, which shows that the frame is one pixel
  // wide.
  EXPECT_EQ(image.pixel(300, 70), qRgb(0xFF, 0x80, 0x00));  // inside the swatch
  EXPECT_EQ(image.pixel(220, 20), qRgb(0, 0, 0));           // its frame
  EXPECT_EQ(image.pixel(221, 21), qRgb(0xFF, 0x80, 0x00));
}

// Each alert uses up one queued answer, where 1 is the default button and 2 the cancel button.
// Alerts are recorded even when no answer was queued.
TEST_F(ToolboxTest, AlertsAreAnsweredFromTheQueue) {
  StandardAlert alert;
  alert.type = AlertType::Caution;
  alert.headline = "Internal Notification:";
  alert.text = "Cannot locate manual in bundle";
  alert.defaultText = "ok";
  automation::AnswerAlert(2);  // no cancel button: the answer is the default one
  EXPECT_EQ(RunStandardAlert(alert), 1);
  alert.cancelText = "Cancel";
  automation::AnswerAlert(2);
  EXPECT_EQ(RunStandardAlert(alert), 2);
  EXPECT_EQ(RunStandardAlert(alert), 1) << "headless with no answer: the default button";
  ASSERT_EQ(automation::AlertsSeen().size(), 3u);
  EXPECT_EQ(automation::AlertsSeen()[0].text, "Cannot locate manual in bundle");
  EXPECT_EQ(automation::AlertsSeen()[0].type, int16_t(AlertType::Caution));
}

TEST_F(ToolboxTest, TheColourChooserTakesAndGives16BitComponents) {
  NColorPickerInfo info;
  info.theColor.color = RGBColor{0x1234, 0x5678, 0x9ABC};
  info.prompt = Str255("Please choose color:");
  // No colour stands for a cancelled chooser. The call still returns noErr, so newColorChosen is
  // what tells the two apart.
  automation::AnswerColor(std::nullopt);
  EXPECT_EQ(NPickColor(&info), noErr);
  EXPECT_FALSE(info.newColorChosen);
  EXPECT_EQ(info.theColor.color, (RGBColor{0x1234, 0x5678, 0x9ABC}));
  // 0x8000 shows that no bits are lost: reduced to 8 bits and spread again it would come back as
  // 0x8080.
  automation::AnswerColor(RGBColor{0xFFFF, 0x0101, 0x8000});
  NPickColor(&info);
  EXPECT_TRUE(info.newColorChosen);
  EXPECT_EQ(info.theColor.color, (RGBColor{0xFFFF, 0x0101, 0x8000}));
  EXPECT_THAT(automation::ColorPromptsSeen(), ElementsAre("Please choose color:", "Please choose color:"));
}

TEST_F(ToolboxTest, TheFileChooserAndDocumentsOpenedWithTheirApplication) {
  const fs::path file = fs::path(TOOLBOX_FIXTURE) / "Info";
  // Answers are used up in the order they were queued: the file first, then a cancel.
  automation::AnswerFile(file);
  automation::AnswerFile(std::nullopt);
  EXPECT_EQ(ChooseFileToOpen("Please choose an image"), file);
  EXPECT_EQ(ChooseFileToOpen("Please choose an image"), std::nullopt);
  EXPECT_EQ(ChooseFileToOpen("again"), std::nullopt) << "headless with no answer: cancelled";
  EXPECT_THAT(automation::FileTitlesSeen(), ElementsAre("Please choose an image", "Please choose an image", "again"));

  EXPECT_EQ(OpenDocumentWithDefaultApplication(file), noErr);
  EXPECT_EQ(OpenDocumentWithDefaultApplication(fs::path(TOOLBOX_FIXTURE) / "manual.pdf"), fnfErr);
  // The missing manual.pdf was refused with fnfErr and leaves no record.
  EXPECT_THAT(automation::DocumentsOpened(), ElementsAre(file));
}

TEST_F(ToolboxTest, NibsAndWindowsThatCannotBeMadeReportWhy) {
  const Bundle* bundle = BundleWithIdentifier("org.vorlent.test.toolbox");
  IBNibRef nib = nullptr;
  EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle, "tamrik", &nib), fnfErr);
  // A name that contains a path is refused as not found, while the plain "test" opens just below.
  EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle, "../Resources/test", &nib), fnfErr);
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle, "test", &nib), noErr);
  // Not null, so that the check after the failed call shows the output being cleared.
  WindowRef window = reinterpret_cast<WindowRef>(1);
  EXPECT_EQ(CreateWindowFromNib(nib, "configNTSC", &window), kNibWindowNotFoundErr);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(CreateWindowFromNib(nib, "../test.nib/controls", &window), kNibWindowNotFoundErr);
  // A window that is there but cannot be read has a status of its own, apart from one that is not
  // found.
  EXPECT_EQ(CreateWindowFromNib(nib, "broken", &window), kNibWindowUnreadableErr);
  DisposeNibReference(nib);
}

// The fixture has already taken the identifier, so a second registration fails even with a
// different list of events, and hands out no class.
TEST_F(ToolboxTest, AClassIdentifierRegistersOnce) {
  ToolboxObjectClassRef again = nullptr;
  const EventTypeSpec draw{kEventClassControl, kEventControlDraw};
  EXPECT_EQ(
      RegisterToolboxObjectClass(kSwatchClass, nullptr, 1, &draw, NewEventHandlerUPP(SwatchHandler), nullptr, &again),
      errBadClassID);
  EXPECT_EQ(again, nullptr);
}

}  // namespace
}  // namespace plat
