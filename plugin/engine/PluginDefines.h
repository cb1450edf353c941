// The effect's configuration record, the dialog workspace, and the constants that say which of
// the record's general-purpose slots this effect uses.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/abi/HostABI.h"
#include "platform/gfx/Gfx.h"
#include "platform/image/Image.h"
#include "platform/text/Str255.h"
#include "platform/toolbox/ToolboxTypes.h"
#include "plugin/engine/ConfigSlots.h"
#include "plugin/engine/relRects.h"

namespace tamrik {

using namespace plat;

constexpr int cUsesColor1 = 1, cUsesColor2 = 0, cUsesColor3 = 0, cUsesColor4 = 0, cUsesColor5 = 0, cUsesColor6 = 0;
constexpr int cUsesSlider1 = 1, cUsesSlider2 = 1, cUsesSlider3 = 1, cUsesSlider4 = 0, cUsesSlider5 = 0,
              cUsesSlider6 = 0;
constexpr int cUsedNumberOfRects = 1;
constexpr int cHandleSize = 6;
constexpr int cUseDisposeGWinSlider = 1;

constexpr const char* cMyPluginName = "tamrik";
constexpr const char* cMyClearName = "Vorlent";
constexpr const char* cMyBundleID = "com.zenq.plurava.tamrik";

struct pluginDataRec {
  relRect startRel;
  relRect endRel;
  OneBased<int16_t, cSlotCount> sliders;
  OneBased<RGBColor, cSlotCount> colors;
  RGBColor frameStartColor;
  RGBColor frameEndColor;
  int16_t mediaType;
  bool keepProps;
  CGImageRef theOriginalImage;
  CGImageRef theRendered;
  int16_t blendMode;  // from 1; the drawing layer gets blendMode - 1
};
using pluginDataPtr = pluginDataRec*;
// Blocks of this record come zero-filled from the host and are copied as bytes.
static_assert(std::is_trivially_copyable_v<pluginDataRec>);

struct pluginWorkSpace {
  pluginDataPtr theConfig;
  HYPluginParams* iMovieParams;
  GWorldPtr sourceClip;
  GWorldPtr theFXClip;
  int32_t currFrameIndex;
  int32_t minFrameIndex;
  int32_t maxFrameIndex;
  int16_t activeRel;
  ControlRef theFrameCtrl;
  // The clip's frame as it is shown, which the host gives in the button's call (frameRect), so
  // that the preview keeps its shape in any window; empty: the preview control's own shape.
  Rect clipShape;
  OneBased<ControlRef, cSlotCount> sliders;
  ControlRef clipSlider;
  OneBased<ControlRef, cSlotCount> colors;
  WindowPtr theWindow;
};

}  // namespace tamrik
