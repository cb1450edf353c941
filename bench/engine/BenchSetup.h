// The measured case: an HD frame, a 640 x 480 picture with a 12-pixel border in the centred
// half-size rectangle, turned 36 degrees, at 50 percent opacity.
#pragma once

#include <string_view>

#include "plugin/engine/PluginDefines.h"

namespace vorlent_bench {

// A configuration for the case with the given picture (owned by the configuration afterwards)
// and blend mode name; its prepared picture is made.
void SetUpConfig(tamrik::pluginDataRec& config, plat::CGImageRef picture, std::string_view mode);
void ReleaseConfig(tamrik::pluginDataRec& config);
// A picture (640 x 480 unless said) with colour everywhere and a soft transparent corner.
plat::CGImageRef MakePicture(int w = 640, int h = 480);
// Starts the process's peak resident memory again from what is resident now, and returns that.
double StartPeak();
// The process's peak resident memory since StartPeak, in megabytes.
double PeakMegabytes();
// An opaque frame with a pattern, so that no blend shortcut applies.
void FillFrame(plat::GWorldPtr frame);

}  // namespace vorlent_bench
