// The saved configuration: the record of the settings file (plugin/persistence/SettingsFile.h,
// which hosts use) read into and saved from the effect's configuration.
#pragma once

#include <cstdint>
#include <span>

#include "plugin/engine/PluginDefines.h"
#include "plugin/persistence/SettingsFile.h"

namespace tamrik {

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
