// Common procedures: number, text and colour conversions, alerts and assertions, and the
// plug-in's own bundle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/abi/Types.h"
#include "platform/bundle/Bundle.h"
#include "platform/files/Files.h"
#include "platform/gfx/Gfx.h"
#include "platform/text/Str255.h"

namespace tamrik {

using plat::Rect;
using plat::RGBColor;
using plat::Str255;

// A pixel as it lies in a buffer: alpha, red, green, blue.
struct pixRec {
  uint8_t alpha, red, green, blue;
};
using pixRecPtr = pixRec*;

Str255 Num2Text(int32_t theNum);
// The platform's string for a Str255 (UTF-8 of the system script's characters).
std::string MakeCFString(const Str255& theString);
RGBColor SetRGBColor(int16_t r, int16_t g, int16_t b);
pixRec LongInt2PixRec(int32_t theLong);
int32_t PixRec2LongInt(pixRec thePixRec);
int32_t RGBColor2LongInt(RGBColor theColor);
RGBColor LongInt2RGBColor(int32_t theLong);

// Stop alert with the two texts, then the host ends. Never returns.
[[noreturn]] void Terminate(const Str255& headline, const Str255& description);
// Returns when thePtr is not nil; otherwise "Assertion Failure" naming failLocation, and the host ends.
void Assert(const void* thePtr, const Str255& failLocation);
// Caution alert; 1 for the default button, 2 for cancel. An empty cancelText gives no cancel button.
int16_t StandardWarning(const Str255& headline, const Str255& description, const Str255& okText,
                        const Str255& cancelText);
void Notify(const Str255& theMessage);

// The plug-in's bundle: the one registered under cMyBundleID, else the folder that holds this
// module, registered on first use. Asserts when neither is a bundle.
const plat::Bundle& MyBundle();
// String `index` (from 1) of string list `listID` in the bundle's resource file; empty if missing.
Str255 GetIndString(int16_t listID, int16_t index);

// The file reference for the FSSpec's file; all zero when it does not exist.
plat::FSRef FSSpec2FSRef(const plat::FSSpec& theFSS);

// --- Offscreen buffers ---

// The port's bounds; (0, 0, height, width) for a buffer made here.
Rect GetPortRect(plat::GrafPtr thePort);
// A new locked 32-bit buffer of the rectangle's size with bounds at (0, 0); nil if it cannot be made.
plat::GrafPtr AllocateRectGWorld(const Rect& theRect);
void LockGWorld(plat::GrafPtr theGW);
// The whole source scaled onto the whole target; leaves the current port's colours black on white.
void Source2Target(plat::GrafPtr theSource, plat::GrafPtr theTarget);

// --- Rectangle geometry ---

void GetDims(const Rect& theRect, int32_t& wid, int32_t& hig);
// inNewSize with its bottom (Horizontal) or right (Vertical) moved so that it has inOriginal's proportions.
Rect KeepPropsWithFixedHorizontal(const Rect& inOriginal, const Rect& inNewSize);
Rect KeepPropsWithFixedVertical(const Rect& inOriginal, const Rect& inNewSize);
// A rectangle at (0, 0) with the picture's proportions, as wide or as high as the frame.
Rect CalcProportionalRectForFrame(const Rect& inRect, const Rect& inFrame);
// Moves theRect so that its centre falls on theBounds' centre.
void CenterRectInRect(Rect& theRect, const Rect& theBounds);

}  // namespace tamrik
