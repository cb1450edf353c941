#include "plugin/util/commonprocs.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "platform/alert/Alert.h"
#include "plugin/engine/PluginDefines.h"

namespace tamrik {

Str255 Num2Text(int32_t theNum) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", int(theNum));
  return Str255(buf);
}

std::string MakeCFString(const Str255& theString) { return plat::SystemTextToUtf8(theString.view()); }

RGBColor SetRGBColor(int16_t r, int16_t g, int16_t b) { return RGBColor{uint16_t(r), uint16_t(g), uint16_t(b)}; }

pixRec LongInt2PixRec(int32_t theLong) {
  const auto v = uint32_t(theLong);
  return pixRec{0, uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

int32_t PixRec2LongInt(pixRec thePixRec) {
  return int32_t(thePixRec.red) * 65536 + int32_t(thePixRec.green) * 256 + int32_t(thePixRec.blue);
}

int32_t RGBColor2LongInt(RGBColor theColor) {
  const pixRec p{0, uint8_t(theColor.red / 256), uint8_t(theColor.green / 256), uint8_t(theColor.blue / 256)};
  return PixRec2LongInt(p);
}

RGBColor LongInt2RGBColor(int32_t theLong) {
  const pixRec p = LongInt2PixRec(theLong);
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
  if (dladdr(reinterpret_cast<void*>(&MyBundle), &info) && info.dli_fname)
    own = plat::Bundle::Open(std::filesystem::path(info.dli_fname).parent_path());
  Assert(own && own->identifier() == cMyBundleID ? &*own : nullptr,
         Str255("Cannot allocate bundle for ID = ") + cMyBundleID);
  return plat::RegisterBundle(std::move(*own));
}

Str255 GetIndString(int16_t listID, int16_t index) {
  const plat::ResourceFile* resources = MyBundle().Resources();
  return resources ? resources->GetIndString(listID, index) : Str255{};
}

}  // namespace tamrik
