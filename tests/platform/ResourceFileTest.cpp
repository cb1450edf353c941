#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/rsrc/ResourceFile.h"
#include "tests/support/TestSupport.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

ResourceFile Sample() {
  ResourceFile rf;
  rf.AddResource({kStringListType, 128, "Slider labels", 0, MakeStringList({"Border", "Opacity", ""})});
  rf.AddResource({FourCC("Pref"), 1, "Config Settings", 0, std::vector<uint8_t>(396, 0xAB)});
  rf.AddResource({kStringListType, 129, std::nullopt, 0, MakeStringList({"x"})});
  rf.AddResource({FourCC("TEST"), -5, std::string(255, 'n'), 0x20, {}});
  return rf;
}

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
  auto u32 = [&](std::size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  auto u16 = [&](std::size_t at) { return uint16_t(bytes[at] << 8 | bytes[at + 1]); };
  const uint32_t dataOff = u32(0), mapOff = u32(4), dataLen = u32(8), mapLen = u32(12);
  EXPECT_EQ(dataOff, 256u);
  EXPECT_EQ(mapOff, dataOff + dataLen);
  EXPECT_EQ(bytes.size(), std::size_t(mapOff) + mapLen);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[mapOff + i], bytes[i]) << "header copy byte " << i;
  const std::size_t typeList = mapOff + u16(mapOff + 24);
  EXPECT_EQ(u16(typeList), 2);  // three types, stored as count - 1
  EXPECT_EQ(u32(typeList + 2), kStringListType);
  EXPECT_EQ(u16(typeList + 6), 1);  // two string lists
}

TEST(ResourceFile, AddReplacesAndRemoveDeletes) {
  ResourceFile rf = Sample();
  rf.AddResource({FourCC("Pref"), 1, "Config Settings", 0, {1, 2, 3}});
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
  const std::size_t typeList = mapOff + 28;
  const std::size_t firstRef = typeList + 2 + 3 * 8;
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<uint8_t> bytes;
  };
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
    auto bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + std::ptrdiff_t(c.at));
    EXPECT_FALSE(ResourceFile::Parse(bad)) << c.what;
  }
}

TEST(StringLists, IndexFromOneAndEmptyOutOfRange) {
  const auto data = MakeStringList({"Border", "", "Rotation"});
  EXPECT_EQ(IndString(data, 1).view(), "Border");
  EXPECT_EQ(IndString(data, 2).length(), 0);
  EXPECT_EQ(IndString(data, 3).view(), "Rotation");
  for (int16_t index : {int16_t(0), int16_t(-1), int16_t(4), int16_t(32767)})
    EXPECT_EQ(IndString(data, index).length(), 0) << index;

  auto truncated = data;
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

  EXPECT_FALSE(Sample().SaveAtomically(dir / "missing" / "file.rsrc"));
  EXPECT_FALSE(ResourceFile::Load(dir / "nothing.rsrc"));
  // Only the file itself is left: no temporary names.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace plat
