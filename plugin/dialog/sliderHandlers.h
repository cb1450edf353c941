// The dialog's value sliders and clip slider, and the refresh of the live preview that every
// change of the dialog ends with.
#pragma once

#include <cstdint>

#include "platform/text/Str255.h"
#include "platform/toolbox/ToolboxTypes.h"

namespace tamrik {

// Finds the sliders of a freshly opened dialog window, attaches their live actions and sets
// them from the configuration and the workspace.
void SetupSliders(plat::WindowPtr theWindow);

// Live actions, called again and again while a thumb is dragged: store, show, re-render.
void Slider1Action(plat::ControlRef theControl, plat::ControlPartCode thePart);
void Slider2Action(plat::ControlRef theControl, plat::ControlPartCode thePart);
void Slider3Action(plat::ControlRef theControl, plat::ControlPartCode thePart);
void Slider4Action(plat::ControlRef theControl, plat::ControlPartCode thePart);
void Slider5Action(plat::ControlRef theControl, plat::ControlPartCode thePart);
void Slider6Action(plat::ControlRef theControl, plat::ControlPartCode thePart);
void ClipSliderAction(plat::ControlRef theControl, plat::ControlPartCode thePart);

// Fetches clip position theVal (from minFrameIndex) into the workspace's clip and refreshes.
void AccessRenderAndBlit(int32_t theVal);
// Renders the preview from the current clip frame and configuration and redraws the preview.
void ReRenderAndBlit();

// A value slider's text ("50%") and the clip slider's ("12/99", with the last position).
plat::Str255 SliderValueText(int32_t theVal);
plat::Str255 ClipPositionText(int32_t thePosition);

}  // namespace tamrik
