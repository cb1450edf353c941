/*
 * Answers the host's calls: PluginMain checks the block, sets up the shared configuration once and
 * dispatches by selector. A render run goes from begin through its frames to end, and keeps its
 * state in a record on clientData with its own copy of the configuration, so later changes to the
 * shared fields do not reach it. For each frame EffectDrive fetches the source and blends the
 * fade, ApplyEffect chooses the world to draw in, and DoEffect calls the pixel code. EffectDrive
 * also leaves the start frame and frame count in globals for the dialog.
 */
#include "plugin/host/iMovieGlue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/memory/Memory.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/host/configBridge.h"
#include "plugin/persistence/prefsloader.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

bool gPluginInited = false;
pluginDataPtr gPluginData = nullptr;
int32_t gMostRecentStartFrame = 0;
int32_t gMostRecentFrameCount = 0;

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

constexpr int16_t cFullOpacity = 255;
constexpr int32_t cUnityAudioLevel = 256;
constexpr int16_t cProxyLowQualityMaxHeight = 259;  // proxy frames this high or lower come at low quality

EffectDataPtr RunData(const HYPluginParams* params) { return static_cast<EffectDataPtr>(params->clientData); }

// Renders that are not proxies ask for high quality at any height. A proxy frame 240 high comes at
// low quality, one 480 high at high quality.
HYQuality FrameQuality(const HYPluginParams* params, int16_t height) {
  return params->proxyOnly != 0 && height <= cProxyLowQualityMaxHeight ? kDVLowQuality : kDVHighQuality;
}

Rect MovedToOrigin(Rect r) {
  OffsetRect(&r, int16_t(-r.left), int16_t(-r.top));
  return r;
}

Rect BoundsOf(GWorldPtr world) {
  Rect r;
  GetPortBounds(world, &r);
  return r;
}

HYPluginResult BufferResult(OSErr status) { return status == memFullErr ? kPluginOutOfMemory : kPluginFailed; }

// The untouched frame's opacity over the effect at renderFrame, inside a fade zone: full at the
// zone's outer edge, falling linearly towards the effect. Kept inside 0..255 for counts the
// clamping at begin leaves odd (negative, or a frame past the run's end).
int16_t FadeOpacity(int32_t renderFrame, int32_t frameCount, int32_t fadeInFrames, int32_t fadeOutFrames) {
  // With 100 frames and fades of 10, frame 0 gives 255 and frame 5 gives 127 (127.5 cut). Going
  // out, frame 95 gives 127 and frame 99, one step from the end, gives 229.
  const double percent = renderFrame < fadeInFrames ? double(renderFrame) / fadeInFrames
                                                    : double(frameCount - renderFrame) / fadeOutFrames;
  const double opacity = std::trunc(cFullOpacity * (1.0 - percent));
  // Written as a negation so that NaN gives 0 as well. A frame past the end with no fade-out
  // divides by zero to minus infinity, which makes the opacity infinite, and the cap below brings
  // it to 255.
  if (!(opacity > 0)) return 0;
  return int16_t(std::min<double>(opacity, cFullOpacity));
}

}  // namespace

void pGetConfigSize(uint32_t& outSize) { outSize = sizeof(pluginDataRec); }

void InitMyPlugIn(pluginDataPtr theData) {
  Assert(theData, "Unable to allocate new data structure");
  // Has to come before InitPluginData, whose SaveConfig gives up when the settings file does not
  // exist.
  CreatePrefsFile();
  InitPluginData(theData);
}

void InitPluginData(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig on InitPluginData");
  // ReadConfig leaves the record alone when it finds no usable saved one, so the reset values must
  // be in place first. The save then puts them into a new file; when the file already holds the
  // same values, nothing is written.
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
  // Combined with the flags already in the block, so those stay set; SetFilterParamInfo adds the
  // slider flags in the same way.
  info.pluginFlags |= cFilterFlags;
  params->getInfo2.baseMemoryNeeded = cBaseMemoryNeeded;
  // Runs after the zeroes above because it replaces two of them, framesToBeRendered and
  // takeFromClipAfter, with the number of selected frames.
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
    // String lists count from 1, and each slider has one label and two end labels. Slider 1 takes
    // label 2 and end labels 3 and 4.
    CopyIndString(slider.label, cSliderLabelsList, int16_t(i + 1));
    CopyIndString(slider.minLabel, cSliderEndLabelsList, int16_t(2 * i + 1));
    CopyIndString(slider.maxLabel, cSliderEndLabelsList, int16_t(2 * i + 2));
  }
  params->getInfo.pluginFlags |= cSliderFlags;
  CopyIndString(params->getInfo3.buttonTitle, cButtonTitleList, 1);
  CopyIndString(info2.group, cGroupNameList, 1);
}

namespace {

// The run's copy of the configuration and the images it holds, given back.
void DisposeRunConfig(EffectDataPtr data, HYProcs* procs) {
  if (!data->pluginData) return;
  // The images are released while the record naming them still exists. Clearing the field
  // afterwards makes a second call do nothing.
  pUncopyConfig(data->pluginData);
  procs->DisposePtr(reinterpret_cast<Ptr>(data->pluginData));
  data->pluginData = nullptr;
}

}  // namespace

HYPluginResult EffectBegin(int16_t, HYPluginParams* params) {
  HYProcs* procs = params->procs;
  // Tells whether this call made the record. If the configuration copy cannot be allocated, only
  // such a record is freed again; one that was already on the block stays there.
  const bool ownRecord = !params->clientData;
  if (ownRecord) {
    // Cleared memory matters: a nil pluginData tells DisposeRunConfig that there is no earlier
    // copy to give back, and zero fade lengths mean no fades if no filter info arrives.
    params->clientData = procs->NewPtrClear(sizeof(EffectData));
    if (!params->clientData) return kPluginOutOfMemory;
  }
  EffectDataPtr data = RunData(params);
  // A record reused without an end still holds the earlier run's copy and its images.
  DisposeRunConfig(data, procs);
  uint32_t size;
  pGetConfigSize(size);
  data->pluginData = reinterpret_cast<pluginDataPtr>(procs->NewPtrClear(size));
  if (!data->pluginData) {
    if (ownRecord) {
      procs->DisposePtr(static_cast<Ptr>(params->clientData));
      params->clientData = nullptr;
    }
    return kPluginOutOfMemory;
  }
  pCopyConfig(gPluginData, data->pluginData);
  data->effectSourceCount = 1;

  HYPluginFilterInfo* info = nullptr;
  // A failure here does not stop the set-up. The record is completed and stays on clientData, so a
  // run whose begin returned this error still needs EffectEnd.
  const HYPluginResult result = procs->GetFilterInfo(params->instance, &info);
  if (info) {
    data->fadeInFrames = info->fadeInFrames;
    data->fadeOutFrames = info->fadeOutFrames;
    for (int i = 0; i < kFilterSliderCount; ++i) data->sliderValues[i] = info->sliderValues[i];
    procs->ReleaseFilterInfo(params->instance, info);
  }

  const int32_t frameCount = params->frameCount;
  // With two fades each gets at most half the run, so their zones cannot overlap: in 21 frames a
  // fade-in of 15 becomes 10, and a fade-out of 4 stays. A single fade may fill the whole run.
  if (data->fadeInFrames != 0 && data->fadeOutFrames != 0) {
    const int32_t half = frameCount / 2;
    if (data->fadeInFrames > half) data->fadeInFrames = half;
    if (data->fadeOutFrames > half) data->fadeOutFrames = half;
  } else if (data->fadeInFrames != 0 && data->fadeInFrames > frameCount) {
    data->fadeInFrames = frameCount;
  } else if (data->fadeOutFrames != 0 && data->fadeOutFrames > frameCount) {
    data->fadeOutFrames = frameCount;
  }
  data->effectGWorld = nullptr;
  return result;
}

HYPluginResult EffectEnd(int16_t, HYPluginParams* params) {
  EffectDataPtr data = RunData(params);
  // A block without a record has already been ended or was never begun, so ending it again is no
  // error.
  if (!data) return kPluginOK;
  if (data->effectGWorld) {
    DisposeGWorld(data->effectGWorld);
    data->effectGWorld = nullptr;
  }
  // The configuration copy goes before the record that holds its pointer. Both return to the
  // host's allocator they came from, while the scratch world above belongs to DisposeGWorld.
  DisposeRunConfig(data, params->procs);
  params->procs->DisposePtr(static_cast<Ptr>(params->clientData));
  params->clientData = nullptr;
  return kPluginOK;
}

HYPluginResult MakeEffectPlaceHolder(int16_t which, HYPluginParams* params) {
  const SavedGWorld saved;
  SetGWorld(params->frame, nullptr);
  // The whole short run works on a copy of the block, so the caller's selector, renderFrame and
  // clientData stay as they were.
  HYPluginParams copy = *params;
  // The placeholder's run has a record of its own: the caller's, if any, must outlive this call.
  copy.clientData = nullptr;
  copy.renderFrame = copy.getInfo.bestThumbOffset;
  copy.selector = kPlugInitialize;
  HYPluginResult result = EffectBegin(which, &copy);
  if (result == kPluginOK) {
    copy.selector = kPlugDoFrame;
    // A frame that could not be made is the placeholder's failure, not a blank success.
    result = EffectDrive(which, &copy);
  }
  // Also after a failed begin: its record hangs on the copy, which nobody else will end.
  copy.selector = kPlugTerminate;
  EffectEnd(which, &copy);
  // The first error of begin or drawing is the answer; what EffectEnd returns is not looked at.
  return result;
}

void pCopyConfig(pluginDataPtr source, pluginDataPtr dest) {
  // A missing side makes this a no-op, leaving dest as it was allocated.
  if (!source || !dest) return;
  // A host's own blocks have no size we can know (0); the record's own size is copied then.
  const uint32_t sourceSize = GetPtrSize(reinterpret_cast<Ptr>(source));
  const uint32_t destSize = GetPtrSize(reinterpret_cast<Ptr>(dest));
  if (sourceSize != 0 && destSize != 0 && sourceSize != destSize)
    Terminate("Non-Matching Blocks", "The Size of Source and Dest do not match");
  *dest = *source;
  dest->theOriginalImage = nullptr;  // a run draws only the prepared picture
  // The assignment above copied only references, so the copy takes its own hold on the images.
  // This follows the clearing of theOriginalImage, which is therefore nil by now. A pUncopyConfig
  // call must balance it before the block is freed.
  RetainConfigImages(dest);
}

// Gives back the images only; the block itself remains for the caller to free, as DisposeRunConfig
// does.
void pUncopyConfig(pluginDataPtr theData) {
  Assert(theData, "Nil data in pUncopyConfig");
  ReleaseConfigImages(theData);
}

// The block comes from NewPtrClear here and not from the host's procs, so it is pDestroyConfig
// that must free it.
pluginDataPtr pNewConfig() {
  uint32_t size;
  pGetConfigSize(size);
  auto theData = reinterpret_cast<pluginDataPtr>(NewPtrClear(size));
  Assert(theData, "Unable to allocate new data structure in pNewConfig");
  return theData;
}

// Frees the block alone. Images it holds have to be released first, through pUncopyConfig; nil is
// accepted.
void pDestroyConfig(pluginDataPtr theData) {
  if (theData) DisposePtr(reinterpret_cast<Ptr>(theData));
}

HYPluginResult EffectDrive(int16_t, HYPluginParams* params) {
  EffectDataPtr data = RunData(params);
  if (!data) return kPluginBadParams;
  const SavedGWorld saved;
  SetGWorld(params->frame, nullptr);
  HYProcs* procs = params->procs;
  const auto width = int16_t(RectWidth(params->frameRect)), height = int16_t(RectHeight(params->frameRect));
  const int32_t frame = params->startFrame + params->renderFrame;
  // Noted before anything can fail, so the dialog gets the latest position even when this frame is
  // not drawn.
  gMostRecentStartFrame = params->startFrame;
  gMostRecentFrameCount = params->frameCount;

  HYPluginResult result = kPluginOK;
  HYFrameCookie cookie = nullptr;
  GWorldPtr untouched = nullptr;
  HYPluginResult fadeBufferResult = kPluginOK;
  // The steps sit in a lambda so that a return from any of them still reaches the release and
  // clean-up below.
  [&] {
    // A frame before the clip's start is not fetched or drawn. The cookie stays nil, and the
    // answer is what ReleaseFrame returns for it.
    if (frame < 0) return;
    GWorldPtr fetched = nullptr;
    int16_t volume = 0;
    result = procs->GetFrame(params->instance, frame, &fetched, width, height, FrameQuality(params, height), &volume,
                             &cookie);
    if (result != kPluginOK) return;
    Rect srcRect = MovedToOrigin(params->frameRect);
    const int32_t renderFrame = params->renderFrame;
    // With 100 frames and fades of 10, the zones are frames 0 to 9 and 91 to 99. Frames 10 and 90
    // would get opacity 0, so leaving them out saves a buffer and a blend.
    const bool inFadeZone =
        (data->fadeInFrames > 0 || data->fadeOutFrames != 0) &&
        (renderFrame < data->fadeInFrames || renderFrame > params->frameCount - data->fadeOutFrames);
    int16_t opacity = 0;
    if (inFadeZone) {
      // Wholly overwritten by the copy of the fetched frame below.
      const OSErr status = NewGWorld(&untouched, 32, &srcRect, nullptr, nullptr, noClearPixels);
      if (status != noErr || !untouched) {
        // A noErr without a world counts as out of memory. The failure is kept apart from result
        // and is reported at the end unless the release fails too.
        fadeBufferResult = BufferResult(status == noErr ? memFullErr : status);
        return;
      }
      // Taken before ApplyEffect runs, so the blend has the pixels as they were fetched.
      CopyBits(GetPortBitMapForCopyBits(fetched), *GetGWorldPixMap(untouched), &srcRect, &srcRect, srcCopy, nullptr);
      opacity = FadeOpacity(renderFrame, params->frameCount, data->fadeInFrames, data->fadeOutFrames);
    }
    result = ApplyEffect(fetched, params);
    // A frame the effect could not draw is not blended in as if it had been.
    if (result != kPluginOK) return;
    if (untouched) {
      srcRect = BoundsOf(fetched);
      const Rect dstRect = params->frameRect;
      // The effect is already in the frame at full strength; the untouched picture goes over it,
      // which makes the effect seem to fade in or out.
      result = procs->Blit(*GetGWorldPixMap(untouched), *GetGWorldPixMap(params->frame), &srcRect, &dstRect, opacity);
      if (result != kPluginOK) return;
    }
    // Sound is mixed only for renders that are not proxies, and while the cookie is still held, as
    // the release below ends its use.
    if (result == kPluginOK && params->proxyOnly == 0)
      result = procs->MixAudio(params->instance, cookie, cUnityAudioLevel);
  }();
  // Reached on every path, after the last use of the fetched frame. Its error counts only if
  // nothing failed earlier.
  const HYPluginResult released = procs->ReleaseFrame(params->instance, cookie);
  if (result == kPluginOK) result = released;
  if (untouched) DisposeGWorld(untouched);
  if (result == kPluginOK) result = fadeBufferResult;
  return result;
}

HYPluginResult ApplyEffect(GWorldPtr sourceFrame, HYPluginParams* params) {
  EffectDataPtr data = RunData(params);
  const Rect dstRect = MovedToOrigin(BoundsOf(sourceFrame));
  PixMapHandle sourcePixels = GetGWorldPixMap(sourceFrame);
  // Locked pixels stay put while they are drawn. The saved state is restored at the end instead of
  // simply unlocking, so a world that arrived locked stays locked.
  const GWorldFlags sourceState = GetPixelsState(sourcePixels);
  LockPixels(sourcePixels);
  PixMapHandle framePixels = GetGWorldPixMap(params->frame);
  const GWorldFlags frameState = GetPixelsState(framePixels);
  LockPixels(framePixels);
  OSErr status = noErr;
  // A 720 by 480 source is drawn directly into a 720 by 480 frame at the origin. If frameRect is
  // shifted by 10 pixels or has another size, the scratch is used.
  if (params->frameRect == dstRect && BoundsOf(params->frame) == dstRect && GetPortRect(params->frame) == dstRect) {
    // The host's frame is the scratch's size at the origin: drawn into directly, it gets the
    // pixels the copy from the scratch would give it, without two more passes over the frame.
    ApplyLineArtEffect(sourceFrame, params->frame, params);
  } else {
    // The compositor begins by copying the whole source into the whole scratch, which has the
    // source's size: the scratch needs neither clearing nor a copy of its own first.
    status = NewGWorld(&data->effectGWorld, 32, &dstRect, nullptr, nullptr, noClearPixels);
    if (status == noErr && data->effectGWorld) {
      PixMapHandle effectPixels = GetGWorldPixMap(data->effectGWorld);
      const GWorldFlags effectState = GetPixelsState(effectPixels);
      LockPixels(effectPixels);
      ApplyLineArtEffect(sourceFrame, data->effectGWorld, params);
      // Moves the finished picture to frameRect, and scales it when the sizes differ.
      CopyBits(GetPortBitMapForCopyBits(data->effectGWorld), *framePixels, &dstRect, &params->frameRect, srcCopy,
               nullptr);
      SetPixelsState(effectPixels, effectState);
    }
  }
  SetPixelsState(framePixels, frameState);
  SetPixelsState(sourcePixels, sourceState);
  // The scratch lasts for one frame only, so the next call starts from nil again and frames of
  // another size need no special care.
  if (data->effectGWorld) {
    DisposeGWorld(data->effectGWorld);
    data->effectGWorld = nullptr;
  }
  return status == noErr ? HYPluginResult(kPluginOK) : BufferResult(status);
}

void ApplyLineArtEffect(GWorldPtr sourceFrame, GWorldPtr targetFrame, HYPluginParams* params) {
  EffectDataPtr data = RunData(params);
  const SavedGWorld saved;
  SetGWorld(targetFrame, nullptr);
  // Only fills DoEffect's reference parameter and is not read afterwards; the fade's opacity is
  // worked out in EffectDrive.
  int16_t opacity = 0;
  DoEffect(data->pluginData, params, sourceFrame, targetFrame, params->renderFrame, data->fadeInFrames,
           data->fadeOutFrames, params->frameCount, data->sliderValues[0], data->sliderValues[1], data->sliderValues[2],
           opacity);
}

// The unnamed parameters, among them the fade lengths and sliders, have no influence here: the
// picture depends on the configuration, the source and the frame's place in the run.
void DoEffect(pluginDataPtr myConfig, HYPluginParams*, GWorldPtr theSource, GWorldPtr theTarget,
              int32_t currentFrameIndex, int32_t, int32_t, int32_t totalFrames, float, float, float, int16_t&) {
  Assert(myConfig, "uninited theData in Plugin Effect master proc. need to call init before calling me");
  const SavedGWorld saved;
  DoPixelEffect(theSource, theTarget, myConfig, currentFrameIndex, totalFrames);
}

int32_t GetFrameIntoGW(GWorldPtr theGW, HYPluginParams* params, int32_t frameIndex, int32_t disposeAfterUse) {
  const Rect frameRect = BoundsOf(theGW);
  const auto width = int16_t(RectWidth(frameRect)), height = int16_t(RectHeight(frameRect));
  const int32_t frame = frameIndex + params->startFrame;
  if (frame < 0) return -1;
  GWorldPtr clip = nullptr;
  int16_t volume = 0;
  HYFrameCookie cookie = nullptr;
  HYPluginResult result = params->procs->GetFrame(params->instance, frame, &clip, width, height,
                                                  FrameQuality(params, height), &volume, &cookie);
  // Without a clip theGW keeps its pixels and GetFrame's result is returned. With one, the copy is
  // scaled to theGW's bounds and ReleaseFrame's result replaces GetFrame's.
  if (clip) {
    const Rect clipRect = BoundsOf(clip);
    CopyBits(GetPortBitMapForCopyBits(clip), *GetGWorldPixMap(theGW), &clipRect, &frameRect, srcCopy, nullptr);
    result = params->procs->ReleaseFrame(params->instance, cookie);
    if (disposeAfterUse > 0) DisposeGWorld(clip);
  }
  return result;
}

HYPluginResult DispatchSelector(int16_t which, HYPluginParams* params) {
  switch (params->selector) {
    case kPlugGetInfo:
      return EffectGetInfo(which, params);
    case kPlugInitialize:
      return EffectBegin(which, params);
    case kPlugFilePlaceHolder:
      return MakeEffectPlaceHolder(which, params);
    case kPlugDoFrame:
      return EffectDrive(which, params);
    case kPlugTerminate:
      return EffectEnd(which, params);
    case kPlugCustomButtonClick:
      return CustomButton(which, params);
    // A selector not handled here is answered as a success, so the host sees no failure for it.
    default:
      return kPluginOK;
  }
}

uint32_t PluginMain(int32_t which, HYPluginParams* params) {
  if (!params || !params->procs) return kPluginBadParams;
  // Version 3 is refused and 4 is the first accepted. This comes before any allocation, so a
  // refused host leaves nothing behind.
  if (params->interfaceVersion <= cOldestInterface) return kPluginAppIsTooOld;
  if (!gPluginInited) gPluginInited = true;  // the runtime needs no set-up of its own
  // If the allocation fails the pointer stays nil, and the next call tries again. Once it is set,
  // later calls go straight to the dispatch.
  if (!gPluginData) {
    uint32_t size;
    pGetConfigSize(size);
    gPluginData = reinterpret_cast<pluginDataPtr>(params->procs->NewPtrClear(size));
    if (!gPluginData) return kPluginOutOfMemory;
    InitMyPlugIn(gPluginData);
  }
  return DispatchSelector(int16_t(which), params);
}

}  // namespace tamrik
