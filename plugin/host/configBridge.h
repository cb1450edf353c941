// The custom button: the dialog on a frame of the clip, fetched at the configured media
// format's size, with the dialog's workspace, first preview and control classes around it.
#pragma once

#include <cstdint>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// Frame of each media format (MediaFrameSizeOf), at the origin.
Rect MediaFrameRect(int16_t theMediaType);

// Always kPluginOK. When the host delivers no frame, the dialog runs on a black frame.
HYPluginResult CustomButton(int16_t which, HYPluginParams* params);
int16_t GetMediaFormat(pluginDataPtr theData);
void ConfigurePlugIn(pluginDataPtr theData, GWorldPtr theGW, HYPluginParams* params, int32_t firstFrameIndex,
                     int32_t numberOfFrames);

}  // namespace tamrik
