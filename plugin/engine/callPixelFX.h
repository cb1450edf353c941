// Stand-in until the compositor lands: the frame half's entry only.
#pragma once

#include <cstdint>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

void DoPixelEffect(plat::GWorldPtr source, plat::GWorldPtr dest, pluginDataPtr theConfig, int32_t currentFrameIndex,
                   int32_t maxFrames);

}  // namespace tamrik
