/*
 * Turns slider movement into stored configuration values, legend text and a fresh preview.
 * SetupSliders binds the window's controls to their action procedures, so gConfigWorkSpace must
 * already hold the configuration and the frame indices when it runs. A value slider re-renders the
 * effect on the frame already in sourceClip, while the clip slider first fetches another frame;
 * both paths end in ReRenderAndBlit.
 */
#include "plugin/dialog/sliderHandlers.h"

#include <array>

#include "platform/toolbox/Toolbox.h"
#include "plugin/dialog/CarbonMacros.h"
#include "plugin/dialog/configControls.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/host/iMovieGlue.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

// Slot n sits at index n - 1 in this table and the next, and an entry of 1 marks the slot as used.
constexpr std::array<int, cSlotCount> cUsesSlider{cUsesSlider1, cUsesSlider2, cUsesSlider3,
                                                  cUsesSlider4, cUsesSlider5, cUsesSlider6};
constexpr std::array<ControlActionProcPtr, cSlotCount> cSliderActions{Slider1Action, Slider2Action, Slider3Action,
                                                                      Slider4Action, Slider5Action, Slider6Action};

// What every value slider does; only the border width changes the bordered picture itself.
void ValueSliderAction(ControlRef theControl, int16_t theSlot) {
  const int32_t currVal = GetControl32BitValue(theControl);
  pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  // The slot number serves both as the index into the one-based slider array and as the ID of the
  // legend control.
  theConfig->sliders[std::size_t(theSlot)] = int16_t(currVal);
  SimpleSetControlText(gConfigWorkSpace.theWindow, cLegendSig, theSlot, SliderValueText(currVal));
  // The border is painted into theRendered, so that picture must be rebuilt before the frame is
  // drawn; rotation and opacity are read from the configuration at each draw.
  if (theSlot == cBorderSlider) RenderLineArt(theConfig);
  ReRenderAndBlit();
}

}  // namespace

Str255 SliderValueText(int32_t theVal) { return Num2Text(theVal) + "%"; }

Str255 ClipPositionText(int32_t thePosition) {
  return Num2Text(thePosition) + "/" + Num2Text(gConfigWorkSpace.maxFrameIndex).view();
}

void SetupSliders(WindowPtr theWindow) {
  pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  for (int16_t n = 1; n <= cSlotCount; ++n) {
    // Unused slots are looked up too, so the dialog must contain a slider control for each slot.
    ControlRef slider = SimpleGetControlByID(theWindow, cSliderSig, n);
    Assert(slider, Str255("Cannot access slider ") + Num2Text(n).view());
    gConfigWorkSpace.sliders[std::size_t(n)] = slider;
    if (cUsesSlider[std::size_t(n - 1)] == 1) {
      SetControlAction(slider, cSliderActions[std::size_t(n - 1)]);
      SetControl32BitValue(slider, theConfig->sliders[std::size_t(n)]);
      SimpleSetControlText(theWindow, cLegendSig, n, SliderValueText(theConfig->sliders[std::size_t(n)]));
    } else {
      SimpleHideControl(theWindow, cSliderSig, n);
      SimpleHideControl(theWindow, cLegendSig, n);
      SimpleHideControl(theWindow, cLabelSig, n);
    }
  }
  ControlRef clipSlider = SimpleGetControlByID(theWindow, cClipSliderSig, 1);
  Assert(clipSlider, "Cannot access clip slider");
  gConfigWorkSpace.clipSlider = clipSlider;
  SetControlAction(clipSlider, ClipSliderAction);
  // The range is set before the value because the Control Manager pins a value to the current
  // minimum and maximum.
  SetControl32BitMinimum(clipSlider, 0);
  SetControl32BitMaximum(clipSlider, gConfigWorkSpace.maxFrameIndex);
  SetControl32BitValue(clipSlider, gConfigWorkSpace.currFrameIndex);
  SimpleSetControlText(theWindow, cClipTextSig, 1, ClipPositionText(gConfigWorkSpace.currFrameIndex));
}

void Slider1Action(ControlRef theControl, ControlPartCode) { ValueSliderAction(theControl, 1); }
void Slider2Action(ControlRef theControl, ControlPartCode) { ValueSliderAction(theControl, 2); }
void Slider3Action(ControlRef theControl, ControlPartCode) { ValueSliderAction(theControl, 3); }
void Slider4Action(ControlRef theControl, ControlPartCode) { ValueSliderAction(theControl, 4); }
void Slider5Action(ControlRef theControl, ControlPartCode) { ValueSliderAction(theControl, 5); }
void Slider6Action(ControlRef theControl, ControlPartCode) { ValueSliderAction(theControl, 6); }

void ClipSliderAction(ControlRef theControl, ControlPartCode) {
  const int32_t currVal = GetControl32BitValue(theControl);
  gConfigWorkSpace.currFrameIndex = currVal;
  SimpleSetControlText(gConfigWorkSpace.theWindow, cClipTextSig, 1, ClipPositionText(currVal));
  AccessRenderAndBlit(currVal);
}

void AccessRenderAndBlit(int32_t theVal) {
  // The slider position counts from the clip's first frame: with minFrameIndex 30, position 12
  // fetches frame 42.
  GetFrameIntoGW(gConfigWorkSpace.sourceClip, gConfigWorkSpace.iMovieParams, theVal + gConfigWorkSpace.minFrameIndex,
                 cUseDisposeGWinSlider);
  ReRenderAndBlit();
}

void ReRenderAndBlit() {
  CallPixelEffect(gConfigWorkSpace.sourceClip, gConfigWorkSpace.theFXClip);
  ControlRef preview = gConfigWorkSpace.theFrameCtrl;
  // A nonzero value becomes 0 and 0 becomes 1, so the value differs after each call, and that
  // change is what gets the preview redrawn. The number itself carries no meaning. The unsigned
  // cast makes a negative value count as nonzero.
  SetControl32BitValue(preview, uint32_t(GetControl32BitValue(preview)) > 0 ? 0 : 1);
}

}  // namespace tamrik
