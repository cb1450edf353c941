#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/files/AtomicSave.h"
#include "platform/rsrc/ResourceFile.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/persistence/prefsloader.h"
#include "tests/support/TestSupport.h"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using vorlent::test::FileBytes;
using vorlent::test::TempDir;

bool SameBytes(const pluginDataRec& a, const pluginDataRec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Prefs : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    std::memset(static_cast<void*>(&config_), 0, sizeof config_);
    ResetConfig(&config_, true);
  }
  fs::path File() const { return dir_.path() / "tolmo-Prefs"; }
  // A settings file holding the given record data, and one more resource.
  void WriteFile(const std::vector<uint8_t>& record) const {
    plat::ResourceFile rf;
    rf.AddResource({FourCC("othr"), 7, "Kept", 0, {9, 8, 7}});
    rf.AddResource({cPrefsType, cPrefsID, cPrefsResName, 0, record});
    ASSERT_TRUE(rf.SaveAtomically(File()));
  }
  std::vector<uint8_t> RecordOf(pluginDataRec config) const {
    configSaveRec rec{};
    EXPECT_TRUE(Config2Save(&config, &rec));
    std::vector<uint8_t> bytes(sizeof rec);
    std::memcpy(bytes.data(), &rec, sizeof rec);
    return bytes;
  }

  TempDir dir_;
  pluginDataRec config_;
  std::vector<std::string> planted_;
};

TEST_F(Prefs, FirstStartCreatesTheFileAndWritesTheDefaults) {
  ASSERT_TRUE(CreatePrefsFile());
  ASSERT_TRUE(fs::exists(File()));
  EXPECT_TRUE(plat::ResourceFile::Load(File())->resources().empty());
  const pluginDataRec defaults = config_;
  EXPECT_FALSE(ReadConfig(&config_));
  EXPECT_TRUE(SameBytes(config_, defaults));
  ASSERT_TRUE(SaveConfig(&config_));

  const auto file = plat::ResourceFile::Load(File());
  ASSERT_TRUE(file);
  ASSERT_EQ(file->resources().size(), 1u);
  const plat::Resource* res = file->Get1Resource(cPrefsType, cPrefsID);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->name, "Config Settings");
  ASSERT_EQ(res->data.size(), 396u);
  configSaveRec rec;
  std::memcpy(&rec, res->data.data(), sizeof rec);
  EXPECT_EQ(rec.sizeInBytes, 396u);
  EXPECT_EQ(rec.version, 3u);
  EXPECT_EQ(rec.miscString.view(), "Config save for Zenq iMovie plug-in");
  EXPECT_EQ(rec.sliders[1], 10);
  EXPECT_EQ(rec.sliders[2], 50);
  EXPECT_EQ(rec.frameStartColor, (RGBColor{65535, 0, 0}));
  // Built in a zero-filled block: padding and the unused text tail are zero.
  for (std::size_t i = 137 + 1 + 35; i < 396; ++i) EXPECT_EQ(res->data[i], 0) << "byte " << i;
  EXPECT_TRUE(CreatePrefsFile()) << "an existing file is left as it is";
  EXPECT_EQ(plat::ResourceFile::Load(File())->resources().size(), 1u);
}

TEST_F(Prefs, EveryFieldRoundTripsAndThePictureStays) {
  pluginDataRec saved = config_;
  saved.startRel = {0.125, 0.875, -0.5, 1.75};
  saved.endRel = {0.1, 0.2, 0.3, 0.4};
  for (int i = 1; i <= 6; ++i) {
    saved.sliders[i] = int16_t(-1000 * i + 7);
    saved.colors[i] = RGBColor{uint16_t(0xFFFF - i), uint16_t(0x1234 + i), uint16_t(0x00FF * i)};
  }
  saved.frameStartColor = {1, 2, 3};
  saved.frameEndColor = {65535, 32769, 257};
  saved.mediaType = 3;
  saved.blendMode = -4;
  saved.keepProps = true;
  saved.theOriginalImage = reinterpret_cast<CGImageRef>(0x1000);
  ASSERT_TRUE(CreatePrefsFile());
  ASSERT_TRUE(SaveConfig(&saved));

  config_.theOriginalImage = reinterpret_cast<CGImageRef>(0x2000);
  config_.theRendered = reinterpret_cast<CGImageRef>(0x3000);
  ASSERT_TRUE(ReadConfig(&config_));
  EXPECT_EQ(config_.startRel, saved.startRel);
  EXPECT_EQ(config_.endRel, saved.endRel);
  EXPECT_EQ(config_.sliders, saved.sliders);
  EXPECT_EQ(config_.colors, saved.colors);
  EXPECT_EQ(config_.frameStartColor, saved.frameStartColor);
  EXPECT_EQ(config_.frameEndColor, saved.frameEndColor);
  EXPECT_EQ(config_.mediaType, 3);
  EXPECT_EQ(config_.blendMode, -4);
  EXPECT_TRUE(config_.keepProps);
  EXPECT_EQ(config_.theOriginalImage, reinterpret_cast<CGImageRef>(0x2000));
  EXPECT_EQ(config_.theRendered, reinterpret_cast<CGImageRef>(0x3000));
}

TEST_F(Prefs, ForeignOrShortRecordsAreIgnoredWhole) {
  pluginDataRec other = config_;
  other.sliders[1] = 99;
  other.mediaType = 2;
  struct Case {
    const char* what;
    std::size_t at;
    uint32_t value;  // written at `at` unless at is past the record
    std::size_t size;
  };
  const Case cases[] = {
      {"version 2", 4, 2, 396},
      {"the other byte order's size", 0, 394, 396},
      {"size read in the other byte order", 0, 0x8C010000, 396},
      {"a record one byte short", 400, 0, 395},
  };
  for (const Case& c : cases) {
    auto record = RecordOf(other);
    if (c.at < record.size()) std::memcpy(record.data() + c.at, &c.value, sizeof c.value);
    record.resize(c.size);
    WriteFile(record);
    const pluginDataRec before = config_;
    EXPECT_FALSE(ReadConfig(&config_)) << c.what;
    EXPECT_TRUE(SameBytes(config_, before)) << c.what;
  }

  auto record = RecordOf(other);
  std::memcpy(record.data() + 137, "\x05Other", 6);  // any text is accepted
  WriteFile(record);
  EXPECT_TRUE(ReadConfig(&config_));
  EXPECT_EQ(config_.sliders[1], 99);
  EXPECT_EQ(config_.mediaType, 2);
}

TEST_F(Prefs, SaveReplacesTheRecordAndKeepsOtherResources) {
  WriteFile(RecordOf(config_));
  config_.sliders[3] = 25;
  ASSERT_TRUE(SaveConfig(&config_));
  config_.sliders[3] = 75;
  ASSERT_TRUE(SaveConfig(&config_));

  const auto file = plat::ResourceFile::Load(File());
  ASSERT_TRUE(file);
  ASSERT_EQ(file->resources().size(), 2u);
  const plat::Resource* kept = file->Get1Resource(FourCC("othr"), 7);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->name, "Kept");
  EXPECT_EQ(kept->data, (std::vector<uint8_t>{9, 8, 7}));
  pluginDataRec back = config_;
  back.sliders[3] = 0;
  ASSERT_TRUE(ReadConfig(&back));
  EXPECT_EQ(back.sliders[3], 75);
}

TEST_F(Prefs, MissingFolderOrFileWritesNothing) {
  EXPECT_FALSE(SaveConfig(&config_)) << "the file is not created by a save";
  EXPECT_FALSE(fs::exists(File()));

  setenv("XDG_CONFIG_HOME", (dir_.path() / "missing").c_str(), 1);
  EXPECT_FALSE(CreatePrefsFile());
  EXPECT_FALSE(ReadConfig(&config_));
  EXPECT_FALSE(SaveConfig(&config_));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));

  EXPECT_FALSE(ReadConfig(nullptr));
  EXPECT_FALSE(SaveConfig(nullptr));
  configSaveRec rec{};
  EXPECT_FALSE(Config2Save(nullptr, &rec));
  EXPECT_FALSE(Config2Save(&config_, nullptr));
  EXPECT_FALSE(Save2Config(&config_, {}));
}

TEST_F(Prefs, UnreadableFileIsNeitherReadNorOverwritten) {
  std::ofstream(File(), std::ios::binary) << "not a resource file at all";
  const auto before = FileBytes(File());
  EXPECT_TRUE(CreatePrefsFile());
  EXPECT_FALSE(ReadConfig(&config_));
  EXPECT_FALSE(SaveConfig(&config_));
  EXPECT_EQ(FileBytes(File()), before);

  fs::remove(File());
  fs::create_directory(File());  // the name taken by a folder
  EXPECT_FALSE(CreatePrefsFile());
  EXPECT_FALSE(SaveConfig(&config_));
}

TEST_F(Prefs, FailedWriteReportsFalseAndKeepsTheOldFile) {
  WriteFile(RecordOf(config_));
  const auto before = FileBytes(File());
  vorlent::test::InFreshProcess([&] {
    // A file size limit makes every write past it fail, also for root.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    config_.sliders[1] = 42;
    EXPECT_FALSE(SaveConfig(&config_));
  });
  EXPECT_EQ(FileBytes(File()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

std::size_t EntriesIn(const fs::path& dir) {
  return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(Prefs, SaveLeavesAloneWhatItShouldAndKeepsWhatTheFileWas) {
  const fs::path dotfiles = dir_.path() / "dotfiles";
  struct Case {
    const char* what;
    std::function<void()> arrange;  // with the defaults' record in the file
    bool saved;                     // SaveConfig of a changed configuration
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a read-only file is left and nothing saved", [&] { fs::permissions(File(), fs::perms(0444)); }, false,
       [&] { EXPECT_EQ((StatOf(File()).st_mode & 07777), 0444u); }},
      {"a newer release's record is left, and defaults stand in memory",
       [&] {
         pluginDataRec newer = config_;
         newer.sliders[cOpacitySlider] = 77;
         auto record = RecordOf(newer);
         record[4] = 4;  // version 4
         WriteFile(record);
         pluginDataRec read = config_;
         EXPECT_FALSE(ReadConfig(&read));
         EXPECT_TRUE(SameBytes(read, config_));
       },
       false,
       [&] {
         pluginDataRec read = config_;
         EXPECT_FALSE(ReadConfig(&read)) << "still the newer record";
       }},
      {"a linked file is updated where it lies and the link stays",
       [&] {
         fs::create_directory(dotfiles);
         fs::rename(File(), dotfiles / "prefs");
         fs::create_symlink("dotfiles/prefs", File());
       },
       true,
       [&] {
         EXPECT_TRUE(fs::is_symlink(File()));
         EXPECT_EQ(EntriesIn(dotfiles), 1u) << "no temporary left beside the target";
         pluginDataRec read = config_;
         ResetConfig(&read, false);
         EXPECT_TRUE(ReadConfig(&read));
         EXPECT_EQ(read.sliders[cOpacitySlider], 99);
       }},
      {"a replaced file keeps its owner, group and mode",
       [&] {
         ASSERT_EQ(::chown(File().c_str(), 1234, 5678), 0);
         fs::permissions(File(), fs::perms(0640));
       },
       true,
       [&] {
         const struct stat st = StatOf(File());
         EXPECT_EQ(st.st_uid, 1234u);
         EXPECT_EQ(st.st_gid, 5678u);
         EXPECT_EQ((st.st_mode & 07777), 0640u);
       }},
      {"a dead process's temporary goes; a live one's, and files that only look like one, stay",
       [&] {
         // A temporary as a save makes it, under our own process number and a dead one's.
         const std::string live = plat::TemporaryName(File()).filename().string();
         const std::string ours = ".vorlent-" + std::to_string(::getpid()) + "@";
         const pid_t gone = ::fork();
         if (gone == 0) ::_exit(0);
         ASSERT_GT(gone, 0);
         ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
         std::string dead = live;
         dead.replace(dead.find(ours), ours.size(), ".vorlent-" + std::to_string(gone) + "@");
         planted_ = {dead, live, "tolmo-Prefs.backup", "tolmo-Prefs.dead01", "tolmo-Prefs.old"};
         for (const std::string& name : planted_) {
           std::ofstream(dir_.path() / name) << "half a file";
           const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
           ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() / name).c_str(), hourAgo, 0), 0);
         }
       },
       true,
       [&] {
         EXPECT_FALSE(fs::exists(dir_.path() / planted_[0])) << planted_[0];
         for (std::size_t i = 1; i < planted_.size(); ++i)
           EXPECT_TRUE(fs::exists(dir_.path() / planted_[i])) << planted_[i] << " is not a dead process's temporary";
       }},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    ResetConfig(&config_, true);
    WriteFile(RecordOf(config_));
    if (!root && std::string_view(c.what).find("owner") != std::string_view::npos) continue;  // needs chown
    c.arrange();
    const auto before = FileBytes(File());
    const ino_t inode = StatOf(File()).st_ino;
    if (c.saved) {
      EXPECT_TRUE(SaveConfig(&config_));
      EXPECT_EQ(StatOf(File()).st_ino, inode) << "an unchanged record is not written again";
    }
    config_.sliders[cOpacitySlider] = 99;
    EXPECT_EQ(SaveConfig(&config_), c.saved);
    if (!c.saved) {
      EXPECT_EQ(FileBytes(File()), before);
    }
    c.check();
  }
}

}  // namespace
}  // namespace tamrik
