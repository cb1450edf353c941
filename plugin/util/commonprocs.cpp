/*
 * Converts between number, text and colour forms, shows alerts, finds the plug-in's bundle and its
 * strings, and makes, copies and fits offscreen rectangles. The long form of a colour holds red,
 * green and blue in its low 24 bits, and pixRec is the step between it and RGBColor. Assert ends
 * the host through Terminate. GetIndString depends on MyBundle, whose first call may register the
 * bundle that later calls find. The fitting functions take sizes from GetDims and work in wider
 * types before going back to 16-bit coordinates.
 */
#include "plugin/util/commonprocs.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include <cmath>

#include "platform/alert/Alert.h"
#include "plugin/engine/PluginDefines.h"
#include "plugin/engine/relRects.h"

namespace tamrik {

Str255 Num2Text(int32_t theNum) {
  // The longest value, -2147483648, takes 11 characters and the closing zero, so 16 bytes are
  // enough.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", int(theNum));
  return Str255(buf);
}

std::string MakeCFString(const Str255& theString) { return plat::SystemTextToUtf8(theString.view()); }

RGBColor SetRGBColor(int16_t r, int16_t g, int16_t b) { return RGBColor{uint16_t(r), uint16_t(g), uint16_t(b)}; }

pixRec LongInt2PixRec(int32_t theLong) {
  const auto v = uint32_t(theLong);
  // 0x00FF8040 gives red 255, green 128 and blue 64. The top byte is dropped and alpha is 0.
  return pixRec{0, uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

int32_t PixRec2LongInt(pixRec thePixRec) {
  // Alpha is left out, so the result lies between 0 and 16777215 and is never negative.
  return int32_t(thePixRec.red) * 65536 + int32_t(thePixRec.green) * 256 + int32_t(thePixRec.blue);
}

int32_t RGBColor2LongInt(RGBColor theColor) {
  const pixRec p{0, uint8_t(theColor.red / 256), uint8_t(theColor.green / 256), uint8_t(theColor.blue / 256)};
  return PixRec2LongInt(p);
}

RGBColor LongInt2RGBColor(int32_t theLong) {
  const pixRec p = LongInt2PixRec(theLong);
  // Red 255 becomes 65280, which wraps to -256 as int16_t and back to 65280 in SetRGBColor's cast.
  // White therefore returns from a round trip as 65280 in each channel, not 65535.
  return SetRGBColor(int16_t(p.red * 256), int16_t(p.green * 256), int16_t(p.blue * 256));
}

void Terminate(const Str255& headline, const Str255& description) {
  plat::StandardAlert alert;
  alert.type = plat::AlertType::Stop;
  alert.headline = MakeCFString(headline);
  alert.text = MakeCFString(description);
  plat::RunStandardAlert(alert);
  plat::ExitToShell();
}

void Assert(const void* thePtr, const Str255& failLocation) {
  if (!thePtr) Terminate("Assertion Failure", Str255("Assertion failed in: ") + failLocation.view());
}

int16_t StandardWarning(const Str255& headline, const Str255& description, const Str255& okText,
                        const Str255& cancelText) {
  plat::StandardAlert alert;
  alert.type = plat::AlertType::Caution;
  alert.headline = MakeCFString(headline);
  alert.text = MakeCFString(description);
  alert.defaultText = MakeCFString(okText);
  if (!cancelText.empty()) alert.cancelText = MakeCFString(cancelText);
  return plat::RunStandardAlert(alert);
}

void Notify(const Str255& theMessage) { StandardWarning("Internal Notification:", theMessage, "ok", ""); }

const plat::Bundle& MyBundle() {
  if (const plat::Bundle* registered = plat::BundleWithIdentifier(cMyBundleID)) return *registered;
  // Not registered by the host: the module itself lies in its bundle's folder.
  Dl_info info{};
  std::optional<plat::Bundle> own;
  // dladdr names the module that contains this very function, so the plug-in's folder is found and
  // not the host program's.
  if (dladdr(reinterpret_cast<void*>(&MyBundle), &info) && info.dli_fname)
    own = plat::Bundle::Open(std::filesystem::path(info.dli_fname).parent_path());
  // The pointer is nil both when no bundle opened and when its identifier differs. Assert does not
  // return then, so own holds a value below.
  Assert(own && own->identifier() == cMyBundleID ? &*own : nullptr,
         Str255("Cannot allocate bundle for ID = ") + cMyBundleID);
  // own dies with this call, so the bundle is moved into the registry before a reference is
  // returned.
  return plat::RegisterBundle(std::move(*own));
}

Str255 GetIndString(int16_t listID, int16_t index) {
  const plat::ResourceFile* resources = MyBundle().Resources();
  return resources ? resources->GetIndString(listID, index) : Str255{};
}

plat::FSRef FSSpec2FSRef(const plat::FSSpec& theFSS) {
  plat::FSRef ref;
  plat::FSpMakeFSRef(&theFSS, &ref);  // leaves it all zero on failure
  return ref;
}

Rect GetPortRect(plat::GrafPtr thePort) {
  Rect r;
  plat::GetPortBounds(thePort, &r);
  return r;
}

plat::GrafPtr AllocateRectGWorld(const Rect& theRect) {
  Rect bounds = theRect;
  // A rectangle from (10, 20) to (110, 220), top before left, becomes (0, 0, 100, 200).
  plat::OffsetRect(&bounds, int16_t(-bounds.left), int16_t(-bounds.top));
  plat::GWorldPtr world = nullptr;
  plat::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
  // world starts as nil and LockGWorld ignores nil, so a failed allocation passes through to the
  // caller.
  LockGWorld(world);
  return world;
}

void LockGWorld(plat::GrafPtr theGW) {
  if (theGW) plat::LockPixels(plat::GetGWorldPixMap(theGW));
}

void Source2Target(plat::GrafPtr theSource, plat::GrafPtr theTarget) {
  if (!theSource || !theTarget) return;
  const RGBColor white{65535, 65535, 65535}, black{0, 0, 0};
  // CopyBits tints a copy with the port's fore and back colours; black on white leaves the pixels
  // as they are.
  plat::RGBBackColor(&white);
  plat::RGBForeColor(&black);
  const Rect from = GetPortRect(theSource), to = GetPortRect(theTarget);
  plat::CopyBits(plat::GetPortBitMapForCopyBits(theSource), *plat::GetGWorldPixMap(theTarget), &from, &to,
                 plat::srcCopy, nullptr);
}

void GetDims(const Rect& theRect, int32_t& wid, int32_t& hig) {
  wid = plat::RectWidth(theRect);
  hig = plat::RectHeight(theRect);
}

Rect KeepPropsWithFixedHorizontal(const Rect& inOriginal, const Rect& inNewSize) {
  int32_t refWidth, refHeight, newWidth, unused;
  GetDims(inOriginal, refWidth, refHeight);
  GetDims(inNewSize, newWidth, unused);
  if (refWidth == 0) return inNewSize;
  const double prop = double(refWidth) / double(refHeight);
  // A 320x240 original fitted to width 50 has prop 1.333 and height 37.5, which adding 0.5 and
  // truncating rounds to 38.
  const double newHeight = double(newWidth) / prop;
  Rect r = inNewSize;
  r.bottom = TruncToCoord(double(r.top) + std::trunc(newHeight + 0.5));
  return r;
}

Rect KeepPropsWithFixedVertical(const Rect& inOriginal, const Rect& inNewSize) {
  int32_t refWidth, refHeight, unused, newHeight;
  GetDims(inOriginal, refWidth, refHeight);
  GetDims(inNewSize, unused, newHeight);
  // The height is the divisor here, so a flat original returns the new size unchanged.
  if (refHeight == 0) return inNewSize;
  const double prop = double(refWidth) / double(refHeight);
  const double newWidth = prop * double(newHeight);
  Rect r = inNewSize;
  r.right = TruncToCoord(double(r.left) + std::trunc(newWidth + 0.5));
  return r;
}

Rect CalcProportionalRectForFrame(const Rect& inRect, const Rect& inFrame) {
  int32_t iWid, iHig, wid, hig;
  GetDims(inRect, iWid, iHig);
  GetDims(inFrame, wid, hig);
  const Rect reference{0, 0, TruncToCoord(iHig), TruncToCoord(iWid)};
  const Rect target{0, 0, TruncToCoord(hig), TruncToCoord(wid)};
  // The picture's own shape picks the axis: a landscape one takes the frame's width, a portrait
  // one its height. The frame decides only for a square: 100x100 takes the height of a 300x200
  // frame and the width of a 200x300 one, 200x200 both times.
  const bool fixedWidth = wid > hig ? iWid > iHig : iHig <= iWid;
  return fixedWidth ? KeepPropsWithFixedHorizontal(reference, target) : KeepPropsWithFixedVertical(reference, target);
}

void CenterRectInRect(Rect& theRect, const Rect& theBounds) {
  int32_t w, h;
  GetDims(theBounds, w, h);
  const auto cx = int16_t(theBounds.left + w / 2), cy = int16_t(theBounds.top + h / 2);
  GetDims(theRect, w, h);
  const auto rx = int16_t(theRect.left + w / 2), ry = int16_t(theRect.top + h / 2);
  // The shift is the distance from the target centre, so it is applied negated: a centre at 25
  // against 50 gives dx -25 and a move of 25 to the right.
  const auto dx = int16_t(rx - cx), dy = int16_t(ry - cy);
  plat::OffsetRect(&theRect, int16_t(-dx), int16_t(-dy));
}

}  // namespace tamrik
