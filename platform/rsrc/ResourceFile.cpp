/*
 * Turns the bytes of a resource file into a list of typed, numbered resources and back again. Load
 * passes a file's bytes to Parse, which checks the layout and copies out what it keeps;
 * SaveAtomically passes the result of Serialize to SaveFile. Both directions share one layout: a
 * header, a data area, then a map holding the type list, the reference lists and the names, linked
 * by big-endian offsets. Lookups and edits scan the resource list in order. The string list
 * functions at the end handle the contents of one resource and need no file.
 */
#include "platform/rsrc/ResourceFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_set>

namespace plat {
namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kDataStart = 256;  // header plus the reserved system and application areas
constexpr std::size_t kMapHeaderSize = 28;
// Four bytes of type, two of count less one, two of offset to the type's reference list.
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kRefEntrySize = 12;
// Stored in place of a name offset when a resource has no name, so no real name may start at this
// offset.
constexpr uint16_t kNoName = 0xFFFF;

// Bounds-checked big-endian reads over the file's bytes.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  // Subtracts rather than adding off and len, so a huge length cannot wrap past the check. With 10
  // bytes, off 8 and len 3 fail because only 2 remain. The reads below check nothing themselves:
  // call this, or prove the range some other way, first.
  bool Has(uint64_t off, uint64_t len) const { return off <= b_.size() && len <= b_.size() - off; }
  uint32_t U32(uint64_t off) const {
    return uint32_t(b_[off]) << 24 | uint32_t(b_[off + 1]) << 16 | uint32_t(b_[off + 2]) << 8 | b_[off + 3];
  }
  uint32_t U24(uint64_t off) const { return uint32_t(b_[off]) << 16 | uint32_t(b_[off + 1]) << 8 | b_[off + 2]; }
  uint16_t U16(uint64_t off) const { return uint16_t(b_[off] << 8 | b_[off + 1]); }
  uint8_t U8(uint64_t off) const { return b_[off]; }
  std::span<const uint8_t> Bytes(uint64_t off, uint64_t len) const { return b_.subspan(off, len); }

 private:
  std::span<const uint8_t> b_;
};

// Appends big-endian values, so the size of `out` is also the offset of whatever is written next;
// Serialize records its offsets that way.
class Writer {
 public:
  void U32(uint32_t v) { U16(uint16_t(v >> 16)), U16(uint16_t(v)); }
  void U24(uint32_t v) { U8(uint8_t(v >> 16)), U16(uint16_t(v)); }
  void U16(uint16_t v) { U8(uint8_t(v >> 8)), U8(uint8_t(v)); }
  void U8(uint8_t v) { out.push_back(v); }
  void Bytes(std::span<const uint8_t> s) { out.insert(out.end(), s.begin(), s.end()); }
  void PutU32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
  }
  std::vector<uint8_t> out;
};

}  // namespace

std::optional<ResourceFile> ResourceFile::Parse(std::span<const uint8_t> bytes) {
  const Reader r(bytes);
  if (!r.Has(0, kHeaderSize)) return std::nullopt;
  const uint64_t dataOff = r.U32(0), mapOff = r.U32(4), dataLen = r.U32(8), mapLen = r.U32(12);
  if (!r.Has(dataOff, dataLen) || !r.Has(mapOff, mapLen) || mapLen < kMapHeaderSize) return std::nullopt;

  // Both offsets count from the start of the map. The map header is known to be in bounds here,
  // but the lists they lead to are not yet.
  const uint64_t typeList = mapOff + r.U16(mapOff + 24);
  const uint64_t nameList = mapOff + r.U16(mapOff + 26);
  const uint64_t mapEnd = mapOff + mapLen, dataEnd = dataOff + dataLen;
  auto inMap = [&](uint64_t off, uint64_t len) { return off >= mapOff && off <= mapEnd && len <= mapEnd - off; };
  if (!inMap(typeList, 2)) return std::nullopt;

  // The type list, every reference list and every resource's data must have bytes of their own: lists that
  // overlap or data that two resources share would let a small file stand for any number of
  // resources or bytes. So the work and the memory stay within the file's size.
  using Extent = std::pair<uint64_t, uint64_t>;       // first byte, end
  auto disjoint = [](std::vector<Extent>& extents) {  // sorts them
    std::sort(extents.begin(), extents.end());
    // Once sorted, comparing neighbours is enough to cover every pair. Ends are exclusive, so
    // extents that only touch, such as 28 to 38 and 38 to 50, pass.
    for (std::size_t i = 1; i < extents.size(); ++i)
      if (extents[i].first < extents[i - 1].second) return false;
    return true;
  };

  const uint32_t typeCount = uint16_t(r.U16(typeList) + 1);  // stored as count - 1; 0xFFFF is none
  if (!inMap(typeList + 2, uint64_t(typeCount) * kTypeEntrySize)) return std::nullopt;
  // The type list goes in as the first extent, so a reference list cannot lie over the type
  // entries either.
  std::vector<Extent> refLists{{typeList, typeList + 2 + uint64_t(typeCount) * kTypeEntrySize}};
  for (uint32_t t = 0; t < typeCount; ++t) {
    const uint64_t entry = typeList + 2 + uint64_t(t) * kTypeEntrySize;
    const uint64_t refList = typeList + r.U16(entry + 6);
    // Unlike the type count, this one has no value for none: a stored 0xFFFF means 65536
    // references.
    const uint64_t length = (uint64_t(r.U16(entry + 4)) + 1) * kRefEntrySize;
    if (!inMap(refList, length)) return std::nullopt;
    refLists.emplace_back(refList, refList + length);
  }
  if (!disjoint(refLists)) return std::nullopt;

  ResourceFile file;
  std::vector<Extent> dataExtents;
  std::unordered_set<uint64_t> typesAndIds;
  for (uint32_t t = 0; t < typeCount; ++t) {
    const uint64_t entry = typeList + 2 + uint64_t(t) * kTypeEntrySize;
    const ResType type = r.U32(entry);
    const uint32_t refCount = uint32_t(r.U16(entry + 4)) + 1;
    const uint64_t refList = typeList + r.U16(entry + 6);
    for (uint32_t i = 0; i < refCount; ++i) {
      const uint64_t ref = refList + uint64_t(i) * kRefEntrySize;
      Resource res;
      res.type = type;
      res.id = int16_t(r.U16(ref));
      // The key takes the id as its raw 16 bits. The signed `res.id` would sign-extend when
      // negative and overwrite the type in the upper bits.
      if (!typesAndIds.insert(uint64_t(type) << 16 | r.U16(ref)).second) return std::nullopt;  // each once
      const uint16_t nameOff = r.U16(ref + 2);
      res.attributes = r.U8(ref + 4);
      const uint64_t dataAt = dataOff + r.U24(ref + 5);
      if (nameOff != kNoName) {
        const uint64_t at = nameList + nameOff;
        // The length byte has to be in bounds before it can be read to check the characters. Names
        // may share bytes, but each costs at most 255 bytes per 12-byte reference entry.
        if (!inMap(at, 1) || !inMap(at + 1, r.U8(at))) return std::nullopt;
        auto chars = r.Bytes(at + 1, r.U8(at));
        res.name = std::string(chars.begin(), chars.end());
      }
      // Has to come before the length is read, and also keeps the subtraction below from wrapping.
      if (dataAt + 4 > dataEnd) return std::nullopt;
      const uint64_t len = r.U32(dataAt);
      if (len > dataEnd - dataAt - 4) return std::nullopt;
      dataExtents.emplace_back(dataAt, dataAt + 4 + len);
      file.resources_.push_back(std::move(res));
    }
  }
  // Sorts a copy, because `dataExtents` must stay in step with `file.resources_` for the copying
  // loop.
  std::vector<Extent> sorted = dataExtents;
  if (!disjoint(sorted)) return std::nullopt;
  // Only now, with every extent its own, is anything copied.
  for (std::size_t i = 0; i < file.resources_.size(); ++i) {
    const auto data = r.Bytes(dataExtents[i].first + 4, dataExtents[i].second - dataExtents[i].first - 4);
    file.resources_[i].data.assign(data.begin(), data.end());
  }
  return file;
}

std::optional<ResourceFile> ResourceFile::Load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;  // a folder would throw while read
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return Parse(bytes);
}

// Data, names and type list are built in separate buffers first, since the headers and reference
// entries need their offsets and sizes. Returns nothing when a part outgrows its field.
std::optional<std::vector<uint8_t>> ResourceFile::Serialize() const {
  // Types in order of first appearance, each with its resources in the order they were added.
  std::vector<ResType> types;
  for (const Resource& res : resources_)
    if (std::find(types.begin(), types.end(), res.type) == types.end()) types.push_back(res.type);

  Writer data;
  std::vector<uint32_t> dataOffsets;
  for (const Resource& res : resources_) {
    // A reference entry has 24 bits for the data offset, which limits where a resource starts, not
    // where it ends. Data of 5 and then 3 bytes gets offsets 0 and 9, the length fields included.
    if (data.out.size() > 0xFFFFFF || res.data.size() > 0xFFFFFFFFu) return std::nullopt;
    dataOffsets.push_back(uint32_t(data.out.size()));
    data.U32(uint32_t(res.data.size()));
    data.Bytes(res.data);
  }

  Writer names;
  std::vector<uint16_t> nameOffsets;
  for (const Resource& res : resources_) {
    if (!res.name) {
      nameOffsets.push_back(kNoName);
      continue;
    }
    if (names.out.size() >= kNoName || res.name->size() > 255) return std::nullopt;
    nameOffsets.push_back(uint16_t(names.out.size()));
    names.U8(uint8_t(res.name->size()));
    names.Bytes(std::span(reinterpret_cast<const uint8_t*>(res.name->data()), res.name->size()));
  }

  Writer typeList;  // count, type entries, then the reference lists
  // With no resources this wraps to 0xFFFF, which Parse reads back as no types.
  typeList.U16(uint16_t(types.size() - 1));
  // Counted from the start of the type list. With two types, the first having 3 resources, the
  // lists start at 18 and 54.
  std::size_t refListOff = 2 + types.size() * kTypeEntrySize;
  for (ResType type : types) {
    const auto count = std::count_if(resources_.begin(), resources_.end(), [&](auto& r) { return r.type == type; });
    if (refListOff > 0xFFFF) return std::nullopt;
    typeList.U32(type);
    typeList.U16(uint16_t(count - 1));
    typeList.U16(uint16_t(refListOff));
    refListOff += std::size_t(count) * kRefEntrySize;
  }
  // Must visit the types in the same order as the loop above, or the lists would not land at the
  // offsets just written.
  for (ResType type : types)
    for (std::size_t i = 0; i < resources_.size(); ++i) {
      if (resources_[i].type != type) continue;
      typeList.U16(uint16_t(resources_[i].id));
      typeList.U16(nameOffsets[i]);
      typeList.U8(resources_[i].attributes);
      typeList.U24(dataOffsets[i]);
      // Fills the entry up to 12 bytes; Parse skips these four.
      typeList.U32(0);
    }
  const std::size_t nameListOff = kMapHeaderSize + typeList.out.size();
  // The name list offset is a 16-bit field. This also rejects any type whose count less one was
  // cut to 16 bits above, as its 12-byte entries alone would pass the limit.
  if (nameListOff > 0xFFFF) return std::nullopt;

  const uint32_t dataLen = uint32_t(data.out.size());
  const uint32_t mapOff = uint32_t(kDataStart + dataLen);
  const uint32_t mapLen = uint32_t(nameListOff + names.out.size());

  Writer file;
  // The same 16-byte header opens both the file and the map. The second pass first pads with
  // zeroes to byte 256 and adds the data, so the map starts at `mapOff`.
  for (int copy = 0; copy < 2; ++copy) {
    if (copy == 1) {
      file.out.resize(kDataStart, 0);
      file.Bytes(data.out);
    }
    file.U32(uint32_t(kDataStart));
    file.U32(mapOff);
    file.U32(dataLen);
    file.U32(mapLen);
  }
  file.U32(0);  // next map
  file.U16(0);  // file reference
  file.U16(0);  // attributes
  file.U16(uint16_t(kMapHeaderSize));
  file.U16(uint16_t(nameListOff));
  file.Bytes(typeList.out);
  file.Bytes(names.out);
  return file.out;
}

SaveStatus ResourceFile::SaveAtomically(const std::filesystem::path& path) const {
  const auto bytes = Serialize();
  if (!bytes) return {std::make_error_code(std::errc::file_too_large), "lay out the resources"};
  return SaveFile(path, *bytes);
}

// The pointer leads into the resource list, so adding or removing a resource can leave it
// dangling.
const Resource* ResourceFile::Get1Resource(ResType type, int16_t id) const {
  for (const Resource& res : resources_)
    if (res.type == type && res.id == id) return &res;
  return nullptr;
}

// Replaces a resource of the same type and id, keeping each pair unique as Parse requires. The
// replacement goes to the end of the list, not to the old place.
void ResourceFile::AddResource(Resource resource) {
  RemoveResource(resource.type, resource.id);
  resources_.push_back(std::move(resource));
}

bool ResourceFile::RemoveResource(ResType type, int16_t id) {
  const auto it = std::find_if(resources_.begin(), resources_.end(),
                               [&](const Resource& r) { return r.type == type && r.id == id; });
  if (it == resources_.end()) return false;
  resources_.erase(it);
  return true;
}

// A missing list, an index out of range and a truncated list all give an empty string, just as an
// empty entry does.
Str255 ResourceFile::GetIndString(int16_t listID, int16_t index) const {
  const Resource* list = Get1Resource(kStringListType, listID);
  return list ? IndString(list->data, index) : Str255{};
}

// Cuts what does not fit instead of failing: a 300-byte string keeps its first 255 bytes.
std::vector<uint8_t> MakeStringList(const std::vector<std::string>& strings) {
  Writer w;
  w.U16(uint16_t(std::min<std::size_t>(strings.size(), 0xFFFF)));
  for (std::size_t i = 0; i < strings.size() && i < 0xFFFF; ++i) {
    const std::size_t n = std::min<std::size_t>(strings[i].size(), 255);
    w.U8(uint8_t(n));
    w.Bytes(std::span(reinterpret_cast<const uint8_t*>(strings[i].data()), n));
  }
  return w.out;
}

// Indexes start at 1. Entries vary in length, so the walk steps over each earlier one: in 00 02 01
// 'A' 02 'B' 'C', index 2 moves from offset 2 to 4 and gives "BC". The stored count is not trusted
// alone; each entry is checked against the bytes present.
Str255 IndString(std::span<const uint8_t> listData, int16_t index) {
  const Reader r(listData);
  if (index < 1 || !r.Has(0, 2) || index > r.U16(0)) return {};
  uint64_t at = 2;
  for (int16_t i = 1;; ++i) {
    if (!r.Has(at, 1) || !r.Has(at + 1, r.U8(at))) return {};
    if (i == index) {
      auto chars = r.Bytes(at + 1, r.U8(at));
      return Str255(std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size()));
    }
    at += 1 + r.U8(at);
  }
}

}  // namespace plat
