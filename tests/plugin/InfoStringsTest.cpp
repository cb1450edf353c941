// The information answer's texts come from the bundle's string lists, copied bounded by their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/bundle/Bundle.h"
#include "plugin/host/iMovieGlue.h"
#include "tests/support/TestSupport.h"

namespace tamrik {
namespace {

TEST(InfoStrings, CopiesAreBoundedByTheirFieldsAndMissingTextsAreEmpty) {
  vorlent::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Resources");
  std::ofstream(dir.path() / "Info") << "identifier = com.zenq.plurava.tamrik\nresources = test.rsrc\n";
  plat::ResourceFile rf;
  rf.AddResource({plat::kStringListType, 128, std::nullopt, 0, plat::MakeStringList({std::string(200, 'L'), "", "R"})});
  rf.AddResource({plat::kStringListType, 129, std::nullopt, 0, plat::MakeStringList({"a", "b"})});
  rf.AddResource({plat::kStringListType, 130, std::nullopt, 0, plat::MakeStringList({std::string(40, 'B')})});
  ASSERT_TRUE(rf.SaveAtomically(dir.path() / "Resources" / "test.rsrc"));
  plat::RegisterBundle(*plat::Bundle::Open(dir.path()));

  HYPluginParams params;
  std::memset(static_cast<void*>(&params), 'X', sizeof params);
  params.getInfo2.selectedFrames = 33;
  SetFilterParamInfo(0, &params);

  const auto& sliders = params.getInfo2.filterSliders;
  EXPECT_EQ(std::strlen(sliders[0].label), 127u);
  EXPECT_EQ(sliders[0].label[0], 'L');
  EXPECT_EQ(sliders[1].label[0], '\0') << "an empty string";
  EXPECT_STREQ(sliders[2].label, "R");
  EXPECT_STREQ(sliders[0].minLabel, "a");
  EXPECT_STREQ(sliders[0].maxLabel, "b");
  EXPECT_EQ(sliders[1].minLabel[0], '\0') << "past the end of the list";
  EXPECT_EQ(std::strlen(params.getInfo3.buttonTitle), 31u);
  EXPECT_EQ(params.getInfo2.group[0], '\0') << "a list the file lacks";
  EXPECT_EQ(params.getInfo.framesToBeRendered, 33);
  EXPECT_EQ(params.getInfo.takeFromClipAfter, 33);
}

}  // namespace
}  // namespace tamrik
