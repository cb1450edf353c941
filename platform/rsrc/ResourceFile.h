// Resource files in the published big-endian layout (header, data area, resource map with type
// list, reference lists and name list), kept as a file's contents. A file that is malformed in
// any way does not open: offsets, lengths and counts are checked against the bytes at hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/abi/Types.h"
#include "platform/files/AtomicSave.h"
#include "platform/text/Str255.h"

namespace plat {

struct Resource {
  ResType type = 0;
  int16_t id = 0;
  std::optional<std::string> name;  // up to 255 characters
  uint8_t attributes = 0;
  std::vector<uint8_t> data;
};

class ResourceFile {
 public:
  static std::optional<ResourceFile> Parse(std::span<const uint8_t> bytes);
  static std::optional<ResourceFile> Load(const std::filesystem::path& path);

  // Nothing when the resources do not fit the format (data area over 16 MiB, map over 64 KiB).
  std::optional<std::vector<uint8_t>> Serialize() const;
  // Saves the file whole or not at all (plat::SaveFile): a failure leaves the old file and says
  // why. A symbolic link is followed and its target replaced in its own folder; a read-only
  // file is left alone; a replaced file keeps its owner, group and mode.
  SaveStatus SaveAtomically(const std::filesystem::path& path) const;

  const Resource* Get1Resource(ResType type, int16_t id) const;
  // Adds the resource, replacing one of the same type and ID.
  void AddResource(Resource resource);
  bool RemoveResource(ResType type, int16_t id);
  const std::vector<Resource>& resources() const { return resources_; }

  // String `index` (from 1) of string list `listID`; empty when either is missing.
  Str255 GetIndString(int16_t listID, int16_t index) const;

 private:
  std::vector<Resource> resources_;
};

constexpr ResType kStringListType = FourCC("STR#");

// The data of a string list resource, and string `index` (from 1) of such data.
std::vector<uint8_t> MakeStringList(const std::vector<std::string>& strings);
Str255 IndString(std::span<const uint8_t> listData, int16_t index);

}  // namespace plat
