// The effect: the bordered picture prepared once, and its drawing into every frame.
#pragma once

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// Rebuilds theRendered from theOriginalImage with its border painted in. A picture too large
// for a buffer leaves no prepared picture (frames then pass through).
void RenderLineArt(pluginDataPtr theConfig);
// The same with the border's width given in pixels instead of by the border slider.
void RenderLineArtWithBorder(pluginDataPtr theConfig, int32_t border);
// Copies source into dest, then draws the prepared picture into activeRect of dest.
void TheLineEffect(GWorldPtr source, GWorldPtr dest, const Rect& activeRect, bool copyRest, pluginDataPtr theConfig);

}  // namespace tamrik
