// Picture files through file FSSpec records, references and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
