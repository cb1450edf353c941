// Times as users write them, resolved on a clip's own frame times, and the effect over ranges of
// a clip with the frames around them written as the clip's own.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "app/commands/ClipTime.h"
#include "app/commands/UsageError.h"
#include "app/media/ClipSource.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

const std::string kPicture = VORLENT_SOURCE_DIR "/resources/sample-picture.png";

class Ranges : public MediaTest {
 protected:
  // 30 frames a second for the first second, 10 afterwards: frame 30 at 1.0 s, 31 at 1.1 s, ...
  fs::path VariableRateClip() {
    return Make("phone.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 "
                "-vf \"select='lt(t\\,1)+not(mod(n\\,3))'\" -vsync vfr -c:v libx264 -preset ultrafast");
  }
  // The MD5 of each decoded video frame of a file in order, or with `packets` of each packet.
  std::vector<std::string> FrameDigests(const fs::path& file, bool packets = false) {
    const fs::path list = dir_ / "frames.md5";
    const Result r = Shell("ffmpeg -nostdin -v error -y -i " + file.string() + " -map 0:v " +
                               (packets ? "-c copy " : "") + "-f framemd5 " + list.string(),
                           dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> digests;
    std::istringstream in(ReadText(list));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') {
        // stream, dts, pts, duration, size, hash, then any side data's
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6; ++i) std::getline(fields, field, ',');
        digests.push_back(field.substr(field.find_first_not_of(' ')));
      }
    return digests;
  }
};

TEST_F(Ranges, TimesNameTheFrameShownThen) {
  const ClipSource clip(Clip());  // 75 frames at 25 fps
  for (const auto& [text, frame] : std::vector<std::pair<std::string, int64_t>>{
           {"0", 0},
           {"50", 50},
           {"2s", 50},
           {"2.5s", 62},  // frame 62 shows from 2.48 s to 2.52 s
           {"00:00:02", 50},
           {"00:02.040", 51},
           {"0:00:02.039", 50},
           {"00:00:02:10", 60},
           {"2.999s", 74},
           {"3s", 75},  // the clip's end
       }) {
    SCOPED_TRACE(text);
    const auto t = ClipTime::Parse(text);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->FrameIn(clip), frame);
  }
  for (const std::string text : {"-1", "5x", "s", ".5s", "5.s", "1e3s", "inf", "1:60", "1:5:3:4:5",
                                 "00:00:02:", "00:1:2.5:3", "+5s", "00:100:00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ClipTime::Parse(text));
  }
  // A timecode's frames count within its second.
  EXPECT_THROW(ClipTime::Parse("00:00:01:25")->FrameIn(clip), UsageError);
  EXPECT_EQ(ClockText(65.5), "00:01:05.500");
  EXPECT_EQ(TimecodeOf(clip, 74), "00:00:02:24");
  EXPECT_EQ(ClipTime::Parse(TimecodeOf(clip, 61))->FrameIn(clip), 61);
}

TEST_F(Ranges, OnAVariableRateClipTimesFollowItsFrames) {
  const ClipSource clip(VariableRateClip());
  ASSERT_FALSE(clip.constantRate());
  EXPECT_EQ(ClipTime::Parse("1.05s")->FrameIn(clip), 30);
  EXPECT_EQ(ClipTime::Parse("1.1s")->FrameIn(clip), 31);
  EXPECT_EQ(ClipTime::Parse("0.5s")->FrameIn(clip), 15);
  // As a length: one second from the start holds the 30 fast frames, half of one from frame 30 five slow ones.
  EXPECT_EQ(ClipTime::Parse("1s")->FramesFrom(clip, 0), 30);
  EXPECT_EQ(ClipTime::Parse("0.5s")->FramesFrom(clip, 30), 5);
  // A timecode's frames are frames after the one shown at its second.
  EXPECT_EQ(ClipTime::Parse("00:00:01:02")->FrameIn(clip), 32);
  EXPECT_EQ(ClipTime::Parse(TimecodeOf(clip, 35))->FrameIn(clip), 35);
}

TEST_F(Ranges, RangesThatCannotWorkAreNamed) {
  const ClipSource clip(Clip());
  auto resolve = [&](const std::vector<std::string>& texts) {
    std::vector<TimeRange> ranges;
    for (const std::string& t : texts) ranges.push_back(*ParseTimeRange(t));
    return ResolveRanges(ranges, clip, 0, clip.FrameCount(), "the clip's end");
  };
  auto message = [&](const std::vector<std::string>& texts) {
    try {
      resolve(texts);
    } catch (const UsageError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::vector<FrameRange> sorted = resolve({"2s-3s", "0-10", "00:00:01-1.5s"});
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].first, 0);
  EXPECT_EQ(sorted[1].first, 25);
  EXPECT_EQ(sorted[1].end, 37);
  EXPECT_EQ(sorted[2].end, 75);
  EXPECT_EQ(message({"2s-1s"}), "--at 2s-1s is empty: it ends (frame 25) where it starts (frame 50) or before");
  EXPECT_EQ(message({"20-20"}), "--at 20-20 is empty: it ends (frame 20) where it starts (frame 20) or before");
  EXPECT_EQ(message({"2s-4s"}), "--at 2s-4s (frames 50 to 99) reaches past the clip's end (frames 0 to 74)");
  EXPECT_EQ(message({"1s-2s", "0-26"}), "--at 0-26 (frames 0 to 25) and --at 1s-2s (frames 25 to 49) overlap");
  // Ranges that meet are no overlap.
  EXPECT_EQ(resolve({"1s-2s", "0-25"}).size(), 2u);
  EXPECT_FALSE(ParseTimeRange("5s"));
  EXPECT_FALSE(ParseTimeRange("1-2-3"));
}

// The effect over 5 s to 8 s of a 12 s clip: every frame written, the others the clip's own as
// decoded, the range faded in from the clip's frame, the sound whole.
TEST_F(Ranges, TheEffectCoversTheRangeAndTheRestIsTheClipsOwn) {
  const fs::path clip = Make("long.mp4",
                             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=12 "
                             "-c:v libx264 -preset ultrafast -g 50 -bf 2 -pix_fmt yuv420p -c:a aac -shortest");
  const fs::path out = dir_ / "out.mkv";
  const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " --codec ffv1 --picture " + kPicture +
                           " --at 5s-8s --fade-in 25");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("effect over frames 125 to 199 (00:00:05.000 to 00:00:08.000); 225 other frames"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> in = FrameDigests(clip), written = FrameDigests(out);
  ASSERT_EQ(in.size(), 300u);
  ASSERT_EQ(written.size(), 300u);
  for (int k = 0; k < 300; ++k) {
    if (k < 125 || k >= 200) {
      EXPECT_EQ(written[k], in[k]) << "frame " << k;
    }
  }
  for (int k = 130; k < 200; k += 10) EXPECT_NE(written[k], in[k]) << "frame " << k;
  EXPECT_LT(MeanDifference(DecodeFrame(out, 125), DecodeFrame(clip, 125)), 1.0);
  EXPECT_GT(MeanDifference(DecodeFrame(out, 160), DecodeFrame(clip, 160)), 1.0);
  EXPECT_NEAR(AudioSeconds(out), 12.0, 0.05);
}

// Each range is a run of its own, faded at its own edges, inside the frames --from and --frames
// write; a start given as frames, seconds or a clock time is the same frame.
TEST_F(Ranges, RangesInsideFromAndFrames) {
  const fs::path clip = Clip();  // 75 frames
  std::map<std::string, std::vector<std::string>> outputs;
  for (const std::string from : {"25", "1s", "00:00:01"}) {
    const fs::path out = dir_ / ("from-" + std::to_string(outputs.size()) + ".mkv");
    const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " --codec ffv1 --picture " + kPicture +
                             " --from " + from + " --frames 1.6s --at 1.2s-1.4s --at 2s-2.2s --fade-in 5");
    ASSERT_EQ(r.status, 0) << r.err;
    outputs[from] = FrameDigests(out);
  }
  EXPECT_EQ(outputs["1s"], outputs["25"]);
  EXPECT_EQ(outputs["00:00:01"], outputs["25"]);
  const std::vector<std::string> in = FrameDigests(clip), written = outputs["25"];
  ASSERT_EQ(written.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    const bool covered = (k >= 5 && k < 10) || (k >= 25 && k < 30);
    // The first frame of each range is its fade's first: the clip's own.
    EXPECT_EQ(written[k] == in[25 + k], !covered || k == 5 || k == 25) << "output frame " << k;
  }
}

// Pieces of a run with a range that crosses their boundary join into the one-piece output.
TEST_F(Ranges, SegmentsOfARunWithRangesJoinIntoTheWholeRun) {
  const fs::path clip = Clip();  // 75 frames: the pieces meet at frame 37, inside the range
  const std::string run = " --codec ffv1 --picture " + kPicture + " --at 1s-2s --fade-in 5 --fade-out 5";
  std::string pieces;
  for (const std::string k : {"0", "1"}) {
    const fs::path piece = dir_ / ("piece" + k + ".mkv");
    const Result r = Vorlent("render -q " + clip.string() + " -o " + piece.string() + run + " --segment " + k + "/2");
    ASSERT_EQ(r.status, 0) << r.err;
    pieces += " " + piece.string();
  }
  const Result joined = Vorlent("join -q" + pieces + " -o " + (dir_ / "joined.mkv").string());
  ASSERT_EQ(joined.status, 0) << joined.err;
  const Result whole = Vorlent("render -q " + clip.string() + " -o " + (dir_ / "whole.mkv").string() + run);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> one = FrameDigests(dir_ / "whole.mkv");
  ASSERT_EQ(one.size(), 75u);
  EXPECT_EQ(FrameDigests(dir_ / "joined.mkv"), one);
  EXPECT_NE(one[37], FrameDigests(clip)[37]);
  EXPECT_NEAR(AudioSeconds(dir_ / "joined.mkv"), 3.0, 0.05);
}

// Where a range leaves frames as they were in a clip whose every frame stands alone, those are the
// clip's packets byte for byte, and only the range's frames are encoded, in the clip's codec
// with its parameters: one stream that decodes without an error and that players seek into.
TEST_F(Ranges, FramesOutsideTheRangesAreTheClipsPackets) {
  const std::string source =
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 -c:a pcm_s16le ";
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"prores.mov", "-c:v prores_ks -profile:v 3"},
           {"dnxhr.mov", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p"},
           {"mjpeg.mkv", "-c:v mjpeg -q:v 3"},
           {"ffv1.mkv", "-c:v ffv1 -g 1"},
           {"png.mov", "-c:v png"},
       }) {
    SCOPED_TRACE(name);
    const fs::path clip = Make("clip-" + name, source + args), out = dir_ / ("out-" + name);
    const Result r = Vorlent("render -y " + clip.string() + " -o " + out.string() + " --picture " + kPicture +
                             " --at 1s-2s --fade-in 5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("50 other frames are the clip's own, copied as coded"), std::string::npos) << r.out;
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i " + out.string() + " -f null -", dir_).status, 0);
    EXPECT_EQ(Probe(out, "v", "stream=codec_name"), Probe(clip, "v", "stream=codec_name"));
    EXPECT_EQ(Probe(out, "v", "stream=profile"), Probe(clip, "v", "stream=profile"));
    EXPECT_NEAR(AudioSeconds(out), 3.0, 0.05);
    const std::vector<std::string> in = FrameDigests(clip, true), written = FrameDigests(out, true);
    ASSERT_EQ(written.size(), 75u);
    for (int k = 0; k < 75; ++k) {
      if (k == 25) continue;  // the fade's first frame is the clip's picture, which lossless codecs code alike
      EXPECT_EQ(written[k] == in[k], k < 25 || k >= 50) << "frame " << k;
    }
    // Seeks land on the frame asked for, in a copied stretch and in an encoded one.
    for (const int k : {15, 40}) {
      const fs::path seen = dir_ / "seen.raw";
      Shell("ffmpeg -nostdin -v error -y -ss " + std::to_string(k / 25.0) + " -i " + out.string() +
                " -frames:v 1 -pix_fmt rgb24 -f rawvideo " + seen.string(),
            dir_);
      EXPECT_EQ(ReadText(seen), DecodeFrame(out, k)) << "seek to frame " << k;
    }
  }
}

// In a clip whose frames depend on each other (H.264 with B frames, groups of 25 frames), the
// groups that no range touches are the clip's packets; the group a range touches is encoded
// anew with the clip's parameters, its own frames outside the range kept nearly as they were;
// the result is one stream that decodes without an error and that players seek into, in each
// container. The sound is copied where the output holds it as it is, else encoded.
TEST_F(Ranges, GroupsOfPicturesOutsideTheRangesAreTheClipsPackets) {
  const fs::path clip = Make("gop.mkv",
                             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 "
                             "-c:v libx264 -preset veryfast -bf 3 -g 25 -pix_fmt yuv420p -c:a pcm_s16le");
  for (const auto& [container, sound, output, soundText] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"mp4", "aac", "mp4", "with sound copied as coded"},
           {"mkv", "pcm_s16le", "mkv", "with sound copied as coded"},
           {"ts", "aac", "ts", "with sound copied as coded"},
           {"mkv", "pcm_s16le", "mp4", "with sound encoded again"},
       }) {
    SCOPED_TRACE(container + " to " + output);
    const fs::path in = dir_ / ("in." + container), out = dir_ / ("out." + output);
    ASSERT_EQ(
        Shell("ffmpeg -nostdin -v error -y -i " + clip.string() + " -c:v copy -c:a " + sound + " " + in.string(), dir_)
            .status,
        0);
    const Result r = Vorlent("render -y " + in.string() + " -o " + out.string() + " --picture " + kPicture +
                             " --at 1.2s-1.6s --fade-in 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(soundText), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("65 other frames are the clip's own, 50 copied as coded, 15 encoded again with the ranges "
                         "(their stretches of frames that depend on each other): frames 25 to 29 "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -err_detect explode -i " + out.string() + " -f null -", dir_).status, 0);
    EXPECT_EQ(Probe(out, "v", "stream=profile"), Probe(in, "v", "stream=profile"));
    EXPECT_EQ(Probe(out, "v", "stream=nb_read_frames"), "75");
    EXPECT_NEAR(AudioSeconds(out), 3.0, 0.05);
    // Shown in order, one frame after the other.
    const Result times = Shell("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 " +
                                   out.string(), dir_);
    std::istringstream lines(times.out);
    double before = -1;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      EXPECT_NEAR(std::stod(line) - before, before < 0 ? std::stod(line) + 1 : 0.04, 0.002) << line;
      before = std::stod(line);
    }
    // The copied groups' packets are the clip's, in the file's order, and decode as they did.
    const std::vector<std::string> packetsIn = FrameDigests(in, true), packetsOut = FrameDigests(out, true);
    const std::vector<std::string> framesIn = FrameDigests(in), framesOut = FrameDigests(out);
    ASSERT_EQ(packetsOut.size(), 75u);
    ASSERT_EQ(framesOut.size(), 75u);
    for (int k = 0; k < 75; ++k) {
      const bool copied = k < 25 || k >= 50;
      EXPECT_EQ(packetsOut[k] == packetsIn[k], copied) << "packet " << k;
      if (copied) {
        EXPECT_EQ(framesOut[k], framesIn[k]) << "frame " << k;
      }
    }
    EXPECT_LT(MeanDifference(DecodeFrame(out, 27), DecodeFrame(in, 27)), 3.0);
    EXPECT_GT(MeanDifference(DecodeFrame(out, 36), DecodeFrame(in, 36)), 5.0);
    // (ffmpeg's -ss misses frames in MPEG-TS files whatever wrote them, the clip's own included.)
    for (const int k : {10, 35, 60}) {
      if (output == "ts") break;
      const fs::path seen = dir_ / "seen.raw";
      Shell("ffmpeg -nostdin -v error -y -ss " + std::to_string(k / 25.0) + " -i " + out.string() +
                " -frames:v 1 -pix_fmt rgb24 -f rawvideo " + seen.string(),
            dir_);
      EXPECT_TRUE(ReadText(seen) == DecodeFrame(out, k)) << "seek to frame " << k;
    }
  }
}

// HEVC and MPEG-2 (closed groups of pictures) the same way: the groups a range leaves are the
// clip's, and decode as they did after the group encoded anew, whose headers replaced the
// clip's for a while.
TEST_F(Ranges, HevcAndMpeg2GroupsOutsideTheRangesAreTheClipsPackets) {
  const std::string source = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 ";
  for (const auto& [name, args, encoder, options] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"hevc.mkv", "-c:v libx265 -preset fast -x265-params log-level=none:keyint=25:bframes=3", "libx265",
            "--preset ultrafast"},
           {"mpeg2.mp4", "-c:v mpeg2video -b:v 2M -bf 2 -g 25 -flags +cgop -sc_threshold 1000000000", "mpeg2video", ""},
           // Program and transport streams, sought by bytes: a block may begin with the end of
           // the frame before the one sought.
           {"mpeg2.mpg", "-c:v mpeg2video -b:v 2M -bf 2 -g 25 -flags +cgop -sc_threshold 1000000000", "mpeg2video", ""},
           {"mpeg2.ts", "-c:v mpeg2video -b:v 2M -bf 2 -g 25 -flags +cgop -sc_threshold 1000000000", "mpeg2video", ""},
       }) {
    SCOPED_TRACE(name);
    const fs::path clip = Make(name, source + args), out = dir_ / ("out-" + name);
    const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " --picture " + kPicture +
                             " --at 1.2s-1.6s " + options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(encoder), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("65 other frames are the clip's own, 50 copied as coded"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("x265 ["), std::string::npos) << r.err;
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i " + out.string() + " -f null -", dir_).status, 0);
    const std::vector<std::string> in = FrameDigests(clip), written = FrameDigests(out);
    ASSERT_EQ(written.size(), 75u);
    for (int k = 0; k < 75; ++k) EXPECT_EQ(written[k] == in[k], k < 25 || k >= 50) << "frame " << k;
    EXPECT_LT(MeanDifference(DecodeFrame(out, 27), DecodeFrame(clip, 27)), 3.0);
  }
}

// Where the clip's coded frames cannot be copied, every frame is encoded as without ranges, and
// the user is told why; --reencode asks for that.
TEST_F(Ranges, ClipsWhoseFramesCannotBeCopiedAreEncodedWhole) {
  const std::string source = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 ";
  const fs::path prores = Make("prores.mov", source + "-c:v prores_ks");
  struct Case {
    fs::path clip;
    std::string options, note, out = "out.mkv";
  };
  for (const auto& [clip, options, note, name] : std::vector<Case>{
           {Make("mpeg4.mkv", source + "-c:v mpeg4"), "", "every frame encoded: the clip's mpeg4 frames depend on each other"},
           {Make("mpeg2-open.mkv", source + "-c:v mpeg2video -bf 2 -g 25"), "",
            "every frame encoded: the clip's mpeg2video groups of pictures are open"},
           {Make("open.mp4", source + "-c:v libx264 -x264-params open-gop=1 -g 25"), "",
            "every frame encoded: the clip's h264 groups of pictures are open"},
           {Make("one-gop.mp4", source + "-c:v libx264 -g 100"), "",
            "every group of pictures of the clip's h264 holds frames of a range"},
           {Make("ffv1.mkv", source + "-c:v ffv1 -g 25"), "", "the clip's frames are not each a key frame"},
           {Make("ffv1-3.mkv", source + "-c:v ffv1 -level 3 -slices 4 -g 1"), "",
            "the ffv1 encoder cannot match the clip: it writes another stream header"},
           {prores, "--size 160x120", "every frame encoded: --size changes the frames"},
           {prores, "--reencode", ""},
           {Make("hevc.mkv", source + "-c:v libx265 -x265-params log-level=none:keyint=25:open-gop=0"), "",
            "in a transport stream the clip's hevc parameter sets would replace those of the frames encoded anew",
            "out.ts"},
       }) {
    SCOPED_TRACE(clip.filename().string() + " " + options + " into " + name);
    const fs::path out = dir_ / name;
    const Result r = Vorlent("render -y " + clip.string() + " -o " + out.string() + " --at 1s-2s " + options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("other frames are the clip's own, encoded again"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(note.empty() ? "" : note), std::string::npos) << r.err;
    if (note.empty()) {
      EXPECT_EQ(r.err.find("every frame encoded"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Probe(out, "v", "stream=codec_name"), "h264");
    EXPECT_EQ(std::stoi(Probe(out, "v", "stream=nb_read_frames")), 75);
  }
}

}  // namespace
}  // namespace vorlent::test
