// The effect module driven as a host drives it: loaded with dlopen from the bundle, called
// through `main` with a parameter block and a callback table that this test owns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/abi/HostABI.h"
#include "platform/memory/Memory.h"
#include "platform/rsrc/ResourceFile.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;
using vorlent::test::InFreshProcess;
using vorlent::test::TempDir;

using MainProc = uint32_t (*)(int32_t, HYPluginParams*);

int gAllocations = 0;
uint32_t gLastSize = 0;

Ptr CountingNewPtrClear(uint32_t size) {
  ++gAllocations;
  gLastSize = size;
  return NewPtrClear(size);
}

HYPluginResult Unimplemented() { return kPluginUnimplemented; }

struct Host {
  HYProcs procs{};
  HYPluginParams params{};
  MainProc entry = nullptr;

  Host() {
    void* module = dlopen(VORLENT_BUNDLE_DIR "/tamrik.so", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    if (module) entry = reinterpret_cast<MainProc>(dlsym(module, "main"));
    EXPECT_NE(entry, nullptr);
    procs.NewPtrClear = &CountingNewPtrClear;
    procs.NewPtr = &CountingNewPtrClear;
    procs.DisposePtr = &DisposePtr;
    procs.ptocstr = &Unimplemented;
    params.interfaceVersion = 4;
    params.procs = &procs;
  }
  uint32_t Call(HYPluginSelector selector) {
    params.selector = selector;
    return entry(selector, &params);
  }
};

void UsePreferencesFolder(const fs::path& folder) { setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }

TEST(Entry, ModuleExportsMainAndRefusesNilOrOldBlocks) {
  TempDir prefs;
  InFreshProcess([&] {
    UsePreferencesFolder(prefs.path());
    Host host;
    EXPECT_EQ(host.entry(kPlugGetInfo, nullptr), kPluginBadParams);
    host.params.interfaceVersion = 3;
    EXPECT_EQ(host.Call(kPlugGetInfo), kPluginAppIsTooOld);
    host.params.interfaceVersion = -1;
    EXPECT_EQ(host.Call(kPlugGetInfo), kPluginAppIsTooOld);
    EXPECT_EQ(gAllocations, 0) << "a refused call must not initialise";
    EXPECT_FALSE(fs::exists(prefs.path() / "tolmo-Prefs"));

    host.params.interfaceVersion = 4;
    EXPECT_EQ(host.Call(kPlugGetInfo), kPluginOK);
    EXPECT_EQ(gAllocations, 1);
  });
}

TEST(Entry, FirstCallInitialisesOnceAndCreatesTheSettingsFile) {
  TempDir prefs;
  InFreshProcess([&] {
    UsePreferencesFolder(prefs.path());
    Host host;
    EXPECT_EQ(host.Call(kPlugDrawIcon), kPluginOK);  // any selector initialises
    EXPECT_EQ(gAllocations, 1);
    EXPECT_GT(gLastSize, 0u);
    EXPECT_EQ(host.Call(kPlugGetInfo), kPluginOK);
    EXPECT_EQ(gAllocations, 1) << "the configuration is allocated once per process";

    const auto file = ResourceFile::Load(prefs.path() / "tolmo-Prefs");
    ASSERT_TRUE(file);
    const Resource* record = file->Get1Resource(FourCC("Pref"), 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "Config Settings");
    ASSERT_EQ(record->data.size(), 396u);
    uint32_t head[2];
    std::memcpy(head, record->data.data(), sizeof head);
    EXPECT_EQ(head[0], 396u);
    EXPECT_EQ(head[1], 3u);
  });
}

TEST(Entry, MissingPreferencesFolderCreatesNoFolderAndNoFile) {
  TempDir root;
  InFreshProcess([&] {
    UsePreferencesFolder(root.path() / "config");
    Host host;
    EXPECT_EQ(host.Call(kPlugGetInfo), kPluginOK);
    EXPECT_FALSE(fs::exists(root.path() / "config"));
    EXPECT_TRUE(fs::is_empty(root.path()));
  });
}

TEST(Entry, InformationRequestDescribesAFilterWithThreeSliders) {
  TempDir prefs;
  InFreshProcess([&] {
    UsePreferencesFolder(prefs.path());
    Host host;
    host.params.getInfo.pluginFlags = 0x5;  // the host's own bits stay
    host.params.getInfo.framesToBeRendered = 77;
    host.params.getInfo.takeFromClipBefore = 9;
    host.params.getInfo.mustTakeFromSingleClips = 1;
    host.params.getInfo2.selectedFrames = 120;
    ASSERT_EQ(host.Call(kPlugGetInfo), kPluginOK);

    const auto& info = host.params.getInfo;
    EXPECT_EQ(info.pluginType, kPluginFilterType);
    EXPECT_EQ(info.pluginFlags, 0x1385u);
    EXPECT_EQ(info.framesToBeRendered, 120);
    EXPECT_EQ(info.takeFromClipBefore, 0);
    EXPECT_EQ(info.takeFromClipAfter, 120);
    EXPECT_EQ(info.minSpeedFrames, 0);
    EXPECT_EQ(info.maxSpeedFrames, 0);
    EXPECT_EQ(info.mustTakeFromSingleClips, 0);
    EXPECT_EQ(host.params.getInfo2.baseMemoryNeeded, 50000);

    const char* labels[3][3] = {
        {"Border", "None", "Wide"}, {"Opacity", "Clear", "Solid"}, {"Rotation", "None", "Full turn"}};
    for (int i = 0; i < 3; ++i) {
      const auto& s = host.params.getInfo2.filterSliders[i];
      EXPECT_EQ(s.defaultValue, 0.5f);
      EXPECT_STREQ(s.label, labels[i][0]);
      EXPECT_STREQ(s.minLabel, labels[i][1]);
      EXPECT_STREQ(s.maxLabel, labels[i][2]);
    }
    EXPECT_STREQ(host.params.getInfo3.buttonTitle, "Picture Settings...");
    EXPECT_STREQ(host.params.getInfo2.group, "Picture Effects");
  });
}

TEST(Entry, SelectorsWithoutHandlerAnswerOkAndChangeNothing) {
  TempDir prefs;
  InFreshProcess([&] {
    UsePreferencesFolder(prefs.path());
    Host host;
    ASSERT_EQ(host.Call(kPlugGetInfo), kPluginOK);
    for (const int selector :
         {int(kPlugDrawIcon), int(kPlugDrawThumbNail), int(kPlugCallOnceWithInitAndTerminate), 42}) {
      host.params.selector = HYPluginSelector(selector);
      unsigned char before[sizeof(HYPluginParams)];
      std::memcpy(before, &host.params, sizeof before);
      EXPECT_EQ(host.entry(selector, &host.params), kPluginOK) << int(selector);
      EXPECT_EQ(std::memcmp(before, &host.params, sizeof before), 0) << int(selector);
    }
  });
}

}  // namespace
