#include "app/looks/SettingsRecord.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/text/Printable.h"

namespace vorlent::looks {
namespace {

namespace fs = std::filesystem;

plat::RGBColor Colour16(uint32_t rgb) {
  // Multiplying by 257 repeats the byte: 0x80 becomes 0x8080 and 0xFF becomes 65535. The high byte
  // stays the original, which is what LookOf takes back.
  auto channel = [](uint32_t c) { return uint16_t((c & 0xFF) * 257); };
  return plat::RGBColor{channel(rgb >> 16), channel(rgb >> 8), channel(rgb)};
}

}  // namespace

fs::path SettingsFile(const fs::path& folder) { return folder / tamrik::PrefsFileName(); }

tamrik::configSaveRec DefaultRecord() {
  tamrik::configSaveRec r = tamrik::NewSavedRecord();
  // The order is left, right, top, bottom, unlike a look's left, top, right, bottom; this is the
  // whole frame.
  r.startRel = tamrik::relRect{0, 1, 0, 1};
  r.endRel = r.startRel;
  r.sliders[tamrik::cBorderSlider] = 10;
  r.sliders[tamrik::cOpacitySlider] = 50;
  r.frameStartColor = plat::RGBColor{65535, 0, 0};
  r.mediaType = tamrik::cMediaNTSC;
  // Blend modes count from 1 in the record and from 0 in a look, so this is the look's default.
  r.blendMode = 1;
  return r;
}

std::optional<tamrik::configSaveRec> ReadRecord(const fs::path& folder) {
  return tamrik::ReadSavedRecord(SettingsFile(folder));
}

void WriteRecord(const fs::path& folder, const tamrik::configSaveRec& record) {
  const fs::path file = SettingsFile(folder);
  const std::string name = plat::Printable(file.string(), 4096);
  // A newer release's record is kept for that release, as the effect keeps it.
  if (const auto resources = plat::ResourceFile::Load(file)) {
    const plat::Resource* saved = resources->Get1Resource(tamrik::cPrefsType, tamrik::cPrefsID);
    // Stays zero when the data is too short to hold both words, and the version test then finds
    // nothing newer.
    uint32_t head[2] = {};
    if (saved && saved->data.size() >= sizeof head) std::memcpy(head, saved->data.data(), sizeof head);
    // The second word is taken as a version only when the first equals the record's actual size.
    if (saved && head[0] == saved->data.size() && head[1] > tamrik::cConfigSaveVersion)
      throw std::runtime_error("the settings were not saved: " + name +
                               ": holds settings a newer release of the effect saved, which this one keeps; give "
                               "--prefs DIR to keep these elsewhere");
  }
  if (const plat::SaveStatus status = tamrik::WriteSavedRecord(file, record); !status)
    throw std::runtime_error("the settings were not saved: " + name + ": cannot " + status.Text() +
                             "; the file is as it was");
}

Look LookOf(const tamrik::configSaveRec& r) {
  Look look;
  look.rect = {r.startRel.left, r.startRel.top, r.startRel.right, r.startRel.bottom};
  look.border = r.sliders[tamrik::cBorderSlider];
  look.opacity = r.sliders[tamrik::cOpacitySlider];
  look.rotation = r.sliders[tamrik::cRotationSlider];
  const plat::RGBColor c = r.colors[tamrik::cBorderColor];
  look.colour = uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | uint32_t(c.blue >> 8);
  // A mode outside 1 to 16 becomes 0, so the result is always a valid index for the blend names.
  look.blend = r.blendMode >= 1 && r.blendMode <= 16 ? r.blendMode - 1 : 0;
  look.keepProportions = r.keepProps != 0;
  return look;
}

void ApplyRect(const Rect& rect, tamrik::configSaveRec& r) {
  r.startRel = tamrik::relRect{rect[0], rect[2], rect[1], rect[3]};
}

void Apply(const Look& look, tamrik::configSaveRec& r) {
  ApplyRect(look.rect, r);
  r.sliders[tamrik::cBorderSlider] = int16_t(look.border);
  r.sliders[tamrik::cOpacitySlider] = int16_t(look.opacity);
  r.sliders[tamrik::cRotationSlider] = int16_t(look.rotation);
  r.colors[tamrik::cBorderColor] = Colour16(look.colour);
  r.blendMode = int16_t(look.blend + 1);
  r.keepProps = 0;
}

}  // namespace vorlent::looks
