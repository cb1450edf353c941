/*
 * Carries the configuration between memory and its record in the settings file. Reading and saving
 * both locate the file first and neither creates it, so CreatePrefsFile must have run before a
 * first save can succeed. ReadConfig passes the stored bytes to Save2Config; SaveConfig builds new
 * ones with Config2Save and compares them with the stored ones before it writes.
 */
#include "plugin/persistence/prefsloader.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files/AtomicSave.h"
#include "platform/folders/Folders.h"
#include "platform/rsrc/ResourceFile.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// The settings file's path and whether it exists: noErr, fnfErr, dirNFErr when there is no
// preferences folder, paramErr when the name is taken by something that is no file.
OSErr LocatePrefsFile(fs::path& outPath) {
  const auto folder = plat::FindPreferencesFolder();
  if (!folder) return dirNFErr;
  outPath = *folder / PrefsFileName();
  std::error_code ec;
  const fs::file_status st = fs::status(outPath, ec);
  // Tested before ec, because status can set ec for a missing file too, which would then pass for
  // paramErr.
  if (st.type() == fs::file_type::not_found) return fnfErr;
  if (ec || st.type() != fs::file_type::regular) return paramErr;
  return noErr;
}

// A record of this byte order (its size matches its block) with a version above ours.
bool IsNewerRecord(std::span<const uint8_t> data) {
  // Only the two leading fields are read, so the rest of a newer record may be laid out
  // differently. A 400-byte block with size 400 and version 4 counts as newer; with version 3 it
  // does not.
  uint32_t size, version;
  if (data.size() < sizeof size + sizeof version) return false;
  std::memcpy(&size, data.data(), sizeof size);
  std::memcpy(&version, data.data() + sizeof size, sizeof version);
  return size == data.size() && version > cConfigSaveVersion;
}

}  // namespace

bool CreatePrefsFile() {
  fs::path path;
  const OSErr err = LocatePrefsFile(path);
  if (err == noErr) return true;
  // Only a missing file is created, as an empty resource file. Without a preferences folder, or
  // with something else under the name, nothing is made.
  if (err != fnfErr) return false;
  return bool(plat::ResourceFile{}.SaveAtomically(path));
}

bool ReadConfig(pluginDataPtr theConfig) {
  if (!theConfig) return false;
  fs::path path;
  if (LocatePrefsFile(path) != noErr) return false;
  const auto file = plat::ResourceFile::Load(path);
  if (!file) return false;
  const plat::Resource* record = file->Get1Resource(cPrefsType, cPrefsID);
  if (!record) return false;
  return Save2Config(theConfig, record->data);
}

bool SaveConfig(pluginDataPtr theConfig) {
  if (!theConfig) return false;
  fs::path path;
  if (const OSErr err = LocatePrefsFile(path); err != noErr) {
    // Only this case is noted for the host; a missing file or folder just returns false.
    if (err == paramErr) {  // a link that leads nowhere it can be followed, a folder...
      std::error_code ec;
      const fs::file_status st = fs::status(path, ec);
      plat::NoteSaveFailure(
          path, {ec ? ec
                    : std::make_error_code(st.type() == fs::file_type::directory ? std::errc::is_a_directory
                                                                                 : std::errc::invalid_argument),
                 "replace the settings file"});
    }
    return false;
  }
  auto file = plat::ResourceFile::Load(path);
  // A file that does not load is left as it is, not replaced by one holding only our record.
  if (!file) return false;
  // Zero-filled because Config2Save does not set the padding, and the comparison below covers
  // every byte.
  configSaveRec record{};
  if (!Config2Save(theConfig, &record)) return false;
  if (const plat::Resource* saved = file->Get1Resource(cPrefsType, cPrefsID)) {
    // Unchanged: nothing to write. A newer release's record: kept for that release to read.
    if (saved->data.size() == sizeof record && std::memcmp(saved->data.data(), &record, sizeof record) == 0 &&
        saved->name == cPrefsResName)
      return true;
    if (IsNewerRecord(saved->data)) {
      // Said where the host looks for why its settings did not change.
      plat::NoteSaveFailure(path, {std::make_error_code(std::errc::operation_not_permitted),
                                   "replace the settings a newer release saved"});
      return false;
    }
  }
  file->AddResource(SavedRecordResource(record));
  return bool(file->SaveAtomically(path));
}

bool Config2Save(pluginDataPtr theConfig, configSavePtr theSaveConfig) {
  if (!theConfig || !theSaveConfig) return false;
  theSaveConfig->sizeInBytes = sizeof(configSaveRec);
  theSaveConfig->version = cConfigSaveVersion;
  theSaveConfig->startRel = theConfig->startRel;
  theSaveConfig->endRel = theConfig->endRel;
  theSaveConfig->colors = theConfig->colors;
  theSaveConfig->sliders = theConfig->sliders;
  theSaveConfig->frameStartColor = theConfig->frameStartColor;
  theSaveConfig->frameEndColor = theConfig->frameEndColor;
  theSaveConfig->mediaType = theConfig->mediaType;
  theSaveConfig->blendMode = theConfig->blendMode;
  // Stored as exactly 1 or 0, so equal settings give equal bytes and no needless write.
  theSaveConfig->keepProps = theConfig->keepProps ? 1 : 0;
  theSaveConfig->miscString = Str255(cMiscString);
  return true;
}

bool Save2Config(pluginDataPtr theConfig, std::span<const uint8_t> theSaveConfig) {
  if (!theConfig) return false;
  // Checked in full before the first assignment, so a refused record leaves theConfig unchanged.
  // InitPluginData relies on this to keep its reset values.
  const std::optional<configSaveRec> saved = DecodeSavedRecord(theSaveConfig);
  if (!saved) return false;
  const configSaveRec& record = *saved;
  theConfig->startRel = record.startRel;
  theConfig->endRel = record.endRel;
  theConfig->colors = record.colors;
  theConfig->sliders = record.sliders;
  theConfig->frameStartColor = record.frameStartColor;
  theConfig->frameEndColor = record.frameEndColor;
  theConfig->mediaType = record.mediaType;
  theConfig->blendMode = record.blendMode;
  theConfig->keepProps = record.keepProps != 0;
  return true;
}

}  // namespace tamrik
