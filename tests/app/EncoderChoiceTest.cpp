// Which container, encoders and pixel format an output gets from its name, its options and the
// clip's chroma: the choices alone, without encoding anything.
#include <gtest/gtest.h>

#include <string>

#include "app/output/EncoderChoice.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlent {
namespace {

// Runs ChooseEncoders over a table of output settings and checks either the chosen container,
// encoders and pixel format or the reason for refusing. Each row fills an OutputOptions; a
// non-empty error sends it down the path where the call must throw, and otherwise the returned
// choice is compared name by name. Rows are positional, so reordering the fields here would shift
// the table's values. A second test covers the field-order helpers and which encoders count as
// coding interlaced pictures.
struct Case {
  std::string output;  // the name given with -o
  std::string codec, pixelFormat, audioCodec;
  AVPixelFormat clip = AV_PIX_FMT_YUV420P;
  bool still = false;
  // What is chosen: the container, the encoders by name ("" for no sound) and the pixels; or
  // the start of the reason there is no choice.
  std::string container, video, pixels, sound, error = "";
};

// A choice without sound holds a null encoder; it becomes the empty string the table uses, so
// "copy" and picture rows compare like the others.
std::string NameOf(const AVCodec* codec) { return codec ? codec->name : ""; }

TEST(EncoderChoice, ByNameOptionsAndTheClipsChroma) {
  constexpr AVPixelFormat k422 = AV_PIX_FMT_YUV422P;
  // The clip's format is a preference, a named one a demand: from a 4:2:2 clip mpeg4 falls back to
  // yuv420p by itself, but mpeg4 with yuv444p asked for is refused.
  const Case cases[] = {
      {"out.mp4", "", "", "", AV_PIX_FMT_YUV420P, false, "mp4", "libx264", "yuv420p", "aac"},
      {"out.mkv", "", "", "", k422, false, "matroska", "libx264", "yuv422p", "aac"},
      {"out.mkv", "ffv1", "", "", k422, false, "matroska", "ffv1", "yuv422p", "aac"},
      {"out.mkv", "ffv1", "yuv444p", "", k422, false, "matroska", "ffv1", "yuv444p", "aac"},
      {"out.mkv", "mpeg4", "", "", k422, false, "matroska", "mpeg4", "yuv420p", "aac"},
      {"out.mkv", "", "", "flac", AV_PIX_FMT_YUV420P10LE, false, "matroska", "libx264", "yuv420p", "flac"},
      {"out.mkv", "", "", "copy", AV_PIX_FMT_YUV420P, false, "matroska", "libx264", "yuv420p", ""},
      // Transport streams get what camcorders and broadcasters write into them; program streams
      // keep what their muxer takes.
      {"out.ts", "", "", "", AV_PIX_FMT_YUV420P, false, "mpegts", "libx264", "yuv420p", "aac"},
      {"out.m2ts", "", "", "", AV_PIX_FMT_YUV420P, false, "mpegts", "libx264", "yuv420p", "aac"},
      {"out.mpg", "", "", "", AV_PIX_FMT_YUV420P, false, "mpeg", "mpeg1video", "yuv420p", "mp2"},
      {"-", "", "", "", AV_PIX_FMT_YUV420P, false, "matroska", "libx264", "yuv420p", "aac"},
      // Pictures: no sound, the pixels that lose least from RGB whatever the clip's.
      {"frames/%05d.png", "", "", "", k422, false, "image2", "png", "rgb24", ""},
      {"frames/%05d.jpg", "", "", "", k422, false, "image2", "mjpeg", "yuvj444p", ""},
      {"thumb.png", "", "", "", k422, true, "image2", "png", "rgb24", ""},
      {"thumb.webp", "", "", "", AV_PIX_FMT_YUV420P, true, "image2", "libwebp", "bgra", ""},
      {"-", "", "", "", AV_PIX_FMT_YUV420P, true, "image2pipe", "png", "rgb24", ""},
      // No choice.
      {"out.mkv", "mpeg4", "yuv444p", "", k422, false, "", "", "", "", "the mpeg4 encoder cannot write yuv444p"},
      {"out.mkv", "", "yuv999", "", k422, false, "", "", "", "", "no pixel format named 'yuv999'"},
      {"out.mkv", "nosuch", "", "", k422, false, "", "", "", "", "no video encoder named 'nosuch'"},
      {"out.mkv", "", "", "libx264", k422, false, "", "", "", "", "no sound encoder named 'libx264'"},
      {"out.mp4", "ffv1", "", "", k422, false, "", "", "", "", "out.mp4: a mp4 file cannot hold ffv1 video"},
      {"thumb.xyz", "", "", "", k422, true, "", "", "", "", "thumb.xyz: not a kind of picture FFmpeg writes"},
      {"thumb.png", "", "", "", k422, false, "", "", "", "", "thumb.png: pictures need a numbered name"},
      {"out.nosuch", "", "", "", k422, false, "", "", "", "", "out.nosuch: cannot tell the output format"},
  };
  for (const Case& c : cases) {
    const std::string what = c.output + " " + c.codec + " " + c.pixelFormat + " " + c.audioCodec + " from " +
                             av_get_pix_fmt_name(c.clip) + (c.still ? " still" : "");
    // The rows share the same assertions, so the trace names the row that failed.
    SCOPED_TRACE(what);
    OutputOptions options;
    options.path = c.output;
    options.codec = c.codec;
    options.pixelFormat = c.pixelFormat;
    options.audioCodec = c.audioCodec;
    options.sourcePixelFormat = c.clip;
    options.still = c.still;
    if (!c.error.empty()) {
      try {
        // The result is dropped because only the exception counts; a normal return is recorded as
        // a failure and the loop goes on to the next row.
        ChooseEncoders(options);
        ADD_FAILURE() << "chose encoders";
      } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so the table needs just
        // the beginning of the message and may leave off what follows.
        EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      }
      continue;
    }
    const EncoderChoice chosen = ChooseEncoders(options);
    // Fatal, since the next line reads through the pointer; a null container ends the whole test,
    // remaining rows included.
    ASSERT_NE(chosen.container, nullptr);
    EXPECT_EQ(chosen.container->name, c.container);
    EXPECT_EQ(NameOf(chosen.video), c.video);
    EXPECT_EQ(std::string(av_get_pix_fmt_name(chosen.pixels)), c.pixels);
    EXPECT_EQ(NameOf(chosen.sound), c.sound);
  }
}

TEST(EncoderChoice, FieldOrdersAndTheEncodersThatCodeThem) {
  const struct {
    AVFieldOrder order;
    bool interlaced, topFirst;
  } orders[] = {{AV_FIELD_UNKNOWN, false, false}, {AV_FIELD_PROGRESSIVE, false, false}, {AV_FIELD_TT, true, true},
                {AV_FIELD_BB, true, false},       {AV_FIELD_TB, true, false},           {AV_FIELD_BT, true, true}};
  for (const auto& o : orders) {
    EXPECT_EQ(Interlaced(o.order), o.interlaced) << o.order;
    // The second letter, the field shown first, decides: TB is coded top first but shown bottom
    // first, so it expects false, and BT expects true.
    EXPECT_EQ(TopFieldFirst(o.order), o.topFirst) << o.order;
  }
  for (const char* name : {"libx264", "mpeg2video"}) EXPECT_TRUE(CodesInterlaced(avcodec_find_encoder_by_name(name)));
  for (const char* name : {"ffv1", "prores_ks", "mpeg4", "png"})
    EXPECT_FALSE(CodesInterlaced(avcodec_find_encoder_by_name(name))) << name;
}

}  // namespace
}  // namespace vorlent
