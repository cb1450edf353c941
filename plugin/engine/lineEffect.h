// The effect: the bordered picture prepared once, and its drawing into every frame.
#pragma once

#include "plugin/engine/CGglue.h"
#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// The border's width in pixels: a quarter of the picture's shorter side times amount / per, to
// the pixel, within 0 and the shorter side; 0 without a picture.
int32_t BorderPixels(CGImageRef picture, double amount, double per);

// Rebuilds theRendered from theOriginalImage with its border painted in. A picture too large
// for a buffer leaves no prepared picture (frames then pass through).
void RenderLineArt(pluginDataPtr theConfig);
// The same with the border's width given in pixels instead of by the border slider.
void RenderLineArtWithBorder(pluginDataPtr theConfig, int32_t border);

// Where and how the prepared picture goes into a frame.
struct Placement {
  PixelRect rect{};       // in the frame's pixels, reaching past it as far as it goes
  double turns = 0;       // counter-clockwise, 1 = a full turn
  double opacity = 1;     // 0 to 1
  int16_t blendMode = 1;  // from 1, as the configuration keeps it
};
// The configuration's placement into a rectangle: the rotation and opacity of its sliders, its
// blend mode.
Placement SliderPlacement(const pluginDataRec& theConfig, const PixelRect& rect);

// Draws the prepared picture placed so into the frame the context covers (its port rectangle
// `frame`), over a copy of backdrop (the frame's size, the context's byte order) made in the
// same pass, or over what the context holds for a nil backdrop. `bands` makes the rows.
// Every frame drawing of the effect comes here, whatever its host.
void DrawPlaced(CGContextRef context, const Rect& frame, CGImageRef rendered, const Placement& placement,
                const PixMap* backdrop, const BandRunner& bands = {});

// Copies source into dest, then draws the prepared picture into activeRect of dest.
void TheLineEffect(GWorldPtr source, GWorldPtr dest, const PixelRect& activeRect, bool copyRest,
                   pluginDataPtr theConfig);

}  // namespace tamrik
