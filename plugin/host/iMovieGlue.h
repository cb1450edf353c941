// The entry point the host calls, its dispatch by selector, the one-time initialisation of the
// plug-in-wide configuration, and the answer to the information request.
#pragma once

#include <cstdint>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// The one-time runtime set-up has run, and the plug-in-wide configuration (nil until then,
// never freed).
extern bool gPluginInited;
extern pluginDataPtr gPluginData;

// String lists of the bundle's resource file.
constexpr int16_t cSliderLabelsList = 128;
constexpr int16_t cSliderEndLabelsList = 129;
constexpr int16_t cButtonTitleList = 130;
constexpr int16_t cGroupNameList = 17000;

constexpr uint32_t cFilterFlags = 0x380;
constexpr uint32_t cSliderFlags = 0x1000;
constexpr int32_t cBaseMemoryNeeded = 50000;
constexpr float cSliderDefault = 0.5f;

void pGetConfigSize(uint32_t& outSize);
void InitMyPlugIn(pluginDataPtr theData);
void InitPluginData(pluginDataPtr theConfig);

HYPluginResult EffectGetInfo(int16_t which, HYPluginParams* params);
void SetFilterParamInfo(int16_t which, HYPluginParams* params);

HYPluginResult DispatchSelector(int16_t which, HYPluginParams* params);

// What the module's exported `main` does: refuse bad blocks, initialise once, dispatch.
uint32_t PluginMain(int32_t which, HYPluginParams* params);

}  // namespace tamrik
