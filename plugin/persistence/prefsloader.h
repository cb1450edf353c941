// The saved configuration: resource "Pref" 1 "Config Settings" of the settings file
// "tolmo-Prefs" in the preferences folder, holding one 396-byte record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

constexpr const char* cPrefName = "-Prefs";
constexpr ResType cPrefsType = FourCC("Pref");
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
  OneBased<RGBColor, cSlotCount> colors;
  OneBased<int16_t, cSlotCount> sliders;
  RGBColor frameStartColor;
  RGBColor frameEndColor;
  int16_t mediaType;
  int16_t blendMode;
  uint8_t keepProps;
  Str255 miscString;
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

// Makes sure the settings file exists; true when it does afterwards.
bool CreatePrefsFile();
// Overlays a valid saved record on theConfig; true only if one was found and copied.
bool ReadConfig(pluginDataPtr theConfig);
// Replaces the saved record with theConfig's, keeping every other resource of the file.
// True when the file holds theConfig's record afterwards (it is written only when the record
// changes); the file is never created here. A record of a newer version is left for the
// release that wrote it (false), as is a file made read-only.
bool SaveConfig(pluginDataPtr theConfig);
// Fills the record (zero-filled by the caller) from the configuration.
bool Config2Save(pluginDataPtr theConfig, configSavePtr theSaveConfig);
// Copies a record that passes validation into the configuration, all or nothing.
bool Save2Config(pluginDataPtr theConfig, std::span<const uint8_t> theSaveConfig);

}  // namespace tamrik
