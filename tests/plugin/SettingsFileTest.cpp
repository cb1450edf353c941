// The settings file as a host meets it: what a host writes is what the effect saves, and what
// the effect saves a host reads.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "plugin/engine/DataHandling.h"
#include "plugin/persistence/SettingsFile.h"
#include "plugin/persistence/prefsloader.h"
#include "tests/support/TestSupport.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using vorlent::test::FileBytes;
using vorlent::test::TempDir;

// Stores the same settings once through the effect's own save and once through the host's
// WriteSavedRecord, then compares the two files byte for byte. Separate folders keep either write
// from touching the other's file.
TEST(SettingsFile, HostWritesTheBytesTheEffectSavesAndReadsThemBack) {
  TempDir effectDir, hostDir;
  pluginDataRec config;
  std::memset(static_cast<void*>(&config), 0, sizeof config);
  ResetConfig(&config, true);
  config.startRel = {0.3, 0.9, 0.1, 0.8};
  config.sliders[cBorderSlider] = 7;
  config.sliders[cOpacitySlider] = 64;
  config.sliders[cRotationSlider] = 37;
  config.colors[cBorderColor] = {0x2020, 0x4040, 0xE0E0};
  config.blendMode = 9;
  config.keepProps = true;
  // This must come before CreatePrefsFile and SaveConfig, because the effect finds its preferences
  // folder through this variable.
  setenv("XDG_CONFIG_HOME", effectDir.path().c_str(), 1);
  ASSERT_TRUE(CreatePrefsFile());
  ASSERT_TRUE(SaveConfig(&config));

  configSaveRec record = NewSavedRecord();
  record.startRel = config.startRel;
  record.endRel = config.endRel;
  record.colors = config.colors;
  record.sliders = config.sliders;
  record.frameStartColor = config.frameStartColor;
  record.frameEndColor = config.frameEndColor;
  record.mediaType = config.mediaType;
  record.blendMode = config.blendMode;
  record.keepProps = 1;
  const fs::path hostFile = hostDir.path() / PrefsFileName();
  ASSERT_TRUE(WriteSavedRecord(hostFile, record));
  // The effect's file is named literally here and through PrefsFileName() in the read below, so
  // the test also fails if the two names part ways.
  EXPECT_EQ(FileBytes(hostFile), FileBytes(effectDir.path() / "tolmo-Prefs"));

  const auto read = ReadSavedRecord(effectDir.path() / PrefsFileName());
  ASSERT_TRUE(read);
  // The comparison covers the whole record, so fields the test never set must also match what
  // NewSavedRecord put there.
  EXPECT_EQ(std::memcmp(&*read, &record, sizeof record), 0);
  EXPECT_EQ(read->sliders[cRotationSlider], 37);
}

TEST(SettingsFile, WriterKeepsOtherResourcesAndLeavesAForeignFileAlone) {
  TempDir dir;
  const fs::path file = dir.path() / PrefsFileName();
  plat::ResourceFile rf;
  rf.AddResource({plat::FourCC("othr"), 7, "Kept", 0, {9, 8, 7}});
  ASSERT_TRUE(rf.SaveAtomically(file));
  // A valid resource file without the record gives an empty result, just as a missing file does at
  // the end of this test.
  EXPECT_FALSE(ReadSavedRecord(file)) << "no record yet";
  configSaveRec record = NewSavedRecord();
  record.sliders[cOpacitySlider] = 40;
  ASSERT_TRUE(WriteSavedRecord(file, record));
  const auto back = plat::ResourceFile::Load(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->resources().size(), 2u);
  ASSERT_NE(back->Get1Resource(plat::FourCC("othr"), 7), nullptr);
  EXPECT_EQ(ReadSavedRecord(*back)->sliders[cOpacitySlider], 40);

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // read. A file that can't be parsed must make the write fail and keep its bytes, not be
  // replaced.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a resource file";
  EXPECT_FALSE(ReadSavedRecord(file));
  EXPECT_FALSE(WriteSavedRecord(file, record));
  const auto bytes = FileBytes(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "not a resource file");
  EXPECT_FALSE(ReadSavedRecord(dir.path() / "missing"));
}

}  // namespace
}  // namespace tamrik
