// Projects as the editors built on MLT write them, rendered by melt started in another folder:
// the picture in the rectangle the editor's handles give, its red border, and an opacity
// keyframed from 0 at the first frame to 1 at the last. Projects of MLT's own filter name the
// picture beside them (logo.png); those saved with the frei0r filter keep rendering as before.
// And the files that describe the filters to the editors and to melt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "filter/FilterInstance.h"
#include "mlt/Properties.h"
#include "tests/frei0r/MeltRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = VORLENT_SOURCE_DIR;
const std::string kFilterDir = std::string(VORLENT_BINARY_DIR) + "/frei0r";
const std::string kMltEnv = std::string("MLT_REPOSITORY=") + VORLENT_MLT_REPOSITORY + " MLT_DATA=" + VORLENT_MLT_DATA;
constexpr int kW = 720, kH = 576, kFrames = 50;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool MeltUnderSanitizers() { return std::string_view(VORLENT_HOST_ENV).size() > 0; }

class EditorProject : public ::testing::TestWithParam<const char*> {
 protected:
  vorlent::test::TempDir tmp_;
  const fs::path dir = tmp_.path();

  struct Pixel {
    int r, g, b;
  };
  static Pixel At(const std::string& frames, int frame, int x, int y) {
    const std::size_t i = ((std::size_t(frame) * kH + std::size_t(y)) * kW + std::size_t(x)) * 4;
    return {uint8_t(frames[i]), uint8_t(frames[i + 1]), uint8_t(frames[i + 2])};
  }
  static int Distance(Pixel a, Pixel b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }
};

TEST_P(EditorProject, RendersThePictureInItsRectangleFadingAsKeyframed) {
  if (MeltUnderSanitizers()) GTEST_SKIP() << "melt does not run under the preloaded sanitizers";
  const fs::path clip = dir / "clip.mp4";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                         "color=c=0x204060:s=720x576:r=25:d=2 -vf setsar=16/15 "
                         "-pix_fmt yuv420p '" +
                         clip.string() + "'")
                            .c_str()),
            0);
  std::string project = ReadText(kSource / "tests" / "editors" / GetParam());
  ASSERT_FALSE(project.empty());
  const fs::path picture = kSource / "resources" / "sample-picture.png", projectDir = dir / "project",
                 elsewhere = dir / "elsewhere";
  fs::create_directories(projectDir);
  fs::create_directories(elsewhere);
  fs::copy_file(picture, projectDir / "logo.png");
  project = Replace(Replace(Replace(project, "@CLIP@", clip.string()), "@PICTURE@", picture.string()), "@ROOT@",
                    projectDir.string());
  const fs::path file = projectDir / GetParam(), out = dir / "out.rgba";
  std::ofstream(file) << project;
  const std::size_t bytes = std::size_t(kW) * kH * 4 * kFrames;
  vorlent::test::RunMelt("cd '" + elsewhere.string() + "' && " + kMltEnv + " FREI0R_PATH=" + kFilterDir,
                         "'" + file.string() + "'", out, bytes);
  const std::string frames = ReadText(out);
  ASSERT_EQ(frames.size(), bytes);

  // The rectangle is 180,144 360x288; the border is inside it, 3 pixels in from the left edge.
  const Pixel clipColour = At(frames, 0, 10, 10);
  EXPECT_LT(Distance(clipColour, {0x20, 0x40, 0x60}), 12);
  const int last = kFrames - 1;
  const Pixel border = At(frames, last, 183, 288);
  EXPECT_GT(border.r, 200);
  EXPECT_LT(border.g + border.b, 80) << border.g << " " << border.b;
  EXPECT_LT(Distance(At(frames, last, 175, 288), clipColour), 12) << "outside the rectangle";
  EXPECT_LT(Distance(At(frames, last, 360, 139), clipColour), 12) << "above the rectangle";
  // Opacity 0 at the first frame, rising to 1 at the last.
  EXPECT_LT(Distance(At(frames, 0, 183, 288), clipColour), 12);
  const int quarter = Distance(At(frames, 12, 183, 288), clipColour),
            half = Distance(At(frames, 25, 183, 288), clipColour), full = Distance(border, clipColour);
  EXPECT_LT(quarter, half);
  EXPECT_LT(half, full);
  EXPECT_NEAR(half, full / 2, full / 8);

  // A project that names no root folder of its own (as Shotcut saves them) is read against its
  // folder, so the picture beside it moves with it. (Kdenlive writes the folder it saved in.)
  if (project.find("root=") == std::string::npos) {
    const fs::path moved = dir / "moved";
    fs::rename(projectDir, moved);
    vorlent::test::RunMelt("cd '" + elsewhere.string() + "' && " + kMltEnv + " FREI0R_PATH=" + kFilterDir,
                           "'" + (moved / GetParam()).string() + "'", out, bytes);
    EXPECT_TRUE(ReadText(out) == frames) << "the moved project renders otherwise";
  }
}

INSTANTIATE_TEST_SUITE_P(Editors, EditorProject,
                         ::testing::Values("kdenlive-native.kdenlive", "shotcut-native.mlt",
                                           "kdenlive-project.kdenlive", "shotcut-project.mlt"),
                         [](const auto& param) {
                           const std::string name = param.param;
                           return name.substr(0, 7) + (name.find("native") != std::string::npos ? "" : "Frei0r");
                         });

// Every parameter the editors' panels set is one the filter they name takes: MLT's own filter
// by its properties, the frei0r filter by the table's names.
TEST(EditorPanels, NameOnlyTheFiltersParameters) {
  std::set<std::string> frei0r, native;
  for (int i = 0; i < vorlent_filter::kParamCount; ++i) {
    frei0r.insert(vorlent_filter::GetParamInfo(i).name);
    native.insert(vorlent_mlt::PropertyOf(i).name);
  }
  struct Panel {
    fs::path file;
    std::regex property;
    const std::set<std::string>& names;
  };
  const std::regex kdenlive(R"re(<parameter [^>]*name="([^"]+)")re");
  const Panel panels[] = {
      {kSource / "editors" / "kdenlive" / "vorlent.xml", kdenlive, native},
      {kSource / "editors" / "kdenlive" / "frei0r_vorlent.xml", kdenlive, frei0r},
      {kSource / "editors" / "shotcut" / "vorlent" / "meta.qml", std::regex(R"re(property: '([^']+)')re"), native},
      {kSource / "editors" / "shotcut" / "vorlent" / "ui.qml", std::regex(R"re(filter\.set\('([^']+)')re"), native},
      {kSource / "editors" / "shotcut" / "vorlent-frei0r" / "meta.qml", std::regex(R"re(property: '([^']+)')re"), frei0r},
      {kSource / "editors" / "shotcut" / "vorlent-frei0r" / "ui.qml", std::regex(R"re(filter\.set\('([^']+)')re"), frei0r},
  };
  for (const Panel& panel : panels) {
    const std::string text = ReadText(panel.file);
    int found = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), panel.property), end; it != end; ++it, ++found)
      EXPECT_TRUE(panel.names.count((*it)[1].str())) << panel.file << " sets " << (*it)[1].str();
    EXPECT_GE(found, 4) << panel.file;
  }
}

// Both editors' panels for MLT's own filter: one name, found by the words users search for,
// rotation in degrees, the rectangle keyframed, and the same starting look.
TEST(EditorPanels, AgreeOnTheNameWordsAndStartingLook) {
  const std::string kdenlive = ReadText(kSource / "editors" / "kdenlive" / "vorlent.xml"),
                    meta = ReadText(kSource / "editors" / "shotcut" / "vorlent" / "meta.qml"),
                    ui = ReadText(kSource / "editors" / "shotcut" / "vorlent" / "ui.qml");
  EXPECT_NE(kdenlive.find("<name>Picture in Frame</name>"), std::string::npos);
  EXPECT_NE(meta.find("name: qsTr('Picture in Frame')"), std::string::npos);
  for (const char* word : {"logo", "overlay", "watermark", "picture"}) {
    EXPECT_NE(kdenlive.find(word), std::string::npos) << word;
    EXPECT_NE(meta.find(word), std::string::npos) << word;
  }
  EXPECT_NE(kdenlive.find(R"(name="rotation" default="0" min="-360" max="360")"), std::string::npos);
  EXPECT_NE(meta.find("minimum: -360"), std::string::npos);
  EXPECT_NE(ui.find("id: rectKeyframes"), std::string::npos);
  // The same start: the whole frame, proportions kept, half opaque, a tenth's border.
  for (const char* setting : {R"(name="rect" default="0 0 %width %height")", R"(name="keep proportions" default="1")",
                              R"(name="opacity" default="0.5")", R"(name="border width" default="0.1")"})
    EXPECT_NE(kdenlive.find(setting), std::string::npos) << setting;
  for (const char* setting : {"Qt.rect(0, 0, profile.width, profile.height)", "'keep proportions', 1", "'opacity', 0.5",
                              "'border width', 0.1"})
    EXPECT_NE(ui.find(setting), std::string::npos) << setting;
}

// melt -query shows the filters' own metadata (read from MLT's data folder): names, ranges and
// the blend modes to choose from.
TEST(MeltQuery, ShowsTheMetadataWrittenFromTheTable) {
  if (MeltUnderSanitizers()) GTEST_SKIP() << "melt does not run under the preloaded sanitizers";
  vorlent::test::TempDir tmp;
  // MLT's data folder with ours added: every entry linked, frei0r/ a folder of links plus ours.
  const fs::path data = tmp.path() / "mlt", system = "/usr/share/mlt-7";
  if (!fs::is_directory(system)) GTEST_SKIP() << "no MLT data folder";
  fs::create_directories(data / "frei0r");
  for (const auto& entry : fs::directory_iterator(system))
    if (entry.path().filename() != "frei0r") fs::create_symlink(entry.path(), data / entry.path().filename());
  for (const auto& entry : fs::directory_iterator(system / "frei0r"))
    fs::create_symlink(entry.path(), data / "frei0r" / entry.path().filename());
  fs::copy_file(kFilterDir + "/filter_frei0r.vorlent.yml", data / "frei0r" / "filter_frei0r.vorlent.yml");
  const fs::path out = tmp.path() / "query.txt";
  ASSERT_EQ(std::system(("MLT_DATA='" + data.string() + "' FREI0R_PATH=" + kFilterDir +
                         " melt -query filter=frei0r.vorlent >'" + out.string() + "' 2>/dev/null")
                            .c_str()),
            0);
  const std::string text = ReadText(out);
  for (const char* expected : {"identifier: frei0r.vorlent", "identifier: border width", "title: Border width",
                               "- colour-dodge", "- luminosity", "maximum: 2", "animation: yes", "widget: fileopen"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

  // MLT's own filter, from the build tree's module and data folders.
  ASSERT_EQ(std::system((kMltEnv + " melt -query filter=vorlent >'" + out.string() + "' 2>/dev/null").c_str()), 0);
  const std::string native = ReadText(out);
  for (const char* expected :
       {"identifier: vorlent", "title: Picture in Frame", "identifier: resource", "type: rect",
        "unit: degrees clockwise", "maximum: 360", "identifier: keep proportions", "- luminosity"})
    EXPECT_NE(native.find(expected), std::string::npos) << expected << " in\n" << native;
}

}  // namespace
