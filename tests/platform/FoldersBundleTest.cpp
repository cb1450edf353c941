/*
 * Checks how the preferences folder is found from the environment and how a bundle folder is
 * opened, read and registered. The tests build the folders they need below a temporary directory
 * and compare the paths that come back. The bundle test goes from an Info file and a saved
 * resource file to an open bundle, then to the registry that finds it by identifier.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/bundle/Bundle.h"
#include "platform/folders/Folders.h"
#include "tests/support/TestSupport.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Shared fixture; the aliases below give it a suite name per subject. tmp_ must be declared before
// dir_, which is initialised from it.
class TempDir : public ::testing::Test {
 protected:
  const vorlent::test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

using PreferencesFolder = TempDir;

TEST_F(PreferencesFolder, FollowsXdgConfigHomeThenHome) {
  fs::create_directories(dir_ / "xdg");
  fs::create_directories(dir_ / "home" / ".config");
  setenv("HOME", (dir_ / "home").c_str(), 1);

  setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
  EXPECT_EQ(FindPreferencesFolder(), dir_ / "xdg");

  setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
  EXPECT_EQ(FindPreferencesFolder(), dir_ / "home" / ".config");

  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(FindPreferencesFolder(), dir_ / "home" / ".config");
}

// An absolute path that doesn't exist gives no folder at all.
TEST_F(PreferencesFolder, MissingFolderIsNotCreated) {
  setenv("XDG_CONFIG_HOME", (dir_ / "missing").c_str(), 1);
  EXPECT_EQ(FindPreferencesFolder(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

using Bundles = TempDir;

TEST_F(Bundles, OpenReadsInfoAndResourceFile) {
  fs::create_directories(dir_ / "Resources");
  std::ofstream(dir_ / "Info") << "# comment\nidentifier = org.example.test\nexecutable = test.so\n"
                               << "resources = test.rsrc\n";
  ResourceFile rf;
  rf.AddResource(Resource{kStringListType, 128, std::nullopt, 0, MakeStringList({"one", "two"})});
  ASSERT_TRUE(rf.SaveAtomically(dir_ / "Resources" / "test.rsrc"));
  std::ofstream(dir_ / "Resources" / "manual.pdf") << "%PDF";

  auto bundle = Bundle::Open(dir_);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->identifier(), "org.example.test");
  EXPECT_EQ(bundle->ExecutablePath(), dir_ / "test.so");
  ASSERT_NE(bundle->Resources(), nullptr);
  // String indices start at 1, so 2 is the last of the two.
  EXPECT_EQ(bundle->Resources()->GetIndString(128, 2).view(), "two");
  EXPECT_EQ(bundle->NamedResource("manual", "pdf"), dir_ / "Resources" / "manual.pdf");
  EXPECT_EQ(bundle->NamedResource("missing", "pdf"), std::nullopt);

  // Opening a bundle doesn't register it; the lookup finds it after RegisterBundle.
  EXPECT_EQ(BundleWithIdentifier("org.example.test"), nullptr);
  const Bundle& registered = RegisterBundle(std::move(*bundle));
  EXPECT_EQ(BundleWithIdentifier("org.example.test"), &registered);
  EXPECT_EQ(&RegisterBundle(*Bundle::Open(dir_)), &registered);  // the first registration stays
}

// Tried first without an Info file, then with one that lacks the identifier.
TEST_F(Bundles, FolderWithoutIdentifierIsNoBundle) {
  EXPECT_FALSE(Bundle::Open(dir_));
  std::ofstream(dir_ / "Info") << "executable = x.so\n";
  EXPECT_FALSE(Bundle::Open(dir_));
}

}  // namespace
}  // namespace plat
