// Colours through the host's conversions on real clips: the clip's own matrix and range, the
// rule for untagged video (BT.709 from 720 lines up, BT.601 below), bright greys, and the
// colour tags a render carries from the clip into its output.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "app/media/ClipSource.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

struct Bar {
  uint32_t rgb;
  bool grey;  // greys must come out within 1, colours within 2
};
// Saturated colours that a wrong matrix shifts by many codes, and bright greys that coarse
// rounding darkens.
constexpr std::array<Bar, 10> kBars{{{0xC03FCC, false},
                                     {0x3FC0CC, false},
                                     {0xC0C03F, false},
                                     {0x1020E0, false},
                                     {0xE01010, false},
                                     {0x20C020, false},
                                     {0xFAFAFA, true},
                                     {0xF0F0F0, true},
                                     {0xEBEBEB, true},
                                     {0x101010, true}}};
constexpr int kBarWidth = 64;

struct ColourCase {
  const char* name;
  int height;
  const char* matrix;  // the one the clip's YUV is made with
  const char* range;   // tv or pc
  const char* pixFmt;
  const char* tags;      // ffmpeg options tagging the clip; empty leaves the matrix untagged
  const char* expected;  // ffprobe's color_range, color_space, color_transfer, color_primaries
};

const ColourCase kCases[] = {
    {"untagged HD", 720, "bt709", "tv", "yuv420p", "", "tv|unknown|unknown|unknown"},
    {"untagged SD", 480, "bt601", "tv", "yuv420p", "", "tv|unknown|unknown|unknown"},
    {"full range", 360, "bt601", "pc", "yuv422p", "-color_range pc", "pc|unknown|unknown|unknown"},
    {"tagged BT.2020 PQ, 10 bits", 720, "bt2020", "tv", "yuv420p10le",
     "-colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084", "tv|bt2020nc|smpte2084|bt2020"},
    {"tagged BT.709 SD", 480, "bt709", "tv", "yuv444p", "-colorspace bt709 -color_primaries bt709 -color_trc bt709",
     "tv|bt709|bt709|bt709"},
};

class ColourTest : public MediaTest, public ::testing::WithParamInterface<ColourCase> {
 protected:
  // A one-second lossless clip of the bars, converted once from RGB with swscale's accurate
  // rounding (the bars stay RGB until then).
  fs::path BarsClip(const ColourCase& c) {
    std::string graph, pads;
    for (std::size_t i = 0; i < kBars.size(); ++i) {
      char colour[96];
      std::snprintf(colour, sizeof colour, "color=c=0x%06X:s=%dx%d:r=5:d=1[c%zu];", kBars[i].rgb, kBarWidth, c.height,
                    i);
      graph += colour;
      pads += "[c" + std::to_string(i) + "]";
    }
    graph += pads + "hstack=" + std::to_string(kBars.size()) + ",format=rgb24,scale=out_color_matrix=" + c.matrix +
             ":out_range=" + c.range + ",format=" + c.pixFmt;
    return Make("bars.mkv",
                "-filter_complex \"" + graph + "\" -sws_flags accurate_rnd+full_chroma_int " + c.tags + " -c:v ffv1");
  }

  std::string Tags(const fs::path& file) {
    std::string tags;
    for (const char* e : {"color_range", "color_space", "color_transfer", "color_primaries"})
      tags += (tags.empty() ? "" : "|") + Probe(file, "v", std::string("stream=") + e);
    return tags;
  }

  // Frame 0 through the host's decoding, each bar's centre against the colour it was made of.
  void ExpectBars(const fs::path& file, const std::string& what) {
    ClipSource clip(file);
    const int w = clip.Width(), h = clip.Height();
    ASSERT_EQ(w, kBarWidth * int(kBars.size()));
    plat::GWorldPtr raw = nullptr;
    const plat::Rect bounds{0, 0, int16_t(h), int16_t(w)};
    ASSERT_EQ(plat::NewGWorld(&raw, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
    const std::unique_ptr<plat::GrafPort, void (*)(plat::GWorldPtr)> gw(raw, &plat::DisposeGWorld);
    clip.ReadFrame(0, gw->pixMap, plat::kDVHighQuality);
    for (std::size_t i = 0; i < kBars.size(); ++i) {
      const uint8_t* p = gw->pixMap.baseAddr + (h / 2) * gw->pixMap.rowBytes + (int(i) * kBarWidth + kBarWidth / 2) * 4;
      const int tolerance = kBars[i].grey ? 1 : 2;
      for (int ch = 0; ch < 3; ++ch) {
        const int want = int(kBars[i].rgb >> (16 - 8 * ch) & 0xFF);
        EXPECT_NEAR(int(p[1 + ch]), want, tolerance) << what << ", bar " << i << " channel "
                                                     << "RGB"[ch];
      }
    }
  }
};

TEST_P(ColourTest, BarsKeepTheirColoursAndTheOutputItsTags) {
  const ColourCase& c = GetParam();
  const fs::path clip = BarsClip(c);
  ASSERT_EQ(Tags(clip), c.expected) << "the clip itself";
  ExpectBars(clip, "decoded");

  const fs::path out = dir_ / "out.mkv";
  const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " --codec ffv1 -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tags(out), c.expected);
  ExpectBars(out, "rendered");
}

INSTANTIATE_TEST_SUITE_P(Clips, ColourTest, ::testing::ValuesIn(kCases), [](const auto& param) {
  std::string name;
  for (const char* s = param.param.name; *s; ++s)
    if (std::isalnum(static_cast<unsigned char>(*s))) name += *s;
  return name;
});

// The common encoder carries the tags in its own stream too, where players read them.
TEST_F(MediaTest, AnH264OutputCarriesTransferAndPrimaries) {
  const fs::path clip =
      Make("pq.mkv",
           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 -pix_fmt yuv420p10le -colorspace bt2020nc "
           "-color_primaries bt2020 -color_trc smpte2084 -c:v ffv1");
  const fs::path out = dir_ / "out.mp4";
  ASSERT_EQ(Vorlent("render " + clip.string() + " -o " + out.string() + " -q").status, 0);
  const Result r = Shell("ffmpeg -nostdin -i " + out.string() +
                             " -c copy -bsf:v trace_headers -f null - 2>&1 | awk "
                             "'/colour_primaries|transfer_characteristics|matrix_coefficients/ {print $5 \"=\" $NF}'",
                         dir_);
  EXPECT_EQ(r.out, "colour_primaries=9\ntransfer_characteristics=16\nmatrix_coefficients=9\n");
}

}  // namespace
}  // namespace vorlent::test
