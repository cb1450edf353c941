#include "plugin/engine/callPixelFX.h"

#include "plugin/engine/DataHandling.h"
#include "plugin/engine/lineEffect.h"
#include "plugin/engine/relRects.h"
#include "plugin/util/commonprocs.h"

namespace tamrik {

PixelRect CalcTweenRect(pluginDataPtr theConfig, const Rect& theFrame, int32_t, int32_t) {
  return Rel2PixelRect(theConfig->startRel, theFrame);
}

void PixelDrive(GWorldPtr source, GWorldPtr dest, const PixelRect& theRect, pluginDataPtr theConfig, int32_t, int32_t) {
  TheLineEffect(source, dest, theRect, true, theConfig);
}

void DoPixelEffect(GWorldPtr source, GWorldPtr dest, pluginDataPtr theConfig, int32_t currentFrameIndex,
                   int32_t maxFrames) {
  const Rect theFrame = GetPortRect(dest);
  const PixelRect theRect = CalcTweenRect(theConfig, theFrame, currentFrameIndex, maxFrames);
  PixelDrive(source, dest, theRect, theConfig, currentFrameIndex, maxFrames);
}

void CallPixelEffect(GWorldPtr source, GWorldPtr dest) {
  DoPixelEffect(source, dest, gConfigWorkSpace.theConfig, gConfigWorkSpace.currFrameIndex,
                gConfigWorkSpace.maxFrameIndex);
}

}  // namespace tamrik
