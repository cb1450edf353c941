// The clips people have: MPEG transport and program streams, variable frame rate, rotation,
// anamorphic pixels, several sound tracks with subtitles and chapters, AAC sound, many
// channels, damaged files and what cannot be read at random. Each made with ffmpeg here and
// checked against what ffprobe says of the input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "app/media/ClipSource.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using ClipKindsTest = MediaTest;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

std::string Frame(ClipSource& clip, int32_t index) {
  plat::GWorldPtr raw = nullptr;
  const plat::Rect bounds{0, 0, int16_t(clip.Height()), int16_t(clip.Width())};
  EXPECT_EQ(plat::NewGWorld(&raw, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
  const std::unique_ptr<plat::GrafPort, void (*)(plat::GWorldPtr)> gw(raw, &plat::DisposeGWorld);
  clip.ReadFrame(index, gw->pixMap, plat::kDVHighQuality);
  std::string rgb;
  for (int y = 0; y < clip.Height(); ++y)
    for (int x = 0; x < clip.Width(); ++x)
      rgb.append(reinterpret_cast<const char*>(gw->pixMap.baseAddr + y * gw->pixMap.rowBytes + x * 4 + 1), 3);
  return rgb;
}

class Kinds : public ClipKindsTest {
 protected:
  // ffprobe's answer, one line per value.
  std::vector<std::string> ProbeAll(const fs::path& file, const std::string& args) {
    return Lines(Shell("ffprobe -v error " + args + " -of csv=p=0 " + file.string(), dir_).out);
  }
  // The video frames' times in seconds, in presentation order.
  std::vector<double> FrameTimes(const fs::path& file) {
    std::vector<double> t;
    for (const std::string& l : ProbeAll(file, "-select_streams v:0 -show_entries packet=pts_time"))
      t.push_back(std::stod(l));
    std::sort(t.begin(), t.end());
    return t;
  }
};

TEST_F(Kinds, EveryContainerGivesFrameNAsTheNthFrameInPresentationOrder) {
  const std::string picture = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -f lavfi -i sine=duration=3 ";
  const std::string h264 = "-c:v libx264 -preset veryfast -bf 2 -g 12 ", mpeg2 = "-c:v mpeg2video -bf 2 -g 12 -q:v 3 ";
  // Late-starting and wrapping timestamps, B-frames, packets without times (program streams).
  for (const auto& [name, args] : std::map<std::string, std::string>{
           {"h264.ts", picture + h264 + "-c:a aac"},
           {"wrap.ts", picture + h264 + "-c:a aac -output_ts_offset 95443.2"},
           {"camera.m2ts", picture + h264 + "-c:a ac3 -f mpegts -mpegts_m2ts_mode 1"},
           {"mpeg2.mpg", picture + mpeg2 + "-c:a mp2"},
           {"no-bframes.mpg", picture + "-c:v mpeg2video -c:a mp2"},  // the last packet has no time
           {"dvd.vob", picture + mpeg2 + "-c:a ac3 -f vob"},
       }) {
    SCOPED_TRACE(name);
    const fs::path file = Make(name, args);
    if (name.ends_with("ts")) {
      // Where a segment of a farm run may start: a frame read from a fresh start at one of them
      // decodes none of the frames before it. (Program streams seek by estimate, and their
      // packets may carry no times: there a seek can land after the key frame asked for.)
      ClipSource fresh(file);
      const std::vector<int32_t> keys = fresh.KeyFrames();
      ASSERT_GE(keys.size(), 6u);
      for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(keys[k], int32_t(12 * k)) << "key frame " << k;
      Frame(fresh, 36);
      EXPECT_LT(fresh.picturesDecoded(), 6);
    }
    ClipSource clip(file);
    ASSERT_EQ(clip.FrameCount(), std::stoi(Probe(file, "v", "stream=nb_read_frames")));
    ASSERT_EQ(clip.FrameCount(), 75);
    std::vector<std::string> inOrder;
    for (int32_t i = 0; i < clip.FrameCount(); ++i) inOrder.push_back(Frame(clip, i));
    for (int32_t i : {74, 40, 3, 12, 11, 60, 59, 0, 37})
      EXPECT_EQ(Frame(clip, i), inOrder[std::size_t(i)]) << "frame " << i;
    for (int n : {0, 37, 74})
      EXPECT_LT(MeanDifference(inOrder[std::size_t(n)], DecodeFrame(file, n)), 2.0) << "frame " << n;
    EXPECT_EQ(clip.repeatedFrames(), 0);
    EXPECT_NEAR(clip.FrameTime(clip.FrameCount()), 3.0, 1e-6);
  }
  // Cut in the middle of a group of pictures, as a recorder that starts late leaves it: the
  // packets before the first key frame are no frames.
  const fs::path whole = Make("whole.ts", picture + h264 + "-c:a aac -x264-params repeat-headers=1");
  const fs::path cut = Make("cut.ts", "-i " + whole.string() + " -ss 0.5 -c copy -copyinkf");
  ClipSource clip(cut);
  ASSERT_EQ(clip.FrameCount(), std::stoi(Probe(cut, "v", "stream=nb_read_frames")));
  for (int n : {0, 20, clip.FrameCount() - 1})
    EXPECT_LT(MeanDifference(Frame(clip, n), DecodeFrame(cut, n)), 2.0) << "frame " << n;
  EXPECT_EQ(clip.repeatedFrames(), 0);
}

// A clip at 30 frames a second for its first second and 10 afterwards, as phones make them.
TEST_F(Kinds, VariableRateFramesKeepTheirOwnTimesAndTheSoundStaysWhole) {
  const fs::path clip =
      Make("phone.mp4",
           "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
           "-vf \"select='lt(t\\,1)+not(mod(n\\,3))'\" -vsync vfr -c:v libx264 -preset ultrafast -c:a aac");
  const std::vector<double> in = FrameTimes(clip);
  ASSERT_EQ(in.size(), 40u);
  for (const std::string out : {"vfr.mp4", "vfr.mkv"}) {
    SCOPED_TRACE(out);
    const Result r = Vorlent("render -y " + clip.string() + " -o " + (dir_ / out).string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> times = FrameTimes(dir_ / out);
    ASSERT_EQ(times.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
      EXPECT_NEAR(times[i] - times[0], in[i] - in[0], 0.0011) << "frame " << i;
    EXPECT_NEAR(AudioSeconds(dir_ / out), 2.0, 0.07);
  }
  // AVI counts frames: there the rate is made constant, and the user is told.
  const Result avi = Vorlent("render -y " + clip.string() + " -o " + (dir_ / "vfr.avi").string());
  ASSERT_EQ(avi.status, 0) << avi.err;
  EXPECT_NE(avi.err.find("frame rate varies"), std::string::npos) << avi.err;
  EXPECT_NEAR(std::stoi(Probe(dir_ / "vfr.avi", "v", "stream=nb_read_frames")), 58, 2);
}

// Turns the video track's display matrix of an MP4 written by ffmpeg a quarter turn.
void RotateQuarterTurn(const fs::path& file) {
  std::string bytes = ReadText(file);
  const std::string identity("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00", 20);
  const std::string quarter("\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\xFF\xFF\x00\x00\x00\x00\x00\x00", 20);
  const std::size_t tkhd = bytes.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  const std::size_t at = bytes.find(identity, tkhd);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, identity.size(), quarter);
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST_F(Kinds, RotatedClipsAreShownUprightAndPixelShapePassesToTheOutput) {
  // Left half white, turned a quarter clockwise when shown: a white top half.
  const fs::path half = Make("half.mp4",
                             "-f lavfi -i color=black:size=160x120:rate=25:duration=1 "
                             "-vf drawbox=x=0:y=0:w=80:h=120:color=white:t=fill -c:v libx264 -preset ultrafast");
  RotateQuarterTurn(half);
  ASSERT_EQ(Probe(half, "v", "stream_side_data=rotation"), "-90");
  const fs::path pal =
      Make("anamorphic.mkv",
           "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1 -vf setsar=64/45 -c:v libx264 -preset ultrafast");
  auto expectUpright = [&](const fs::path& file, std::size_t width, std::size_t height) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(Probe(file, "v", "stream_side_data=rotation"), "");
    EXPECT_EQ(Probe(file, "v", "stream=width") + "x" + Probe(file, "v", "stream=height"), "120x160");
    const std::string rgb = DecodeFrame(file, 0);
    ASSERT_EQ(rgb.size(), width * height * 3);
    EXPECT_GT(uint8_t(rgb[(20 * width + 60) * 3]), 200);
    EXPECT_LT(uint8_t(rgb[(140 * width + 60) * 3]), 50);
  };
  // Written upright without the tag, so every player and container shows the same.
  for (const std::string out : {"r.mp4", "r.mov", "r.mkv"}) {
    const Result r = Vorlent("render -y -q " + half.string() + " -o " + (dir_ / out).string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << out;
    expectUpright(dir_ / out, 120, 160);
  }
  // The placeholder likewise; anamorphic pixels made square.
  ASSERT_EQ(Vorlent("placeholder -q " + half.string() + " -o " + (dir_ / "half.png").string()).status, 0);
  expectUpright(dir_ / "half.png", 120, 160);
  ASSERT_EQ(Vorlent("placeholder -q " + pal.string() + " -o " + (dir_ / "pal.png").string()).status, 0);
  EXPECT_EQ(Probe(dir_ / "pal.png", "v", "stream=width") + "x" + Probe(dir_ / "pal.png", "v", "stream=height"),
            "250x144");

  for (const auto& [args, sar] :
       std::map<std::string, std::string>{{"", "64:45"}, {"--size 88x72", "64:45"}, {"--size 176x72", "32:45"}}) {
    ASSERT_EQ(Vorlent("render -y -q " + pal.string() + " -o " + (dir_ / "a.mp4").string() + " " + args).status, 0);
    EXPECT_EQ(Probe(dir_ / "a.mp4", "v", "stream=sample_aspect_ratio"), sar) << args;
  }
}

// Each turn clockwise of a 3x2 frame, pixels numbered along the rows.
TEST(TurnUpright, EveryQuarterTurnMovesEachPixelWherePlayersShowIt) {
  std::vector<uint8_t> stored(3 * 2 * 4 + 8, 0xEE);  // rows 16 bytes apart, a pixel of padding each
  for (int i = 0; i < 6; ++i) stored[std::size_t(i / 3 * 16 + i % 3 * 4)] = uint8_t(i);
  plat::PixMap from{};
  from.baseAddr = stored.data();
  from.rowBytes = 16;
  from.bounds = plat::Rect{0, 0, 2, 3};
  for (const auto& [turns, expected] :
       std::map<int, std::string>{{0, "012345"}, {1, "304152"}, {2, "543210"}, {3, "251403"}}) {
    const bool across = turns % 2 != 0;
    std::vector<uint8_t> out(6 * 4, 0xFF);
    plat::PixMap into{};
    into.baseAddr = out.data();
    into.rowBytes = (across ? 2 : 3) * 4;
    into.bounds = plat::Rect{0, 0, int16_t(across ? 3 : 2), int16_t(across ? 2 : 3)};
    TurnUpright(from, into, turns);
    std::string got;
    for (std::size_t i = 0; i < 6; ++i) got += char('0' + out[i * 4]);
    EXPECT_EQ(got, expected) << turns << " quarter turns";
  }
}

// The rectangle is on the frame as shown: a turned clip gets the picture where a clip stored
// upright gets it.
TEST_F(Kinds, ThePictureIsPlacedOnARotatedClipAsShown) {
  const fs::path turned =
      Make("turned.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast -qp 0");
  RotateQuarterTurn(turned);
  const fs::path upright =
      Make("upright.mkv", "-i " + turned.string() + " -c:v libx264 -preset ultrafast -qp 0");  // turned by ffmpeg
  ASSERT_EQ(Probe(upright, "v", "stream=width"), "120");
  fs::create_directories(dir_ / "prefs");
  std::map<std::string, std::string> rendered;
  for (const fs::path& clip : {turned, upright}) {
    const fs::path out = dir_ / clip.stem();
    fs::create_directories(out);
    const Result r = Vorlent("render -q " + clip.string() + " -o " + (out / "%03d.png").string() +
                             " --frames 1 --prefs " + (dir_ / "prefs").string() +
                             " --picture " VORLENT_SOURCE_DIR
                             "/resources/sample-picture.png"
                             " --rect 0.6,0.05,0.95,0.35");
    ASSERT_EQ(r.status, 0) << r.err;
    rendered[clip.stem().string()] = DecodeFrame(out / "001.png", 0);
  }
  EXPECT_LT(MeanDifference(rendered["turned"], rendered["upright"]), 0.5);
  EXPECT_GT(MeanDifference(rendered["upright"], DecodeFrame(upright, 0)), 3.0);  // the picture is there
}

// The frames pass through whole, so an interlaced clip's output keeps its fields in their order:
// H.264 in MP4 (which has no field tag of its own) and MPEG-2 code them, FFV1 is marked in
// Matroska; a progressive clip stays progressive.
TEST_F(Kinds, InterlacedClipsKeepTheirFieldOrder) {
  const std::string fields = "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=0.5 -vf tinterlace=";
  const fs::path tff = Make("tff.ts", fields + "interleave_top,fieldorder=tff -flags +ildct+ilme -c:v mpeg2video -top 1");
  const fs::path bff =
      Make("bff.ts", fields + "interleave_bottom,fieldorder=bff -flags +ildct+ilme -c:v mpeg2video -top 0");
  const fs::path progressive = Make("progressive.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5");
  struct Case {
    fs::path clip;
    const char *output, *codec, *order;
  };
  const Case cases[] = {
      {tff, "tff.mp4", "", "tt"},          {tff, "tff.mpg", "mpeg2video", "tt"},
      {tff, "tff.mkv", "ffv1", "tt"},      {bff, "bff.mp4", "", "bb"},
      {progressive, "p.mp4", "", "progressive"},
  };
  ASSERT_EQ(Probe(tff, "v", "stream=field_order"), "tt");
  ASSERT_EQ(Probe(bff, "v", "stream=field_order"), "bb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path out = dir_ / c.output;
    const Result r = Vorlent("render " + c.clip.string() + " -o " + out.string() +
                             (*c.codec ? std::string(" --codec ") + c.codec : "") + " -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(out, "v", "stream=field_order"), c.order);
  }
}

TEST_F(Kinds, EverySoundTrackSubtitlesChaptersAndTagsAreKept) {
  std::ofstream(dir_ / "subs.srt")
      << "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n2\n00:00:01,500 --> 00:00:01,900\nBye\n";
  std::ofstream(dir_ / "chapters.txt") << ";FFMETADATA1\ntitle=Holiday\ncreation_time=2024-01-02T03:04:05.000000Z\n"
                                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Arrival\n"
                                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Beach\n";
  const fs::path clip = Make(
      "holiday.mkv",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
      "-f lavfi -i sine=frequency=880:duration=2 -i " +
          (dir_ / "subs.srt").string() + " -i " + (dir_ / "chapters.txt").string() +
          " -map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 -c:v libx264 -preset ultrafast -c:a pcm_s16le "
          "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:s:0 language=fre");
  struct Case {
    std::string args;
    std::vector<std::string> chapters;  // start times
    int subtitles;
  };
  for (const Case& c : {Case{"", {"0.000000", "1.000000"}, 2}, Case{"--from 25", {"0.000000"}, 1}}) {
    SCOPED_TRACE(c.args);
    const fs::path out = dir_ / "out.mkv";
    const Result r = Vorlent("render -y -q " + clip.string() + " -o " + out.string() + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ProbeAll(out, "-show_entries stream=codec_type"),
              (std::vector<std::string>{"video", "audio", "audio", "subtitle"}));
    EXPECT_EQ(ProbeAll(out, "-show_entries stream_tags=language"), (std::vector<std::string>{"eng", "ger", "fre"}));
    EXPECT_EQ(ProbeAll(out, "-show_entries format_tags=title"), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(ProbeAll(out, "-show_entries format_tags=creation_time"),
              std::vector<std::string>{"2024-01-02T03:04:05.000000Z"});
    EXPECT_EQ(ProbeAll(out, "-show_entries chapter=start_time"), c.chapters);
    EXPECT_EQ(int(ProbeAll(out, "-select_streams s -show_entries packet=pts_time").size()), c.subtitles);
  }
  // Subtitles an MP4 cannot hold are left out, and the user is told once for all the tracks.
  const fs::path twice = Make("twice.mkv", "-i " + clip.string() + " -map 0 -map 0:s -c copy");
  const Result mp4 = Vorlent("render -y -q " + twice.string() + " -o " + (dir_ / "out.mp4").string());
  ASSERT_EQ(mp4.status, 0) << mp4.err;
  const auto note = mp4.err.find("its 2 subrip subtitle tracks cannot go into a mp4 file and were left out");
  EXPECT_NE(note, std::string::npos) << mp4.err;
  EXPECT_EQ(mp4.err.find("subtitle", note + 30), std::string::npos) << mp4.err;
  EXPECT_TRUE(ProbeAll(dir_ / "out.mp4", "-select_streams s -show_entries stream=codec_type").empty());
  EXPECT_EQ(ProbeAll(dir_ / "out.mp4", "-select_streams a -show_entries stream_tags=language"),
            (std::vector<std::string>{"eng", "ger"}));
}

// Sound from sample 0: the AAC encoder's priming is signalled to players, not taken from the
// sound, whether the sound is encoded again or copied.
TEST_F(Kinds, AacSoundIsWholeFromItsFirstSample) {
  const fs::path clip = Make("tone.mp4",
                             "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
                             "sine=frequency=1000:sample_rate=48000:duration=2 "
                             "-c:v libx264 -preset ultrafast -c:a aac");
  auto onset = [](const std::vector<float>& s) {
    return std::find_if(s.begin(), s.end(), [](float v) { return std::abs(v) > 0.01f; }) - s.begin();
  };
  const std::vector<float> in = DecodeAudio(clip);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"out.mp4", ""}, {"out.mov", ""}, {"copy.mp4", "--audio-codec copy"}}) {
    SCOPED_TRACE(name);
    const Result r = Vorlent("render -y -q " + clip.string() + " -o " + (dir_ / name).string() + " " + args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> s = DecodeAudio(dir_ / name);
    EXPECT_EQ(onset(s), onset(in));
    EXPECT_NEAR(double(s.size()) / 48000, 2.0, 0.03);
    // In step with the input after the onset, where a second encoding no longer smears it.
    for (std::size_t i = 2048; i < 9600 && i < s.size(); ++i) ASSERT_NEAR(s[i], in[i], 0.03) << "sample " << i;
  }
  EXPECT_EQ(Probe(dir_ / "copy.mp4", "a", "stream=codec_name"), "aac");
}

TEST_F(Kinds, ManyChannelsAreMixedDownOrKept) {
  struct Case {
    int channels;
    std::string output, args;
    int out;
  };
  for (const Case& c : {Case{16, "o.mp4", "", 16}, Case{9, "o.mp4", "", 8}, Case{12, "o.mp4", "", 8},
                        Case{12, "o.mkv", "--audio-codec pcm_s16le", 12}, Case{9, "o.mkv", "--audio-codec flac", 8}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " " + c.output + " " + c.args);
    std::string voices;
    for (int i = 0; i < c.channels; ++i)
      voices += (i ? "|" : "") + std::string("0.5*sin(") + std::to_string(200 + 50 * i) + "*2*PI*t)";
    const fs::path clip = Make("c" + std::to_string(c.channels) + ".mkv",
                               "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i 'aevalsrc=" + voices +
                                   ":s=48000:d=1' -c:v libx264 -preset ultrafast -c:a pcm_s16le");
    const fs::path file = dir_ / c.output;
    const Result r = Vorlent("render -y -q " + clip.string() + " -o " + file.string() + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(file, "a", "stream=channels"), std::to_string(c.out));
    EXPECT_EQ(r.err.find("mixed down") != std::string::npos, c.out < c.channels) << r.err;
    int samples = 0;
    for (const std::string& n : ProbeAll(file, "-select_streams a -show_entries frame=nb_samples"))
      samples += std::stoi(n);
    EXPECT_NEAR(samples / 48000.0, 1.0, 0.03);
  }
}

// MXF refuses other sample rates with no more than "Operation not permitted".
TEST_F(Kinds, MxfGetsItsSoundAt48kHz) {
  const fs::path clip =
      Make("cd.mp4",
           "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=sample_rate=44100:duration=1 "
           "-c:v libx264 -preset ultrafast -c:a aac");
  const Result r = Vorlent("render -y -q " + clip.string() + " -o " + (dir_ / "o.mxf").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Probe(dir_ / "o.mxf", "a", "stream=sample_rate"), "48000");
  EXPECT_NEAR(AudioSeconds(dir_ / "o.mxf"), 1.0, 0.03);
}

TEST_F(Kinds, DamagedPacketsAreConcealedCountedAndNeedConsent) {
  const fs::path clip = Make(
      "damaged.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=duration=2 -c:v libx264 -preset ultrafast "
      "-g 25 -c:a aac");
  {
    std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::streamoff at : {std::streamoff(fs::file_size(clip) / 3), std::streamoff(fs::file_size(clip) / 2)}) {
      f.seekp(at);
      f << std::string(200, '\xA5');
    }
  }
  const fs::path out = dir_ / "out.mp4";
  const Result strict = Vorlent("render -y -q " + clip.string() + " -o " + out.string());
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("damaged"), std::string::npos) << strict.err;
  EXPECT_NE(strict.err.find("--tolerate-damage"), std::string::npos) << strict.err;
  EXPECT_FALSE(fs::exists(out));
  const Result tolerant = Vorlent("render -y -q --tolerate-damage " + clip.string() + " -o " + out.string());
  ASSERT_EQ(tolerant.status, 0) << tolerant.err;
  EXPECT_NE(tolerant.err.find("damaged"), std::string::npos) << tolerant.err;
  EXPECT_EQ(Probe(out, "v", "stream=nb_read_frames"), "50");
  EXPECT_NEAR(AudioSeconds(out), 2.0, 0.03);

  // Cut short: the header promises frames the file no longer holds.
  const fs::path whole =
      Make("whole.mp4",
           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast -movflags +faststart");
  const fs::path cut = dir_ / "cut.mp4";
  std::ofstream(cut, std::ios::binary) << ReadText(whole).substr(0, fs::file_size(whole) * 2 / 3);
  const Result shortened = Vorlent("render -y -q " + cut.string() + " -o " + out.string());
  EXPECT_EQ(shortened.status, 1);
  EXPECT_NE(shortened.err.find("missing at its end (cut short)"), std::string::npos) << shortened.err;
}

// Frame times broken after encoding (ffmpeg's setts filter on 4 s at 25 fps with a key frame
// every second, times in ms and kept ahead of decoding's by 2 s, as a muxer needs): where no
// frame stands alone out of place, the frames kept, their times and pixels are those of ffmpeg's
// own rendering into a file that keeps each frame's time.
TEST_F(Kinds, BrokenFrameTimesAreMendedAsFFmpegMendsThem) {
  const std::string picture = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 ";
  const std::string h264 = "-c:v libx264 -preset ultrafast -bf 0 -g 25 ";
  const fs::path base = Make("base.mkv", picture + h264);
  struct Case {
    const char* name;
    const char* pts;
    int dropped;
  };
  for (const Case& c : {
           Case{"back", "if(gte(N,50),PTS-1000,PTS)", 24},         // a second back from frame 50
           Case{"same", "if(between(N,40,64),1600,PTS)", 23},      // 25 frames of one time
           Case{"run", "if(between(N,50,52),PTS-70,PTS)", 1},      // three early in a row
           Case{"jump", "if(gte(N,50),PTS+100000,PTS)", 0},        // 100 s of nothing
       }) {
    SCOPED_TRACE(c.name);
    const fs::path broken = Make(std::string(c.name) + ".mkv",
                                 "-i " + base.string() + " -c copy -bsf:v \"setts=pts='2000+" + c.pts + "'\"");
    const fs::path ffmpeg = Make(std::string(c.name) + "-ffmpeg.mkv", "-i " + broken.string() + " -c:v ffv1");
    ClipSource clip(broken);
    ASSERT_EQ(clip.FrameCount(), std::stoi(Probe(ffmpeg, "v", "stream=nb_read_frames")));
    EXPECT_EQ(clip.timeRepairs().dropped, c.dropped);
    EXPECT_EQ(clip.timeRepairs().putBack, 0);
    const std::vector<double> times = FrameTimes(ffmpeg);
    for (int n : {0, clip.FrameCount() / 2, clip.FrameCount() - 1}) {
      EXPECT_NEAR(clip.FrameTime(n), times[std::size_t(n)] - times[0], 0.002) << "frame " << n;
      EXPECT_LT(MeanDifference(Frame(clip, n), DecodeFrame(ffmpeg, n)), 2.0) << "frame " << n;
    }
    EXPECT_LT(MeanDifference(Frame(clip, 3), DecodeFrame(ffmpeg, 3)), 2.0);  // back again after the last
  }
  // Once mended, a frame far in is decoded from the key frame before it, not from the start.
  {
    ClipSource clip(dir_ / "back.mkv");
    const std::string frame70 = Frame(clip, 70);
    EXPECT_LT(clip.picturesDecoded(), 30);
    EXPECT_LT(MeanDifference(frame70, DecodeFrame(dir_ / "back-ffmpeg.mkv", 70)), 2.0);
  }
  // --from is checked against the frames kept, and starts there.
  const fs::path out = dir_ / "out.mkv";
  EXPECT_EQ(Vorlent("render -y -q " + (dir_ / "back.mkv").string() + " --from 70 -o " + out.string()).status, 0);
  const std::string first = DecodeFrame(out, 0);
  for (int n : {69, 71})  // the encoder's loss aside, frame 70 and not its neighbours
    EXPECT_LT(MeanDifference(first, DecodeFrame(dir_ / "back-ffmpeg.mkv", 70)),
              MeanDifference(first, DecodeFrame(dir_ / "back-ffmpeg.mkv", n)));
  const Result past = Vorlent("render -y -q " + (dir_ / "back.mkv").string() + " --from 76 -o " + out.string());
  EXPECT_NE(past.err.find("has 76 frames"), std::string::npos) << past.err;
}

// A frame stamped far from its neighbours, which agree with each other and with the sound, is
// put back between them, where ffmpeg would drop it or keep the gap it makes.
TEST_F(Kinds, AFrameStampedAloneOutOfPlaceIsPutBack) {
  const fs::path base = Make("base.mkv",
                             "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i sine=duration=4 "
                             "-c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a aac");
  const fs::path early = Make("early.mkv", "-i " + base.string() +
                                               " -c copy -bsf:v \"setts=pts='2000+if(eq(N,50),PTS-1000,PTS)'\"");
  ClipSource clip(early);
  ASSERT_EQ(clip.FrameCount(), 100);
  EXPECT_EQ(clip.timeRepairs().putBack, 1);
  EXPECT_EQ(clip.timeRepairs().dropped, 0);
  EXPECT_NEAR(clip.FrameTime(50), 2.0, 1e-6);
  for (int n : {49, 50, 51}) EXPECT_LT(MeanDifference(Frame(clip, n), DecodeFrame(base, n)), 2.0) << "frame " << n;

  const fs::path late = Make("late.mkv", "-i " + base.string() +
                                             " -c copy -bsf:v \"setts=pts='if(eq(N,50),PTS+100000,PTS)'\"");
  const fs::path out = dir_ / "out.mkv";
  const Result r = Vorlent("render -y " + late.string() + " -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("late.mkv: its frame times are broken, mended: frame 50, stamped 100.00 s from its place, "
                       "put back between its neighbours"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Probe(out, "v", "stream=nb_read_frames"), "100");
  EXPECT_NEAR(std::stod(Probe(out, "v", "format=duration")), 4.0, 0.05);
  const std::string fifty = DecodeFrame(out, 50);
  for (int n : {49, 51})
    EXPECT_LT(MeanDifference(fifty, DecodeFrame(base, 50)), MeanDifference(fifty, DecodeFrame(base, n)));
}

TEST_F(Kinds, ClipsThatCannotBeReadSayWhyAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.mp4").c_str(), 0600), 0);
  std::ofstream(dir_ / "empty.mp4");
  std::ofstream(dir_ / "text.mp4") << "not a video";
  Make("sound.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
  for (const auto& [name, reason] :
       std::map<std::string, std::string>{{"fifo.mp4", "is a pipe or FIFO; a clip is read at random"},
                                          {"empty.mp4", "the file is empty"},
                                          {"text.mp4", "not a video file"},
                                          {"sound.m4a", "has no video stream"},
                                          {"missing.mp4", "no such file"},
                                          {"/dev/null", "is a device"}}) {
    // A FIFO must not make the render wait for a writer.
    const fs::path clip = name.front() == '/' ? fs::path(name) : dir_ / name;
    const Result r = Shell("timeout 20 " + std::string(VORLENT_BINARY_DIR) + "/vorlent render " + clip.string() +
                               " -o " + (dir_ / "out.mp4").string(),
                           dir_);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(clip.string() + ": " + reason), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vorlent::test
