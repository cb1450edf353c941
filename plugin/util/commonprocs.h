// Common procedures: number, text and colour conversions, alerts and assertions, and the
// plug-in's own bundle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/abi/Types.h"
#include "platform/bundle/Bundle.h"
#include "platform/text/Str255.h"

namespace tamrik {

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

}  // namespace tamrik
