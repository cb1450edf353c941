// Signatures of the settings window's controls, as its window description names them.
#pragma once

#include "platform/abi/Types.h"

namespace tamrik {

constexpr plat::OSType cClipSig = plat::FourCC("Clip");        // the preview
constexpr plat::OSType cColorSig = plat::FourCC("Colr");       // colour boxes 1 to 6
constexpr plat::OSType cColorLabelSig = plat::FourCC("CLgd");  // their labels
constexpr plat::OSType cSliderSig = plat::FourCC("Sldr");      // value sliders 1 to 6
constexpr plat::OSType cLegendSig = plat::FourCC("Lgnd");      // their value texts
constexpr plat::OSType cLabelSig = plat::FourCC("Labl");       // their captions
constexpr plat::OSType cClipSliderSig = plat::FourCC("ClpS");  // the position in the clip
constexpr plat::OSType cClipTextSig = plat::FourCC("ClpM");    // its text
constexpr plat::OSType cRectSig = plat::FourCC("Rect");        // spare rectangles, hidden
constexpr plat::OSType cMediaSig = plat::FourCC("Medi");
constexpr plat::OSType cPictSig = plat::FourCC("Pict");
constexpr plat::OSType cPropSig = plat::FourCC("Prop");
constexpr plat::OSType cBlendSig = plat::FourCC("Blnd");

}  // namespace tamrik
