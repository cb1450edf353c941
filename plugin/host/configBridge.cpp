#include "plugin/host/configBridge.h"

#include "plugin/dialog/clipCTRL.h"
#include "plugin/dialog/colorCTRL.h"
#include "plugin/dialog/configdlghandler.h"
#include "plugin/dialog/pictCTRL.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/host/iMovieGlue.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {
namespace {

// A frame for a dialog the host could not give one: opaque black of the media's size.
GWorldPtr NewBlackFrame(const Rect& theRect) {
  GWorldPtr theGW = AllocateRectGWorld(theRect);
  Assert(theGW, "Unable to allocate a blank frame for the dialog");
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  // The colour and erase calls act on the current port, so the new world is made current first and
  // the caller's port is put back afterwards.
  SetGWorld(theGW, nullptr);
  const RGBColor black{0, 0, 0};
  RGBBackColor(&black);
  EraseRect(&theRect);
  SetGWorld(savedPort, savedDevice);
  return theGW;
}

}  // namespace

Rect MediaFrameRect(int16_t theMediaType) {
  const MediaFrameSize size = MediaFrameSizeOf(theMediaType);
  return Rect{0, 0, size.height, size.width};
}

HYPluginResult CustomButton(int16_t, HYPluginParams* params) {
  // EffectDrive notes the start frame; it is 0 before the first frame call. A start of 100 and a
  // renderFrame of 5 give clip frame 105.
  const int32_t frame = params->renderFrame + gMostRecentStartFrame;
  const Rect theRect = MediaFrameRect(GetMediaFormat(gPluginData));
  GWorldPtr theGW = nullptr;
  int16_t volume = 0;
  HYFrameCookie cookie = nullptr;
  params->procs->GetFrame(params->instance, frame, &theGW, theRect.right, theRect.bottom, kDVHighQuality, &volume,
                          &cookie);
  // The pointer decides, not GetFrame's result. The frame is released only after the dialog
  // returns, since the workspace refers to it until then.
  if (theGW) {
    ConfigurePlugIn(gPluginData, theGW, params, frame, gMostRecentFrameCount);
    params->procs->ReleaseFrame(params->instance, cookie);
  } else {
    GWorldPtr blank = NewBlackFrame(theRect);
    ConfigurePlugIn(gPluginData, blank, params, frame, gMostRecentFrameCount);
    DisposeGWorld(blank);
  }
  return kPluginOK;
}

int16_t GetMediaFormat(pluginDataPtr theData) { return theData ? theData->mediaType : cMediaNTSC; }

void ConfigurePlugIn(pluginDataPtr theData, GWorldPtr theGW, HYPluginParams* params, int32_t firstFrameIndex,
                     int32_t numberOfFrames) {
  gTheConfig = theData;
  gConfigWorkSpace.theConfig = theData;
  gConfigWorkSpace.sourceClip = theGW;
  gConfigWorkSpace.iMovieParams = params;
  gConfigWorkSpace.clipShape = params ? params->frameRect : Rect{};
  gConfigWorkSpace.currFrameIndex = 0;
  gConfigWorkSpace.minFrameIndex = firstFrameIndex;
  gConfigWorkSpace.maxFrameIndex = (numberOfFrames < 1 ? 1 : numberOfFrames) - 1;
  gConfigWorkSpace.activeRel = 1;

  const Rect theRect = GetPortRect(theGW);
  GWorldPtr theProcessed = AllocateRectGWorld(theRect);
  Assert(theProcessed, "Unable to allocate theProcessed in ConffigurePlug Init run");
  gConfigWorkSpace.theFXClip = theProcessed;
  Assert(theData, "uninited theData in Configure master proc. need to call init before calling me");
  CallPixelEffect(theGW, theProcessed);
  RegisterColorBox();
  RegisterClipCtrl();
  RegisterPictureControl();
  DoConfig(gTheConfig);
  UnregisterClipCtrl();
  UnregisterColorBox();
  UnregisterPictureControl();
  DisposeGWorld(gConfigWorkSpace.theFXClip);
  gConfigWorkSpace.theFXClip = nullptr;
}

}  // namespace tamrik
