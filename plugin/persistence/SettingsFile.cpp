/*
 * Converts the effect's settings record to and from the bytes of one resource. A read goes from
 * path to resource file to resource to DecodeSavedRecord, and a failure at any stage gives
 * nothing. A write adds the record to the loaded file, or to an empty one, and saves the whole.
 */
#include "plugin/persistence/SettingsFile.h"

#include <cstring>
#include <system_error>

namespace tamrik {

configSaveRec NewSavedRecord() {
  configSaveRec record{};
  record.sizeInBytes = sizeof(configSaveRec);
  record.version = cConfigSaveVersion;
  record.miscString = plat::Str255(cMiscString);
  return record;
}

std::optional<configSaveRec> DecodeSavedRecord(std::span<const uint8_t> data) {
  if (!data.data() || data.size() < sizeof(configSaveRec)) return std::nullopt;
  configSaveRec record;
  std::memcpy(&record, data.data(), sizeof record);
  // This also refuses a record in the other byte order: its size, 396 or 0x18C, would read as
  // 0x8C010000.
  if (record.sizeInBytes != sizeof(configSaveRec) || record.version != cConfigSaveVersion) return std::nullopt;
  return record;
}

std::optional<configSaveRec> ReadSavedRecord(const plat::ResourceFile& file) {
  const plat::Resource* res = file.Get1Resource(cPrefsType, cPrefsID);
  if (!res) return std::nullopt;
  return DecodeSavedRecord(res->data);
}

std::optional<configSaveRec> ReadSavedRecord(const std::filesystem::path& file) {
  const auto resources = plat::ResourceFile::Load(file);
  if (!resources) return std::nullopt;
  return ReadSavedRecord(*resources);
}

plat::Resource SavedRecordResource(const configSaveRec& record) {
  plat::Resource res;
  res.type = cPrefsType;
  res.id = cPrefsID;
  res.name = cPrefsResName;
  res.data.resize(sizeof record);
  std::memcpy(res.data.data(), &record, sizeof record);
  return res;
}

plat::SaveStatus WriteSavedRecord(const std::filesystem::path& file, const configSaveRec& record) {
  std::error_code ec;
  std::optional<plat::ResourceFile> resources;
  // A file that exists must load, and a missing one starts empty. If existence cannot be
  // determined, resources stays unset and nothing is written.
  if (std::filesystem::exists(file, ec))
    resources = plat::ResourceFile::Load(file);
  else if (!ec)
    resources.emplace();
  if (!resources) return {ec ? ec : std::make_error_code(std::errc::invalid_argument), "read the settings file"};
  resources->AddResource(SavedRecordResource(record));
  return resources->SaveAtomically(file);
}

}  // namespace tamrik
