#include "plugin/host/iMovieGlue.h"

#include <algorithm>
#include <cstring>

#include "plugin/engine/DataHandling.h"
#include "plugin/persistence/prefsloader.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

bool gPluginInited = false;
pluginDataPtr gPluginData = nullptr;

namespace {

constexpr int16_t cOldestInterface = 3;  // hosts at this interface version or older are refused

// A string list entry into a fixed host field: bounded by the field, always NUL-terminated.
template <std::size_t N>
void CopyIndString(char (&field)[N], int16_t listID, int16_t index) {
  const Str255 s = GetIndString(listID, index);
  const std::size_t n = std::min<std::size_t>(s.length(), N - 1);
  std::memcpy(field, s.view().data(), n);
  field[n] = '\0';
}

}  // namespace

void pGetConfigSize(uint32_t& outSize) { outSize = sizeof(pluginDataRec); }

void InitMyPlugIn(pluginDataPtr theData) {
  Assert(theData, "Unable to allocate new data structure");
  CreatePrefsFile();
  InitPluginData(theData);
}

void InitPluginData(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig on InitPluginData");
  ResetConfig(theConfig, true);
  ReadConfig(theConfig);
  SaveConfig(theConfig);
}

HYPluginResult EffectGetInfo(int16_t which, HYPluginParams* params) {
  HYPluginGetInfo& info = params->getInfo;
  info.pluginType = kPluginFilterType;
  info.framesToBeRendered = 0;
  info.takeFromClipBefore = 0;
  info.takeFromClipAfter = 0;
  info.minSpeedFrames = 0;
  info.maxSpeedFrames = 0;
  info.mustTakeFromSingleClips = 0;
  info.pluginFlags |= cFilterFlags;
  params->getInfo2.baseMemoryNeeded = cBaseMemoryNeeded;
  SetFilterParamInfo(which, params);
  return kPluginOK;
}

void SetFilterParamInfo(int16_t, HYPluginParams* params) {
  HY2PluginGetInfo& info2 = params->getInfo2;
  params->getInfo.takeFromClipBefore = 0;
  params->getInfo.takeFromClipAfter = info2.selectedFrames;
  params->getInfo.framesToBeRendered = info2.selectedFrames;
  for (int16_t i = 0; i < kFilterSliderCount; ++i) {
    HYPluginFilterSliderInfo& slider = info2.filterSliders[i];
    slider.defaultValue = cSliderDefault;
    CopyIndString(slider.label, cSliderLabelsList, int16_t(i + 1));
    CopyIndString(slider.minLabel, cSliderEndLabelsList, int16_t(2 * i + 1));
    CopyIndString(slider.maxLabel, cSliderEndLabelsList, int16_t(2 * i + 2));
  }
  params->getInfo.pluginFlags |= cSliderFlags;
  CopyIndString(params->getInfo3.buttonTitle, cButtonTitleList, 1);
  CopyIndString(info2.group, cGroupNameList, 1);
}

HYPluginResult DispatchSelector(int16_t which, HYPluginParams* params) {
  switch (params->selector) {
    case kPlugGetInfo:
      return EffectGetInfo(which, params);
    default:
      return kPluginOK;
  }
}

uint32_t PluginMain(int32_t which, HYPluginParams* params) {
  if (!params || !params->procs) return kPluginBadParams;
  if (params->interfaceVersion <= cOldestInterface) return kPluginAppIsTooOld;
  if (!gPluginInited) gPluginInited = true;  // the runtime needs no set-up of its own
  if (!gPluginData) {
    uint32_t size;
    pGetConfigSize(size);
    gPluginData = reinterpret_cast<pluginDataPtr>(params->procs->NewPtrClear(size));
    InitMyPlugIn(gPluginData);
  }
  return DispatchSelector(int16_t(which), params);
}

}  // namespace tamrik
