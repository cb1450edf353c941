// Picture files through file FSSpec records, references and paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/toolbox/Automation.h"
#include "plugin/util/EasyFile.h"
#include "plugin/util/commonprocs.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace tamrik;

const fs::path kSample = fs::path(VORLENT_SOURCE_DIR) / "resources" / "sample-picture.png";

TEST(EasyFile, ReadsThePictureByFSSpecFSRefAndPath) {
  const plat::FSSpec fss = plat::MakeFSSpec(kSample);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fss.name + 1), fss.name[0]), "sample-picture.png");
  for (plat::CGImageRef image : {GetCGImageFromFSSUsingCG(fss), GetCGImageFromFSRefUsingCG(plat::MakeFSRef(kSample)),
                                 GetCGImageFromURLUsingCG(kSample)}) {
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(plat::CGImageGetWidth(image), 320u);
    EXPECT_EQ(plat::CGImageGetHeight(image), 240u);
    plat::CGImageRelease(image);
  }
}

TEST(EasyFile, UnknownOrVanishedFilesGiveNothing) {
  plat::FSSpec unknown{};
  unknown.parID = 123456;
  EXPECT_EQ(FSSpec2FSRef(unknown), plat::FSRef{});
  EXPECT_EQ(GetCGImageFromFSSUsingCG(unknown), nullptr);
  EXPECT_EQ(GetCGImageFromFSRefUsingCG(plat::FSRef{}), nullptr);

  const vorlent::test::TempDir tmp;
  const fs::path gone = tmp.path() / "vanished.png";
  fs::copy_file(kSample, gone, fs::copy_options::overwrite_existing);
  const plat::FSSpec fss = plat::MakeFSSpec(gone);
  EXPECT_NE(FSSpec2FSRef(fss), plat::FSRef{});
  fs::remove(gone);
  EXPECT_EQ(FSSpec2FSRef(fss), plat::FSRef{});
  EXPECT_EQ(GetCGImageFromFSSUsingCG(fss), nullptr);
}

TEST(EasyFile, LongNamesAreCutForDisplayButStillResolve) {
  const vorlent::test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path longName = dir / (std::string(70, 'n') + ".png");
  fs::copy_file(kSample, longName, fs::copy_options::overwrite_existing);
  const plat::FSSpec fss = plat::MakeFSSpec(longName);
  EXPECT_EQ(fss.name[0], 63);
  plat::CGImageRef image = GetCGImageFromFSSUsingCG(fss);
  EXPECT_NE(image, nullptr);
  plat::CGImageRelease(image);
  fs::remove(longName);
}

// The chooser through the toolbox's queue of answers.
TEST(EasyFile, TheChooserGivesOneFileOrLeavesTheOutputAloneOnACancel) {
  const vorlent::test::TempDir tmp;
  const fs::path chosen = tmp.path() / "never-seen-before.png";  // not yet in the path table
  fs::copy_file(kSample, chosen);
  plat::automation::AnswerFile(chosen);
  plat::FSSpec file{};
  ASSERT_TRUE(EasyNavGetFile("Please choose an image", plat::FourCC("****"), plat::FourCC("****"), false, file));
  EXPECT_EQ(plat::FSSpecPath(file), chosen);
  plat::CGImageRef image = GetCGImageFromFSSUsingCG(file);
  EXPECT_NE(image, nullptr);
  plat::CGImageRelease(image);

  plat::automation::AnswerFile(std::nullopt);
  const plat::FSSpec before = file;
  EXPECT_FALSE(EasyNavGetFile("Please choose an image", plat::FourCC("PNGf"), plat::FourCC("8BIM"), true, file));
  EXPECT_EQ(std::memcmp(&before, &file, sizeof file), 0);
  EXPECT_EQ(plat::automation::FileTitlesSeen().back(), "Please choose an image") << "the message is the title";
  plat::automation::Clear();
}

TEST(EasyFile, AListOfMoreThanFourFilesCountsThemAllAndKeepsTheFirstFour) {
  plat::AEDescList list;
  for (int i = 1; i <= 6; ++i) list.files.push_back(fs::path("/tmp") / ("file" + std::to_string(i) + ".png"));
  FileList files;
  files.count = 99;
  EXPECT_EQ(AEDescListToFileList(list, files), plat::noErr);
  EXPECT_EQ(files.count, 6);
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(plat::FSSpecPath(files.spec[i]), list.files[i - 1]);
  EXPECT_EQ(AEDescListToFileList(plat::AEDescList{}, files), plat::noErr);
  EXPECT_EQ(files.count, 0);
}

}  // namespace
