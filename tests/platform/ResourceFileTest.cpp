/*
 * Checks the resource file format in both directions: resources are serialized, parsed back and
 * compared, and damaged or hand-made bytes must be refused. Sample gives most tests their content,
 * and the layout tests depend on its order and number of types. Craft builds files without the
 * serializer, for shapes that share lists or data. The last tests cover string lists and saving to
 * disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/rsrc/ResourceFile.h"
#include "tests/support/TestSupport.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Four resources of three types, with the edge cases among them: an empty string, a missing name,
// a name of 255 characters, a negative ID and empty data. The string lists come first, so their
// type entry is first and its two references are 128 and 129.
ResourceFile Sample() {
  ResourceFile rf;
  rf.AddResource({kStringListType, 128, "Slider labels", 0, MakeStringList({"Border", "Opacity", ""})});
  rf.AddResource({FourCC("Pref"), 1, "Config Settings", 0, std::vector<uint8_t>(396, 0xAB)});
  rf.AddResource({kStringListType, 129, std::nullopt, 0, MakeStringList({"x"})});
  rf.AddResource({FourCC("TEST"), -5, std::string(255, 'n'), 0x20, {}});
  return rf;
}

// Equal counts plus a lookup by type and ID, so a different order of resources is accepted.
void ExpectSameResources(const ResourceFile& a, const ResourceFile& b) {
  ASSERT_EQ(a.resources().size(), b.resources().size());
  for (const Resource& r : a.resources()) {
    const Resource* other = b.Get1Resource(r.type, r.id);
    ASSERT_NE(other, nullptr) << r.id;
    EXPECT_EQ(other->name, r.name);
    EXPECT_EQ(other->attributes, r.attributes);
    EXPECT_EQ(other->data, r.data);
  }
}

TEST(ResourceFile, RoundTripsTypesIdsNamesAttributesAndData) {
  const ResourceFile rf = Sample();
  const auto bytes = rf.Serialize();
  ASSERT_TRUE(bytes);
  const auto back = ResourceFile::Parse(*bytes);
  ASSERT_TRUE(back);
  ExpectSameResources(rf, *back);

  const auto empty = ResourceFile{}.Serialize();
  ASSERT_TRUE(empty);
  const auto emptyBack = ResourceFile::Parse(*empty);
  ASSERT_TRUE(emptyBack);
  EXPECT_TRUE(emptyBack->resources().empty());
}

TEST(ResourceFile, WritesThePublishedLayout) {
  const auto bytes = *Sample().Serialize();
  // Numbers in the file are big-endian.
  auto u32 = [&](std::size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  auto u16 = [&](std::size_t at) { return uint16_t(bytes[at] << 8 | bytes[at + 1]); };
  // The header is four 32-bit numbers: where data and map start, then their lengths.
  const uint32_t dataOff = u32(0), mapOff = u32(4), dataLen = u32(8), mapLen = u32(12);
  EXPECT_EQ(dataOff, 256u);
  EXPECT_EQ(mapOff, dataOff + dataLen);
  EXPECT_EQ(bytes.size(), std::size_t(mapOff) + mapLen);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[mapOff + i], bytes[i]) << "header copy byte " << i;
  // Bytes 24 and 25 of the map hold the type list's offset, counted from the start of the map.
  const std::size_t typeList = mapOff + u16(mapOff + 24);
  EXPECT_EQ(u16(typeList), 2);  // three types, stored as count - 1
  EXPECT_EQ(u32(typeList + 2), kStringListType);
  EXPECT_EQ(u16(typeList + 6), 1);  // two string lists
}

TEST(ResourceFile, AddReplacesAndRemoveDeletes) {
  ResourceFile rf = Sample();
  rf.AddResource({FourCC("Pref"), 1, "Config Settings", 0, {1, 2, 3}});
  // Still four: the same type and ID replaces the old resource.
  EXPECT_EQ(rf.resources().size(), 4u);
  EXPECT_EQ(rf.Get1Resource(FourCC("Pref"), 1)->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(rf.RemoveResource(FourCC("Pref"), 1));
  EXPECT_FALSE(rf.RemoveResource(FourCC("Pref"), 1));
  EXPECT_EQ(rf.Get1Resource(FourCC("Pref"), 1), nullptr);
}

TEST(ResourceFile, EveryTruncationFailsToOpen) {
  const auto bytes = *Sample().Serialize();
  for (std::size_t n = 0; n < bytes.size(); ++n)
    ASSERT_FALSE(ResourceFile::Parse(std::span(bytes.data(), n))) << "truncated to " << n << " bytes";
}

TEST(ResourceFile, OutOfRangeOffsetsLengthsAndCountsFailToOpen) {
  const auto good = *Sample().Serialize();
  ASSERT_TRUE(ResourceFile::Parse(good));
  const uint32_t mapOff = uint32_t(good[4]) << 24 | uint32_t(good[5]) << 16 | uint32_t(good[6]) << 8 | good[7];
  // The map's header takes 28 bytes and the type list follows it directly.
  const std::size_t typeList = mapOff + 28;
  // Skips the 2-byte count and three type entries of 8 bytes, which leads to the reference for ID
  // 128.
  const std::size_t firstRef = typeList + 2 + 3 * 8;
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<uint8_t> bytes;
  };
  // Each case overwrites a few bytes. A type entry has its count at 4 and its list offset at 6; a
  // reference has the ID at 0, the name offset at 2, the data offset at 5, and is 12 bytes long.
  // Byte 256 starts the first data block with its length.
  const Case cases[] = {
      {"data offset past the end", 0, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"map offset past the end", 4, {0x00, 0xFF, 0xFF, 0xFF}},
      {"data length past the end", 8, {0x00, 0xFF, 0xFF, 0xFF}},
      {"map length past the end", 12, {0x00, 0x01, 0x00, 0x00}},
      {"map shorter than its header", 12, {0x00, 0x00, 0x00, 0x10}},
      {"type list outside the map", mapOff + 24, {0xFF, 0x00}},
      {"more types than the map holds", typeList, {0x7F, 0xFF}},
      {"more references than the map holds", typeList + 2 + 4, {0x7F, 0xFF}},
      {"reference list outside the map", typeList + 2 + 6, {0xFF, 0xF0}},
      {"name outside the name list", firstRef + 2, {0x7F, 0x00}},
      {"data offset outside the data area", firstRef + 5, {0xFF, 0xFF, 0xF0}},
      {"data length beyond the data area", 256, {0x7F, 0x00, 0x00, 0x00}},
      {"the same type and ID twice", firstRef + 12, {0x00, 0x80}},  // 129 becomes 128
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so one case's damage doesn't cause the next refusal.
    auto bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + std::ptrdiff_t(c.at));
    EXPECT_FALSE(ResourceFile::Parse(bad)) << c.what;
  }
}

// A file made by hand: `types` type entries whose reference lists are one shared list or one
// each, with `refs` references apiece, pointing at one shared data block or at one each.
struct Crafted {
  uint32_t types, refs;
  bool shareRefList, shareData;
  uint32_t blockSize;
};

// Sizes are worked out first because the header needs them. Two types sharing one list of one
// reference, with a block of 4 bytes, give one block, dataLen 8, a type list of 18 bytes and
// mapLen 28 + 18 + 12 = 58.
std::vector<uint8_t> Craft(const Crafted& c) {
  std::vector<uint8_t> out;
  auto u8 = [&](uint32_t v) { out.push_back(uint8_t(v)); };
  auto u16 = [&](uint32_t v) { u8(v >> 8), u8(v); };
  auto u24 = [&](uint32_t v) { u8(v >> 16), u16(v); };
  auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v); };
  const uint32_t lists = c.shareRefList ? 1 : c.types;
  // Counted by lists and not by types: types that share a list also share the blocks it points to.
  const uint32_t blocks = c.shareData ? 1 : lists * c.refs;
  const uint32_t dataLen = blocks * (4 + c.blockSize);
  const uint32_t typeListSize = 2 + c.types * 8, refListSize = c.refs * 12;
  const uint32_t mapLen = 28 + typeListSize + lists * refListSize;
  for (uint32_t v : {256u, 256 + dataLen, dataLen, mapLen}) u32(v);
  // Pads the 16 header bytes so that data starts at 256, as the header says.
  out.resize(256, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    u32(c.blockSize);
    out.resize(out.size() + c.blockSize, uint8_t(b));
  }
  // The map opens with a copy of the header; these 20 bytes and the four 16-bit fields after them
  // make the 28 counted in mapLen.
  for (uint32_t v : {256u, 256 + dataLen, dataLen, mapLen, 0u}) u32(v);
  u16(0), u16(0), u16(28), u16(mapLen);  // file reference, attributes, type list, name list (empty)
  u16(c.types - 1);
  for (uint32_t t = 0; t < c.types; ++t) {
    u32(0x41414141 + t);
    // Stored as count - 1, so 65536 references just fit 16 bits.
    u16(c.refs - 1);
    // Counted from the start of the type list and 16 bits wide. With 1000 types of 4 references
    // the last offset is 8002 + 999 * 48 = 55954, which still fits.
    u16(typeListSize + (c.shareRefList ? 0 : t * refListSize));
  }
  for (uint32_t l = 0; l < lists; ++l)
    for (uint32_t i = 0; i < c.refs; ++i) {
      // The ID is the index, so IDs within a list are distinct; 0xFFFF says the resource has no
      // name.
      u16(i), u16(0xFFFF), u8(0);
      // Counted from the start of the data area, where a block takes its 4-byte length plus its
      // content.
      u24(c.shareData ? 0 : (l * c.refs + i) * (4 + c.blockSize));
      u32(0);
    }
  return out;
}

// The small shared cases show that sharing itself is refused, whatever the size; the large
// distinct ones show that high counts alone are not.
TEST(ResourceFile, SharedReferenceListsOrDataFailToOpenAndDistinctOnesOpen) {
  // Under 2 MB each; read as given, the first two would take a quadratic scan of ten million
  // references or 64 GiB of copies.
  struct Case {
    const char* what;
    Crafted shape;
    bool opens;
  };
  const Case cases[] = {
      {"5000 types sharing one list of 2000 references", {5000, 2000, true, false, 4}, false},
      {"65536 references to one 1 MB block", {1, 65536, false, true, 1u << 20}, false},
      {"two types sharing one list", {2, 1, true, false, 4}, false},
      {"two references to one block", {1, 2, false, true, 4}, false},
      {"65536 references to blocks of their own", {1, 65536, false, false, 4}, true},
      {"1000 types with lists of their own", {1000, 4, false, false, 0}, true},
  };
  for (const Case& c : cases) {
    const auto bytes = Craft(c.shape);
    ASSERT_LT(bytes.size(), 2u << 20) << c.what;
    const auto file = ResourceFile::Parse(bytes);
    ASSERT_EQ(file.has_value(), c.opens) << c.what;
    if (file) {
      EXPECT_EQ(file->resources().size(), std::size_t(c.shape.types) * c.shape.refs) << c.what;
    }
  }
  // A reference list that overlaps the type list it hangs from is shared the same way.
  auto overlapping = Craft({2, 1, false, false, 4});
  // Two blocks of 4 + 4 bytes follow the 256-byte header, then comes the map's 28-byte header:
  // 300.
  const std::size_t typeList = 256 + 2 * 8 + 28;
  // Offset 2 is right after the type count, where the first type entry stands.
  overlapping[typeList + 2 + 8 + 6] = 0, overlapping[typeList + 2 + 8 + 7] = 2;  // second list on the first entry
  EXPECT_FALSE(ResourceFile::Parse(overlapping));
}

TEST(StringLists, IndexFromOneAndEmptyOutOfRange) {
  const auto data = MakeStringList({"Border", "", "Rotation"});
  EXPECT_EQ(IndString(data, 1).view(), "Border");
  EXPECT_EQ(IndString(data, 2).length(), 0);
  EXPECT_EQ(IndString(data, 3).view(), "Rotation");
  for (int16_t index : {int16_t(0), int16_t(-1), int16_t(4), int16_t(32767)})
    EXPECT_EQ(IndString(data, index).length(), 0) << index;

  auto truncated = data;
  // Five bytes are the 2-byte count, the length 6 and two of the six letters.
  truncated.resize(5);  // count says 3, but the first string is cut
  EXPECT_EQ(IndString(truncated, 1).length(), 0);
  EXPECT_EQ(IndString({}, 1).length(), 0);

  const ResourceFile rf = Sample();
  EXPECT_EQ(rf.GetIndString(128, 2).view(), "Opacity");
  EXPECT_EQ(rf.GetIndString(130, 1).length(), 0);  // no such list
}

TEST(ResourceFile, SavesAtomicallyAndFailsCleanly) {
  const vorlent::test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path file = dir / "file.rsrc";
  ASSERT_TRUE(Sample().SaveAtomically(file));
  const auto loaded = ResourceFile::Load(file);
  ASSERT_TRUE(loaded);
  ExpectSameResources(Sample(), *loaded);

  // The missing folder is not made for the save, so the count below stays at one.
  EXPECT_FALSE(Sample().SaveAtomically(dir / "missing" / "file.rsrc"));
  EXPECT_FALSE(ResourceFile::Load(dir / "nothing.rsrc"));
  // Only the file itself is left: no temporary names.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace plat
