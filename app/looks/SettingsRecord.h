// The effect's settings file, met through the contract its persistence header publishes: the
// record as a look, and a record written into a preferences folder before the effect's first
// call, so that the effect reads exactly the values asked for.
#pragma once

#include <filesystem>
#include <optional>

#include "app/looks/Look.h"
#include "plugin/persistence/SettingsFile.h"

namespace vorlent::looks {

// The settings file's path in a preferences folder.
std::filesystem::path SettingsFile(const std::filesystem::path& folder);

// The record a fresh settings file gets from the effect: its documented defaults.
tamrik::configSaveRec DefaultRecord();

// The folder's saved record; nothing when there is no valid one.
std::optional<tamrik::configSaveRec> ReadRecord(const std::filesystem::path& folder);

// Writes the record into the folder's settings file, keeping its other resources. The effect
// fits nothing itself then: the rectangle is already the picture's (keepProps off).
void WriteRecord(const std::filesystem::path& folder, const tamrik::configSaveRec& record);

// The record's settings as a look (without picture), and a look's settings put into a record.
Look LookOf(const tamrik::configSaveRec& record);
void Apply(const Look& look, tamrik::configSaveRec& record);
// Only the rectangle, the record's other settings as they are.
void ApplyRect(const Rect& rect, tamrik::configSaveRec& record);

}  // namespace vorlent::looks
