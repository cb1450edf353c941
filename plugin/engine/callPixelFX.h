// Entries of the effect for one frame: the render path's and the dialog preview's.
#pragma once

#include <cstdint>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// The picture's rectangle in theFrame, however far past it it reaches; it stands still for the
// whole clip.
PixelRect CalcTweenRect(pluginDataPtr theConfig, const Rect& theFrame, int32_t currentFrameIndex, int32_t maxFrames);
void PixelDrive(GWorldPtr source, GWorldPtr dest, const PixelRect& theRect, pluginDataPtr theConfig,
                int32_t currentFrame, int32_t numFrames);
void DoPixelEffect(GWorldPtr source, GWorldPtr dest, pluginDataPtr theConfig, int32_t currentFrameIndex,
                   int32_t maxFrames);
// As DoPixelEffect with the dialog workspace's configuration and frame position.
void CallPixelEffect(GWorldPtr source, GWorldPtr dest);

}  // namespace tamrik
