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

// One render run: hung on the block's clientData from begin to end.
struct EffectData {
  int32_t frameCount;  // not used by this effect
  int32_t effectSourceCount;
  float sliderValues[kFilterSliderCount];
  int32_t fadeInFrames;
  int32_t fadeOutFrames;
  GWorldPtr effectGWorld;    // scratch frame, nil between frames
  pluginDataPtr pluginData;  // the run's own copy of the configuration
};
using EffectDataPtr = EffectData*;

// Where the last frame call's effect lay in the clip, for the dialog.
extern int32_t gMostRecentStartFrame;
extern int32_t gMostRecentFrameCount;

HYPluginResult EffectBegin(int16_t which, HYPluginParams* params);
HYPluginResult EffectEnd(int16_t which, HYPluginParams* params);
HYPluginResult MakeEffectPlaceHolder(int16_t which, HYPluginParams* params);

void pCopyConfig(pluginDataPtr source, pluginDataPtr dest);
void pUncopyConfig(pluginDataPtr theData);
pluginDataPtr pNewConfig();
void pDestroyConfig(pluginDataPtr theData);

HYPluginResult EffectDrive(int16_t which, HYPluginParams* params);
HYPluginResult ApplyEffect(GWorldPtr sourceFrame, HYPluginParams* params);
void ApplyLineArtEffect(GWorldPtr sourceFrame, GWorldPtr targetFrame, HYPluginParams* params);
void DoEffect(pluginDataPtr myConfig, HYPluginParams* params, GWorldPtr theSource, GWorldPtr theTarget,
              int32_t currentFrameIndex, int32_t fadeInFrames, int32_t fadeOutFrames, int32_t totalFrames,
              float slider1, float slider2, float slider3, int16_t& opacity);
// Fetches clip frame frameIndex (counted from the effect's start) into theGW at its size;
// with disposeAfterUse > 0 the fetched buffer is also disposed after its release.
int32_t GetFrameIntoGW(GWorldPtr theGW, HYPluginParams* params, int32_t frameIndex, int32_t disposeAfterUse);

}  // namespace tamrik
