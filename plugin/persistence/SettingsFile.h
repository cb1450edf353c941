// The effect's settings file as its hosts meet it: the file's name in the preferences folder,
// the one record the effect keeps there (resource "Pref" 1 "Config Settings", 396 bytes in
// this machine's byte order), and a reader and writer of that record. A host reads and writes
// the effect's settings through this header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/abi/Types.h"
#include "platform/rsrc/ResourceFile.h"
#include "platform/text/Str255.h"
#include "plugin/engine/ConfigSlots.h"
#include "plugin/engine/relRects.h"

namespace tamrik {

constexpr const char* cProductCode = "tolmo";
constexpr const char* cPrefName = "-Prefs";
// "tolmo-Prefs": the settings file, in the preferences folder.
inline std::string PrefsFileName() { return std::string(cProductCode) + cPrefName; }

constexpr plat::ResType cPrefsType = plat::FourCC("Pref");
constexpr int16_t cPrefsID = 1;
constexpr const char* cPrefsResName = "Config Settings";
constexpr uint32_t cConfigSaveVersion = 3;
constexpr const char* cMiscString = "Config save for Zenq iMovie plug-in";

#pragma pack(push, 1)
struct configSaveRec {
  uint32_t sizeInBytes;
  uint32_t version;
  relRect startRel;
  relRect endRel;
  OneBased<plat::RGBColor, cSlotCount> colors;   // cBorderColor
  OneBased<int16_t, cSlotCount> sliders;         // cBorderSlider, cOpacitySlider, cRotationSlider
  plat::RGBColor frameStartColor;
  plat::RGBColor frameEndColor;
  int16_t mediaType;  // cMediaNTSC, cMediaPAL, cMediaHD
  int16_t blendMode;  // from 1, in the drawing layer's order of blend modes
  uint8_t keepProps;
  plat::Str255 miscString;
  uint8_t padding[3];
};
#pragma pack(pop)
using configSavePtr = configSaveRec*;

static_assert(sizeof(configSaveRec) == 396);
static_assert(offsetof(configSaveRec, startRel) == 8 && offsetof(configSaveRec, endRel) == 40);
static_assert(offsetof(configSaveRec, colors) == 72 && offsetof(configSaveRec, sliders) == 108);
static_assert(offsetof(configSaveRec, frameStartColor) == 120 && offsetof(configSaveRec, frameEndColor) == 126);
static_assert(offsetof(configSaveRec, mediaType) == 132 && offsetof(configSaveRec, blendMode) == 134);
static_assert(offsetof(configSaveRec, keepProps) == 136 && offsetof(configSaveRec, miscString) == 137);

// A zero-filled record with the size, version and text the effect writes; the caller sets the
// settings.
configSaveRec NewSavedRecord();

// The record in a resource's data, when it is one this release reads: its size and version
// match. Longer data is read up to the record's size, as the effect reads it.
std::optional<configSaveRec> DecodeSavedRecord(std::span<const uint8_t> data);
// The record a settings file holds; nothing when the file is missing, malformed or holds no
// record this release reads.
std::optional<configSaveRec> ReadSavedRecord(const plat::ResourceFile& file);
std::optional<configSaveRec> ReadSavedRecord(const std::filesystem::path& file);

// The resource the effect saves the record as.
plat::Resource SavedRecordResource(const configSaveRec& record);
// Writes `record` into the settings file at `file` as the effect saves it, whole or not at
// all, keeping every other resource of a file already there; one that does not parse is not
// overwritten.
plat::SaveStatus WriteSavedRecord(const std::filesystem::path& file, const configSaveRec& record);

}  // namespace tamrik
