// `vorlent render --segment K/N` and `vorlent join`: pieces of one run rendered apart and joined
// give what a one-piece render gives, frame for frame and sample for sample.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/segments/Segments.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

const std::string kPicture = VORLENT_SOURCE_DIR "/resources/sample-picture.png";
// The clip lasts 1.6 s at 25 frames a second, so 1.6 * 25 = 40. Tests count packets against this
// and work out from it where segments start.
constexpr int kFrames = 40;

// Base of the tests that compare a whole render with joined pieces. RenderBoth makes the two files
// from the same options; Hashes and VideoPackets then read them back with ffmpeg's tools, so the
// checks do not rest on vorlent's own reading.
class SegmentsTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    fs::create_directories(Prefs());
    // A tone and noise as sound, kept as samples so that reading from anywhere gives the same;
    // a key frame every 10, where the segments start.
    clip_ =
        Make("clip.mov",
             "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1.6 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000:duration=1.6 "
             "-f lavfi -i anoisesrc=d=1.6:a=0.1:r=48000 -filter_complex '[1][2]amix=inputs=2[a]' -map 0:v -map '[a]' "
             "-c:v libx264 -preset ultrafast -g 10 -c:a pcm_s16le -metadata title=Segmented");
  }
  std::string Prefs() const { return (dir_ / "settings").string(); }
  // The effect's settings, made in its dialog before each run.
  std::string Picture() const {
    // The leading space lets callers append this straight to a command line. The whole run and its
    // pieces take the same string, since a difference in settings would make join refuse them.
    return " --prefs " + Prefs() + " --picture " + kPicture + " --rect 0.2,0.2,0.8,0.7 --opacity 80 --rotation 10";
  }

  // The whole run and its N pieces joined, with these render options; true when both worked.
  bool RenderBoth(int n, const std::string& args, const fs::path& whole, const fs::path& joined) {
    return RenderBoth(clip_, n, args, whole, joined);
  }
  // The whole render gets no -y while the pieces do, because seg0.mkv and so on are written again
  // by each call within a test. A caller that reuses the name of whole removes the old file first.
  bool RenderBoth(const fs::path& clip, int n, const std::string& args, const fs::path& whole,
                  const fs::path& joined) {
    const std::string common = " --fade-in 15 --fade-out 15 -q" + Picture() + " " + args;
    const Result one = Vorlent("render " + clip.string() + " -o " + whole.string() + common);
    EXPECT_EQ(one.status, 0) << one.err;
    std::string segments;
    // With n = 3 the join is given seg2, seg1, seg0, so it passes only if join orders the pieces
    // by what they record and not by their place on the command line.
    for (int k = n - 1; k >= 0; --k) {  // any order
      const fs::path seg = dir_ / ("seg" + std::to_string(k) + ".mkv");
      const Result r = Vorlent("render " + clip.string() + " -o " + seg.string() + " -y --segment " +
                               std::to_string(k) + "/" + std::to_string(n) + common);
      EXPECT_EQ(r.status, 0) << r.err;
      segments += " " + seg.string();
    }
    const Result j = Vorlent("join" + segments + " -o " + joined.string());
    EXPECT_EQ(j.status, 0) << j.err;
    // A failed piece is reported by its own EXPECT in the loop and does not enter this result.
    return one.status == 0 && j.status == 0;
  }

  // One line per packet or frame of a stream, from ffmpeg's framemd5: times and hash.
  std::vector<std::string> Hashes(const fs::path& file, const std::string& stream, bool decoded) {
    // With decoded false the stream is copied, so the hashes are of the encoded packets; with true
    // they are of the decoded pixels or samples. Equal packet hashes are the stricter claim, as
    // two different encodings can decode to nearly the same thing.
    const Result r = Shell("ffmpeg -nostdin -v error -i " + file.string() + " -map 0:" + stream +
                               (decoded ? "" : " -c copy") + " -f framemd5 -",
                           dir_);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // Lines starting with # are framemd5's header, which describes the muxer and the streams and
    // not the frames, so they stay out of the comparison. If ffmpeg fails the list comes back
    // short or empty, which is why several tests also check its size.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
  }

  // Presentation times of the video packets in ticks of the stream, and which are key frames.
  std::vector<std::pair<long, bool>> VideoPackets(const fs::path& file) {
    const Result r =
        Shell("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 " + file.string(), dir_);
    std::vector<std::pair<long, bool>> packets;
    std::istringstream in(r.out);
    // A line such as "512,K__" gives {512, true} and "1024,___" gives {1024, false}. The time ends
    // at the first comma, and a K counts only right after a comma, where the flags begin.
    for (std::string line; std::getline(in, line);)
      packets.emplace_back(std::stol(line.substr(0, line.find(','))), line.find(",K") != std::string::npos);
    // ffprobe lists packets in the order they are stored, which is decoding order and can differ
    // from display order when there are B-frames. After sorting by time, index k is frame k, as
    // the callers assume.
    std::sort(packets.begin(), packets.end());
    return packets;
  }

  fs::path clip_;
};

TEST_F(SegmentsTest, LosslessPiecesJoinIntoTheOnePieceRender) {
  // One piece covers the join of a single segment. Four pieces start at frames 0, 10, 20 and 30,
  // on the clip's key frames; three start at 0, 13 and 26, where the reader must decode from an
  // earlier key frame.
  for (const int n : {1, 3, 4}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    const fs::path whole = dir_ / "whole.mkv", joined = dir_ / ("joined" + std::to_string(n) + ".mkv");
    fs::remove(whole);
    // FFV1 is lossless, so equal hashes of decoded frames mean that the rendered frames themselves
    // are equal.
    ASSERT_TRUE(RenderBoth(n, "--codec ffv1", whole, joined));
    // Each frame's pixels and time (k/25 s), and every sound sample.
    const std::vector<std::string> frames = Hashes(joined, "v", true);
    EXPECT_EQ(frames.size(), std::size_t(kFrames));
    EXPECT_EQ(frames, Hashes(whole, "v", true));
    EXPECT_EQ(Hashes(joined, "a", true), Hashes(whole, "a", true));
    EXPECT_EQ(DecodeAudio(joined), DecodeAudio(whole));
    EXPECT_EQ(Probe(joined, "v", "format_tags=title"), "Segmented");
    // The comparisons above would also hold if both renders had left the picture out, so a frame
    // from the middle is compared with the untouched clip as well.
    EXPECT_GT(MeanDifference(DecodeFrame(joined, 20), DecodeFrame(clip_, 20)), 5.0);  // the picture is there
  }
}

// Lossy sound decoded from a seek starts cold (overlaps, bit reservoirs, noise generators), so
// pieces after the first must decode on from where the whole run does.
TEST_F(SegmentsTest, EverySoundCodecJoinsSampleForSample) {
  struct Case {
    std::string codec, rate, fps;
  };
  // The rates are paired so that segment bounds fall awkwardly in the sound. At 25 fps a frame is
  // 44100 / 25 = 1764 samples, not a multiple of AAC's usual 1024; at 30000/1001 fps and 48000 Hz
  // it is 1601.6, so a bound can fall between two samples.
  for (const Case& c : {Case{"aac", "44100", "25"}, Case{"aac", "48000", "30000/1001"}, Case{"libmp3lame", "44100", "25"},
                        Case{"libopus", "48000", "30000/1001"}, Case{"flac", "44100", "30000/1001"},
                        Case{"pcm_s16le", "48000", "25"}}) {
    SCOPED_TRACE(c.codec + " at " + c.rate + " Hz, " + c.fps + " fps");
    const fs::path clip = Make("sound.mkv", "-f lavfi -i testsrc2=size=160x120:rate=" + c.fps +
                                                ":duration=3 -f lavfi -i sine=frequency=440:sample_rate=" + c.rate +
                                                ":duration=3 -f lavfi -i anoisesrc=d=3:a=0.05:r=" + c.rate +
                                                " -filter_complex '[1][2]amix=inputs=2[a]' -map 0:v -map '[a]' "
                                                "-c:v libx264 -preset ultrafast -g 10 -c:a " +
                                                c.codec);
    const fs::path whole = dir_ / "whole.mkv", joined = dir_ / "joined.mkv";
    // Both names are used again by the next case, so the files of the last one go first.
    fs::remove(whole);
    fs::remove(joined);
    ASSERT_TRUE(RenderBoth(clip, 3, "--codec ffv1", whole, joined));
    const auto sound = Hashes(joined, "a", true);
    // Two empty lists would compare equal, so this first makes sure that there was sound to
    // compare.
    EXPECT_GT(sound.size(), 50u);
    EXPECT_EQ(sound, Hashes(whole, "a", true));
  }
}

TEST_F(SegmentsTest, EncodedPiecesJoinWithKeyFramesAtTheirStartsAndTheSoundEncodedOnce) {
  for (const int n : {1, 3, 4}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    const fs::path whole = dir_ / "whole.mp4", joined = dir_ / ("joined" + std::to_string(n) + ".mp4");
    fs::remove(whole);
    ASSERT_TRUE(RenderBoth(n, "--crf 18", whole, joined));
    const auto packets = VideoPackets(joined);
    ASSERT_EQ(packets.size(), std::size_t(kFrames));
    const long step = packets[1].first - packets[0].first;
    for (int k = 0; k < kFrames; ++k)
      EXPECT_EQ(packets[std::size_t(k)].first, packets[0].first + k * step) << "frame " << k;
    for (int k = 0; k < n; ++k) {
      // Cut where the clip has its key frames (every 10th), the nearest to an even split.
      const std::string span = Probe(dir_ / ("seg" + std::to_string(k) + ".mkv"), "v", "format_tags=vorlent_frames");
      const int first = std::stoi(span.substr(0, span.find('/')));
      EXPECT_EQ(first, (k * kFrames / n + 5) / 10 * 10) << "segment " << k;
      EXPECT_TRUE(packets[std::size_t(first)].second) << "no key frame where segment " << k << " starts";
    }
    EXPECT_EQ(Hashes(joined, "a", false), Hashes(whole, "a", false));  // the AAC packets themselves
    const Result psnr = Shell("ffmpeg -nostdin -i " + joined.string() + " -i " + whole.string() +
                                  " -lavfi psnr -f null - 2>&1 | "
                                  "sed -n 's/.*PSNR.*average:\\([0-9.inf]*\\).*/\\1/p'",
                              dir_);
    ASSERT_FALSE(psnr.out.empty());
    EXPECT_TRUE(psnr.out.rfind("inf", 0) == 0 || std::stod(psnr.out) >= 40.0) << psnr.out;
  }
}

// A run that copies the clip's coded frames where its ranges leave them, in pieces: each piece
// copies and encodes what the one piece does, so that the joined file holds the one-piece
// render's coded frames and the clip's own sound packets. Of the even cuts at 50, 100 and 150
// (key frames every 10), the first has copied frames on both sides, the second lies between
// the first range's two groups (90 to 110), which one piece encodes as one stream, and moves to
// 90, and the third follows the second range's groups, so that the last segment starts on
// copied frames after encoded ones.
TEST_F(SegmentsTest, PiecesOfARunThatCopiesTheClipsFramesJoinIntoTheOnePieceRender) {
  struct Case {
    std::string name, coding;
  };
  for (const Case& c :
       {Case{"h264.mp4", "-c:v libx264 -preset ultrafast -g 10 -bf 2 -c:a aac"},
        Case{"hevc.mkv",
             "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:min-keyint=10:open-gop=0 -c:a libopus"},
        // A program stream, sought by bytes, whose blocks hold the ends of frames before the next.
        Case{"mpeg2.mpg", "-c:v mpeg2video -g 10 -b:v 3M -c:a mp2"}}) {
    SCOPED_TRACE(c.name);
    const fs::path clip = Make(c.name, "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -f lavfi -i "
                                       "sine=frequency=440:sample_rate=48000:duration=8 " + c.coding);
    const fs::path whole = dir_ / ("whole-" + c.name), joined = dir_ / ("joined-" + c.name);
    ASSERT_TRUE(RenderBoth(clip, 4, "--at 3.8s-4.2s --at 5.5s-5.7s", whole, joined));
    const auto frames = Hashes(joined, "v", true);
    EXPECT_EQ(frames.size(), 200u);
    EXPECT_EQ(frames, Hashes(whole, "v", true));
    EXPECT_EQ(Hashes(joined, "a", true), Hashes(whole, "a", true));
    auto digests = [&](const fs::path& file, const std::string& stream) {
      std::vector<std::string> md5s;
      for (const std::string& line : Hashes(file, stream, false)) md5s.push_back(line.substr(line.rfind(',') + 1));
      return md5s;
    };
    EXPECT_EQ(digests(joined, "v"), digests(whole, "v"));  // the coded frames themselves
    EXPECT_EQ(digests(joined, "a"), digests(whole, "a"));
    EXPECT_EQ(digests(joined, "a"), digests(clip, "a"));  // the clip's sound, copied
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i " + joined.string() + " -f null -", dir_).status, 0);
    EXPECT_EQ(Probe(dir_ / "seg2.mkv", "v", "format_tags=vorlent_frames"), "90/150");
    EXPECT_EQ(MeanDifference(DecodeFrame(joined, 180), DecodeFrame(clip, 180)), 0.0);  // copied, in its place
  }
}

// Segments are cut at the clip's key frame nearest an even split, where one lies within half a
// segment of it; elsewhere, and in segments too short to move, evenly.
TEST(SegmentSpans, BoundariesMoveToTheNearestKeyFrameWithinHalfASegment) {
  struct Case {
    const char* what;
    int32_t frames, count;
    std::vector<int32_t> keys, starts;  // each segment's first frame
  };
  for (const Case& c : {
           Case{"no key frames", 100, 4, {}, {0, 25, 50, 75}},
           Case{"every frame a key frame: the nearest", 10, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 3, 7}},
           Case{"the nearest of two", 100, 2, {40, 53, 70}, {0, 53}},
           Case{"a tie goes to the earlier", 100, 2, {45, 55}, {0, 45}},
           Case{"half a segment or more away: evenly", 100, 4, {12, 38, 63}, {0, 25, 38, 63}},
           Case{"a long group of pictures", 1500, 6, {0, 250, 500, 750, 1000, 1250}, {0, 250, 500, 750, 1000, 1250}},
           Case{"a group of 37", 100, 3, {37, 74}, {0, 37, 74}},
           Case{"segments of one frame stay", 5, 3, {2}, {0, 1, 3}},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> starts;
    for (int32_t k = 0; k < c.count; ++k) {
      const FrameSpan span = SpanOf(Segment{k, c.count}, c.frames, c.keys);
      starts.push_back(span.first);
      EXPECT_LT(span.first, span.end);
      EXPECT_EQ(span.end, k + 1 < c.count ? SpanOf(Segment{k + 1, c.count}, c.frames, c.keys).first : c.frames);
    }
    EXPECT_EQ(starts, c.starts);
  }
}

// One way in which a set of segments is wrong. The message is a fragment that must appear in
// join's error output, so it can leave out paths and other parts that vary.
struct JoinFault {
  std::string what;
  std::vector<std::string> segments;  // names in the scratch folder
  std::string message;
};

TEST_F(SegmentsTest, JoinRefusesSegmentsThatDoNotMakeOneRun) {
  auto render = [&](const std::string& name, const std::string& args) {
    const Result r =
        Vorlent("render " + clip_.string() + " -o " + (dir_ / name).string() + " -q --prefs " + Prefs() + " " + args);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  const std::string picture = " --picture " + kPicture;
  const fs::path flipped = Make("flipped.png", "-i " + kPicture + " -vf hflip");
  for (int k = 0; k < 3; ++k)
    render("s" + std::to_string(k) + ".mkv", "--fade-in 5 --segment " + std::to_string(k) + "/3" + picture);
  render("faded.mkv", "--fade-in 6 --segment 1/3" + picture);
  render("fourth.mkv", "--fade-in 5 --segment 1/4" + picture);
  render("ffv1.mkv", "--fade-in 5 --codec ffv1 --segment 2/3" + picture);
  render("flipped.mkv", "--fade-in 5 --segment 1/3 --picture " + flipped.string());
  render("bare.mkv", "--fade-in 5 --segment 1/3");
  // Its last sound packet lost, and its sound re-muxed to a fifth of a second.
  fs::copy_file(dir_ / "s1.mkv", dir_ / "cut.mkv");
  fs::resize_file(dir_ / "cut.mkv", fs::file_size(dir_ / "cut.mkv") - 2000);
  Shell("cd " + dir_.string() +
            " && ffmpeg -nostdin -v error -i s1.mkv -t 0.2 -i s1.mkv -map 0:v -map 1:a -c copy -map_metadata 0 short.mkv",
        dir_);
  // A frame range past 32 bits, which would wrap into a plausible one.
  Shell("cd " + dir_.string() +
            " && ffmpeg -nostdin -v error -i s1.mkv -c copy -map_metadata 0 -metadata vorlent_frames=66/9999999999 "
            "wrapped.mkv && ffmpeg -nostdin -v error -i s1.mkv -c copy -map_metadata 0 -metadata vorlent_frames=11/30 "
            "apart.mkv",
        dir_);
  // Other frames under segment 1's tags, its digest among them; and a segment without one.
  Shell("cd " + dir_.string() + " && ffmpeg -nostdin -v error -i flipped.mkv -i s1.mkv -map 0 -map_metadata 1 -c copy "
        "swapped.mkv && ffmpeg -nostdin -v error -i s1.mkv -map 0 -c copy -metadata vorlent_content= undigested.mkv",
        dir_);
  ASSERT_EQ(mkfifo((dir_ / "fifo.mkv").c_str(), 0600), 0);
  // A record holding a terminal's escape sequence, which must not reach the terminal.
  Shell("cd " + dir_.string() + " && ffmpeg -nostdin -v error -i s1.mkv -map 0 -c copy -metadata \"vorlent_clip=$(printf "
        "'\\033]0;owned\\007')\" escape.mkv",
        dir_);
  const std::string s = "s0.mkv s1.mkv s2.mkv";
  for (const JoinFault& c : {
           JoinFault{"a segment missing", {"s0.mkv", "s2.mkv"}, "segment 1/3 is missing"},
           JoinFault{"the last missing", {"s1.mkv", "s0.mkv"}, "segment 2/3 is missing"},
           JoinFault{"one twice", {"s0.mkv", "s1.mkv", "s1.mkv", "s2.mkv"}, "s1.mkv: is segment 1/3, as"},
           JoinFault{"other settings", {"s0.mkv", "faded.mkv", "s2.mkv"},
                     "faded.mkv: segment 1/3 was rendered with fades 6/0, where segment 0/3 ("},
           JoinFault{"another split", {"s0.mkv", "fourth.mkv", "s2.mkv"}, "fourth.mkv: is segment 1/4"},
           JoinFault{"another codec", {"s0.mkv", "s1.mkv", "ffv1.mkv"},
                     "ffv1.mkv: segment 2/3 was rendered with codec ffv1, where segment 0/3"},
           JoinFault{"another picture", {"s0.mkv", "flipped.mkv", "s2.mkv"}, "flipped.png ("},
           JoinFault{"no picture", {"s0.mkv", "bare.mkv", "s2.mkv"},
                     "bare.mkv: segment 1/3 was rendered with no picture, where segment 0/3 ("},
           JoinFault{"sound cut short", {"s0.mkv", "cut.mkv", "s2.mkv"}, "cut.mkv: sound track 1 holds"},
           JoinFault{"sound edited", {"s0.mkv", "short.mkv", "s2.mkv"}, "short.mkv: sound track 1 holds 10240 samples, not the 38400"},
           JoinFault{"other frames, the same tags", {"s0.mkv", "swapped.mkv", "s2.mkv"},
                     "swapped.mkv: its frames or sound are not what segment 1/3 was rendered with"},
           JoinFault{"no digest", {"s0.mkv", "undigested.mkv", "s2.mkv"}, "undigested.mkv: records no digest"},
           JoinFault{"a FIFO", {"s0.mkv", "fifo.mkv", "s2.mkv"}, "fifo.mkv: is not a regular file"},
           JoinFault{"an escape in a tag", {"s0.mkv", "escape.mkv", "s2.mkv"}, "is of the clip \\x1B]0;owned\\x07, where"},
           JoinFault{"not a segment", {"s0.mkv", "clip.mov"}, "clip.mov: not a segment"},
           JoinFault{"a range past 32 bits", {"s0.mkv", "wrapped.mkv", "s2.mkv"}, "wrapped.mkv: not a segment"},
           JoinFault{"a gap between two", {"s0.mkv", "apart.mkv", "s2.mkv"},
                     "apart.mkv: holds frames 11 to 29, not the segment's: it should start at frame 10"}}) {
    SCOPED_TRACE(c.what);
    std::string args;
    for (const std::string& seg : c.segments) args += " " + (dir_ / seg).string();
    const Result r = Vorlent("join" + args + " -o " + (dir_ / "out.mp4").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\033'), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out.mp4"));
  }
  // Never over one of its inputs, even with -y.
  for (const std::string output : {"s1.mkv", "clip.mov"}) {
    SCOPED_TRACE(output);
    const auto before = fs::file_size(dir_ / output);
    const Result r =
        Shell("cd " + dir_.string() + " && " + VORLENT_BINARY_DIR + "/vorlent -y join " + s + " -o " + output, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(output + ": is "), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir_ / output), before);
  }
}

// Chapters, subtitles and tags pass through any number of pieces as through a one-piece
// render. Chapters are joined by their place among the clip's: an MP4's ids start at 0, which
// Matroska's writer shifts in the one segment that holds chapter 0 only.
TEST_F(SegmentsTest, JoinKeepsChaptersSubtitlesAndTagsAcrossAnySplit) {
  std::ofstream(dir_ / "s.srt") << "1\n00:00:00,300 --> 00:00:00,700\nfirst\n\n2\n00:00:00,800 --> "
                                   "00:00:01,000\nsecond\n\n3\n00:00:01,300 --> 00:00:01,500\nthird\n";
  std::ofstream(dir_ / "chapters.txt") << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=one\n"
                                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1100\ntitle=two\n"
                                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1100\nEND=1600\ntitle=three\n";
  const std::string carried = " -i " + (dir_ / "chapters.txt").string() + " -map_chapters 2 -metadata comment=kept " +
                              "-metadata:s:a:0 language=fre -c:v copy -c:a copy";
  const fs::path mkv = Make("carried.mkv", "-i " + clip_.string() + " -i " + (dir_ / "s.srt").string() + carried +
                                               " -map 0 -map 1 -c:s srt");
  const fs::path mp4 = Make("carried.mov", "-i " + clip_.string() + " -f lavfi -i anullsrc=d=0.1" + carried + " -map 0");
  auto chapters = [&](const fs::path& f) {
    return Shell("ffprobe -v error -show_chapters -of csv=p=0 " + f.string(), dir_).out;
  };
  auto tags = [&](const fs::path& f) {
    return Shell("ffprobe -v error -show_entries format_tags=comment,title:stream_tags=language -of compact " +
                     f.string(),
                 dir_)
        .out;
  };
  for (const fs::path& clip : {mkv, mp4})
    for (const int n : {1, 2, 3, 7}) {
      SCOPED_TRACE(clip.filename().string() + " in " + std::to_string(n));
      const fs::path whole = dir_ / "whole.mkv", joined = dir_ / "joined.mkv";
      fs::remove(whole);
      fs::remove(joined);
      ASSERT_TRUE(RenderBoth(clip, n, "--codec ffv1", whole, joined));
      EXPECT_NE(chapters(joined).find("three"), std::string::npos) << chapters(joined);
      EXPECT_EQ(chapters(joined), chapters(whole));
      EXPECT_EQ(chapters(joined).find("VORLENT"), std::string::npos) << chapters(joined);
      EXPECT_EQ(tags(joined), tags(whole));
      EXPECT_NE(tags(joined).find("=kept"), std::string::npos) << tags(joined);
      if (clip == mkv) {
        const auto subtitles = Hashes(joined, "s", false);
        EXPECT_EQ(subtitles.size(), 3u);
        EXPECT_EQ(subtitles, Hashes(whole, "s", false));
      }
    }
}

TEST_F(SegmentsTest, SegmentOptionIsCheckedBeforeTheRun) {
  // K counts from 0, so 2/3 is the last of three and 3/3 is out of range. With 40 frames, a split
  // into 41 would leave a segment without any.
  for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
           {"--segment 3/3", "--segment must be K/N with 0 <= K < N"},
           {"--segment x", "--segment must be K/N"},
           {"--segment 0/41", "the effect has 40 frames, fewer than 41 segments"},
           {"--segment 0/2 --audio-codec copy", "cannot be copied"}}) {
    SCOPED_TRACE(args);
    const Result r = Vorlent("render " + clip_.string() + " -o " + (dir_ / "seg.mkv").string() + " " + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "seg.mkv"));
  }
}

// An sbatch that refuses the job without reading it: farm says so and leaves nothing behind.
TEST_F(SegmentsTest, FarmReportsAnSbatchThatRefuses) {
  const fs::path stubs = dir_ / "stubs";
  fs::create_directories(stubs);
  std::ofstream(stubs / "sbatch") << "#!/bin/sh\nexec 0<&-\necho 'sbatch: error: invalid partition' >&2\nexit 1\n";
  fs::permissions(stubs / "sbatch", fs::perms::owner_all);
  const Result r = Shell("PATH=" + stubs.string() + ":$PATH " + VORLENT_BINARY_DIR + "/vorlent farm " + clip_.string() +
                             " -o " + (dir_ / "out.mkv").string() + " --segments 2 -- --fade-in 3",
                         dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sbatch refused the segments' job: sbatch: error: invalid partition"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / ".out.mkv.segments"));
}

// How the join job ends decides the run, never an output that is there: with stand-ins for
// Slurm's client whose segments all complete and whose join ends as each case says, an older
// output stays as it was and only a COMPLETED join that wrote the output is a success.
TEST_F(SegmentsTest, FarmSucceedsOnlyWhenTheJoinCompletedAndWroteTheOutput) {
  const fs::path stubs = dir_ / "stubs", output = dir_ / "out.mkv";
  fs::create_directories(stubs);
  auto stub = [&](const std::string& name, const std::string& body) {
    std::ofstream(stubs / name) << "#!/bin/sh\n" << body;
    fs::permissions(stubs / name, fs::perms::owner_all);
  };
  // Job 100 is the segments' array, 101 the join; the join writes the output when WRITES is set.
  stub("sbatch", "cat >/dev/null\nn=$(cat " + (dir_ / "jobs").string() + " 2>/dev/null || echo 100)\necho $((n + 1)) >" +
                     (dir_ / "jobs").string() + "\n[ $n = 101 ] && [ -n \"$WRITES\" ] && echo new >" + output.string() +
                     "\necho $n\n");
  stub("squeue",
       "for k in 0 1; do echo \"100_$k|COMPLETED|None|n1\"; done\n"
       "[ -f " + (dir_ / "jobs").string() + " ] && [ $(cat " + (dir_ / "jobs").string() + ") = 102 ] && "
       "[ \"$JOIN\" != forgotten ] && echo \"101|$JOIN|None|n2\"\nexit 0\n");
  stub("sacct", "echo 'sacct: error: Slurm accounting storage is disabled' >&2\nexit 1\n");
  stub("scancel", "exit 0\n");
  stub("sinfo", "echo 'n1 2'\necho 'n2 2'\n");
  struct Case {
    std::string join;
    bool writes;
    std::string message;  // empty: a success
  };
  for (const Case& c : {Case{"TIMEOUT", false, "the join ended TIMEOUT on node n2 (the older output was left as it was)"},
                        Case{"OUT_OF_MEMORY", false, "the join ended OUT_OF_MEMORY"},
                        Case{"NODE_FAIL", false, "the join ended NODE_FAIL"},
                        Case{"PREEMPTED", false, "the join ended PREEMPTED"},
                        Case{"CANCELLED by 0", false, "the join was cancelled before it ran"},
                        Case{"FAILED", false, "the join failed"},
                        Case{"COMPLETED", false, "the join job ended COMPLETED but did not write it"},
                        Case{"forgotten", false, "Slurm no longer knows the join job 101"},
                        Case{"COMPLETED", true, ""},
                        Case{"forgotten", true, ""}}) {
    SCOPED_TRACE(c.join + (c.writes ? ", output written" : ""));
    std::ofstream(output) << "older";
    fs::remove(dir_ / "jobs");
    fs::remove_all(dir_ / ".out.mkv.segments");
    const Result r = Shell("PATH=" + stubs.string() + ":$PATH JOIN='" + c.join + "' WRITES=" + (c.writes ? "1" : "") +
                               " " + VORLENT_BINARY_DIR + "/vorlent -y farm " + clip_.string() + " -o " +
                               output.string() + " --segments 2 -- --fade-in 3",
                           dir_);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("joined from 2 segments"), std::string::npos) << r.out;
      EXPECT_EQ(ReadText(output), "new\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("joined"), std::string::npos) << r.out;
      EXPECT_EQ(ReadText(output), "older");
    }
  }
}

// A segment that Slurm ends through no fault of its own runs again, twice at most and away
// from the node it ended on, and is then named with its node and state; one whose render
// failed is named at once. Slurm's client is a stand-in that ends segment 1 as each case says.
TEST_F(SegmentsTest, FarmRunsAgainWhatSlurmEndedAndNamesWhatStillFails) {
  const fs::path stubs = dir_ / "stubs";
  fs::create_directories(stubs);
  auto stub = [&](const std::string& name, const std::string& body) {
    std::ofstream(stubs / name) << "#!/bin/sh\n" << body;
    fs::permissions(stubs / name, fs::perms::owner_all);
  };
  const std::string jobs = (dir_ / "jobs").string(), calls = (dir_ / "sbatch").string();
  stub("sbatch", "cat >/dev/null\necho \"$@\" >>" + calls + "\nn=$(cat " + jobs + " 2>/dev/null || echo 100)\necho $((n + 1)) >" +
                     jobs + "\necho $n\n");
  // Job 100 is the array; each later job runs segment 1 again, on n2.
  stub("squeue", "while [ \"$1\" != -j ]; do shift; done\nfor j in $(echo $2 | tr , ' '); do\n"
                 "  if [ $j = 100 ]; then echo '100_0|COMPLETED|None|n1'; echo \"100_1|$STATE|None|n1\";\n"
                 "  else echo \"${j}_1|$STATE|None|n2\"; fi\ndone\n");
  stub("sacct", "exit 1\n");
  stub("scancel", "exit 0\n");
  stub("sinfo", "echo 'n1 2'\necho 'n2 2'\n");
  struct Case {
    std::string state, message;
    int runs;  // sbatch calls for segments
  };
  for (const Case& c : {Case{"TIMEOUT", "segment 1/2 ended TIMEOUT on node n2 after 2 runs again", 3},
                        Case{"OUT_OF_MEMORY", "segment 1/2 ended OUT_OF_MEMORY on node n2 after 2 runs again", 3},
                        Case{"NODE_FAIL", "segment 1/2 ended NODE_FAIL on node n2 after 2 runs again", 3},
                        Case{"PREEMPTED", "segment 1/2 ended PREEMPTED on node n2 after 2 runs again", 3},
                        Case{"FAILED", "segment 1/2 failed on node n1; the other segments were cancelled", 1}}) {
    SCOPED_TRACE(c.state);
    fs::remove(dir_ / "jobs");
    fs::remove(dir_ / "sbatch");
    fs::remove_all(dir_ / ".out.mkv.segments");
    const Result r = Shell("PATH=" + stubs.string() + ":$PATH STATE=" + c.state + " " + VORLENT_BINARY_DIR +
                               "/vorlent farm " + clip_.string() + " -o " + (dir_ / "out.mkv").string() +
                               " --segments 2 -- --fade-in 3",
                           dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::string submitted = ReadText(dir_ / "sbatch");
    int runs = 0;
    for (std::size_t at = 0; (at = submitted.find("vorlent-render", at)) != std::string::npos; ++at) ++runs;
    EXPECT_EQ(runs, c.runs) << submitted;
    // Each run again away from where it ended: n1 first, then both nodes tried, anywhere.
    if (c.runs == 3) {
      EXPECT_NE(submitted.find("--array=1 --cpus-per-task=2 --requeue --exclude=n1\n"), std::string::npos) << submitted;
      EXPECT_NE(submitted.find("--array=1 --cpus-per-task=2 --requeue\n"), std::string::npos) << submitted;
    }
  }
}

// A folder an earlier run left: farm keeps each segment of this run whose content checks,
// and submits only the rest; with another option, all of them, saying why. Slurm's client is
// a stand-in that keeps sbatch's arguments.
TEST_F(SegmentsTest, FarmKeepsTheSegmentsOfAnEarlierRunThatStillHold) {
  const fs::path stubs = dir_ / "stubs", output = dir_ / "out.mkv", work = dir_ / ".out.mkv.segments";
  fs::create_directories(stubs);
  fs::create_directories(work);
  std::ofstream(stubs / "sbatch") << "#!/bin/sh\ncat >/dev/null\necho \"$@\" >>" << (dir_ / "sbatch").string()
                                  << "\necho 7\n";
  fs::permissions(stubs / "sbatch", fs::perms::owner_all);
  const std::string look = " --codec ffv1 --fade-in 3" + Picture();
  auto SegmentName = [](int k) { return "segment-" + std::to_string(k) + ".mkv"; };
  for (const int k : {0, 1, 2})
    ASSERT_EQ(Vorlent("render " + clip_.string() + " -q -o " + (work / SegmentName(k)).string() + " --segment " +
                      std::to_string(k) + "/4" + look)
                  .status,
              0);
  // Segment 1 holds other frames under its own tags.
  ASSERT_EQ(Vorlent("render " + clip_.string() + " -q -o " + (dir_ / "other.mkv").string() + " --segment 1/4 --codec ffv1 --fade-in 3").status, 0);
  Shell("ffmpeg -nostdin -v error -i " + (dir_ / "other.mkv").string() + " -i " + (work / SegmentName(1)).string() +
            " -map 0 -map_metadata 1 -c copy -y " + (dir_ / "swapped.mkv").string() + " && mv " +
            (dir_ / "swapped.mkv").string() + " " + (work / SegmentName(1)).string(),
        dir_);
  // Segment 2 cut as an earlier version cut them, evenly: its record does not say where it was cut.
  Shell("cd " + work.string() + " && s=$(ffprobe -v error -show_entries format_tags=vorlent_settings -of "
        "default=nw=1:nk=1 " + SegmentName(2) + " | sed 's/, cut at-key-frames//') && ffmpeg -nostdin -v error -i " +
        SegmentName(2) + " -map 0 -c copy -map_metadata 0 -metadata \"vorlent_settings=$s\" even.mkv && mv even.mkv " +
        SegmentName(2),
        dir_);
  auto farm = [&](const std::string& args) {
    fs::remove(dir_ / "sbatch");
    return Shell("PATH=" + stubs.string() + ":$PATH " + VORLENT_BINARY_DIR + "/vorlent farm " + clip_.string() +
                     " -o " + output.string() + " --segments 4 --no-wait --" + args,
                 dir_);
  };
  const Result same = farm(look);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("kept segment 0 of 4"), std::string::npos) << same.err;
  EXPECT_NE(same.err.find("segment 1/4 of an earlier run does not hold what it was rendered with"), std::string::npos)
      << same.err;
  EXPECT_NE(same.err.find("segment 2/4 of an earlier run was rendered without cut, where this run has cut at-key-frames"),
            std::string::npos)
      << same.err;
  EXPECT_NE(ReadText(dir_ / "sbatch").find("--array=1-3 "), std::string::npos) << ReadText(dir_ / "sbatch");
  EXPECT_FALSE(fs::exists(work / SegmentName(1)));
  EXPECT_FALSE(fs::exists(work / SegmentName(2)));
  EXPECT_TRUE(fs::exists(work / SegmentName(0)));

  const Result changed = farm(" --codec ffv1 --fade-in 4" + Picture());
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(changed.err.find("segment 0/4 of an earlier run was rendered with fades 3/0, where this run has fades 4/0"),
            std::string::npos)
      << changed.err;
  EXPECT_NE(ReadText(dir_ / "sbatch").find("--array=0-3 "), std::string::npos) << ReadText(dir_ / "sbatch");

  // --clean takes farm's files and leaves anything else, which farm refuses to run beside.
  std::ofstream(work / "notes.txt") << "mine";
  EXPECT_NE(farm(look).err.find("holds notes.txt, which farm did not make"), std::string::npos);
  const Result clean = Vorlent("farm --clean " + output.string());
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(ReadText(work / "notes.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
  fs::remove(work / "notes.txt");
  EXPECT_EQ(Vorlent("farm --clean " + output.string()).status, 0);
  EXPECT_FALSE(fs::exists(work));
}

// The same through `vorlent farm` on a Slurm cluster of three nodes, each in a network
// namespace of its own, that the test starts and stops (a watcher stops it if the test dies).
class FarmTest : public SegmentsTest {
 protected:
  void SetUp() override {
    SegmentsTest::SetUp();
    // The numbers ask for 3 nodes with 2 CPUs each, on which the task counts in the tests below
    // rest. The process id is the one the watcher follows.
    const Result r = Shell(std::string(kCluster) + " start " + Cluster() + " 3 2 " + std::to_string(getpid()), dir_);
    // Status 3 means that this machine cannot host a cluster, which skips the test; any other
    // failure is an error in the test's own setup.
    if (r.status == 3) GTEST_SKIP() << "no Slurm cluster can be made here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // Set only once the cluster is up. GoogleTest calls TearDown after a skipped or failed SetUp
    // too, and this keeps it from stopping a cluster that never started.
    started_ = true;
  }
  void TearDown() override {
    if (started_) Shell(std::string(kCluster) + " stop " + Cluster(), dir_);
  }
  std::string Cluster() const { return (dir_ / "cluster").string(); }
  // A command on the cluster's login node (the controller's namespace).
  Result OnCluster(const std::string& command) {
    // The command is pasted in as it is, so quotes inside it are resolved by this outer shell and
    // must suit that.
    return Shell(std::string(kCluster) + " run " + Cluster() + " " + command, dir_);
  }
  Result Farm(const std::string& args) { return OnCluster(std::string(VORLENT_BINARY_DIR) + "/vorlent farm " + args); }
  // squeue's word for each task of a job: "ID_K STATE NODE" lines, sorted.
  std::vector<std::string> Tasks(const std::string& job) {
    // -r gives each array task a line of its own, and -t all includes tasks that have ended, which
    // squeue otherwise leaves out. A line looks like "12_3 COMPLETED n2".
    const Result r = OnCluster("squeue -h -r -t all -j " + job + " -o '%i %T %N'");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // Takes what stands between "job array " and the next space. In "job array 12 (" the key starts
  // at 0 and is 10 long, and the space is at 12, so the length is 12 - 0 - 10 = 2, giving "12".
  // Without the key the result is empty.
  static std::string JobOf(const std::string& farmOutput) {
    const std::string key = "job array ";
    const auto at = farmOutput.find(key);
    return at == std::string::npos ? "" : farmOutput.substr(at + key.size(), farmOutput.find(' ', at + key.size()) - at - key.size());
  }

  static constexpr const char* kCluster = VORLENT_SOURCE_DIR "/tests/support/slurm-cluster";
  bool started_ = false;
};

TEST_F(FarmTest, SegmentsSpreadOverTheNodesAndJoinIntoTheOnePieceRender) {
  for (const std::string sound : {"aac", "pcm_s16le"}) {
    SCOPED_TRACE(sound);
    // Four seconds at 25 fps are 100 frames with key frames 50 apart, so of six segments, starting
    // at 0, 16, 33, 50, 66 and 83, most begin between key frames.
    const fs::path clip = Make("hd-" + sound + ".mkv",
                               "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=4 -f lavfi -i "
                               "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast "
                               "-g 50 -c:a " + sound);
    const fs::path whole = dir_ / "whole.mkv", farmed = dir_ / ("farmed-" + sound + ".mkv");
    fs::remove(whole);
    const std::string render = " --fade-in 25 --fade-out 25 -q --codec ffv1" + Picture();
    ASSERT_EQ(Vorlent("render " + clip.string() + " -o " + whole.string() + render).status, 0);
    // What follows the bare -- goes to each render, so the farm's pieces get the very options of
    // the whole run above.
    const Result r = Farm(clip.string() + " -o " + farmed.string() + " --segments 6 --" + render);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(6 tasks, 1 CPU each)"), std::string::npos) << r.out;  // two nodes' CPUs each
    std::set<std::string> nodes;
    for (const std::string& task : Tasks(JobOf(r.out))) {
      EXPECT_NE(task.find(" COMPLETED "), std::string::npos) << task;
      nodes.insert(task.substr(task.rfind(' ') + 1));
    }
    // Six tasks of one CPU just fill three nodes of two CPUs, so every node must have had a share.
    // The comparison also fails if a task names no node.
    EXPECT_EQ(nodes, (std::set<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(Hashes(farmed, "v", true), Hashes(whole, "v", true));
    EXPECT_EQ(Hashes(farmed, "a", true), Hashes(whole, "a", true));
    EXPECT_FALSE(fs::exists(dir_ / ("." + farmed.filename().string() + ".segments")));
  }
}

// Ranges on the farm: the nodes copy the clip's coded frames and the join its sound, as a
// one-piece render does.
TEST_F(FarmTest, RangesCopyTheClipsFramesAndSoundAsOnePieceDoes) {
  const fs::path clip = Make("ranges.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i "
                                           "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset "
                                           "ultrafast -g 25 -c:a aac");
  const fs::path whole = dir_ / "whole.mp4", farmed = dir_ / "farmed.mp4";
  const std::string render = " -q --at 1.5s-2.2s" + Picture();
  ASSERT_EQ(Vorlent("render " + clip.string() + " -o " + whole.string() + render).status, 0);
  const Result r = Farm(clip.string() + " -o " + farmed.string() + " --segments 3 --" + render);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string stream : {"v", "a"}) {
    auto digests = [&](const fs::path& file) {
      std::vector<std::string> md5s;
      for (const std::string& line : Hashes(file, stream, false)) md5s.push_back(line.substr(line.rfind(',') + 1));
      return md5s;
    };
    EXPECT_EQ(digests(farmed), digests(whole)) << stream;
    EXPECT_EQ(Hashes(farmed, stream, true), Hashes(whole, stream, true)) << stream;
  }
}

// Whatever the names hold, the printed commands and scripts run the renders and the join and
// nothing else: run here with stand-ins for sbatch and vorlent that record what they are given.
TEST_F(FarmTest, DryRunQuotesEveryValue) {
  // Each part would do harm in a different place if left unquoted: a line that sbatch reads as a
  // directive, a line that is a command of its own, a % that Slurm expands in file names, two
  // forms of command substitution, and quotes and a backslash that upset quoting. It holds no
  // slash, so it can still be one file name.
  const std::string nasty = "o\n#SBATCH --wrap=x\ntouch PWNED\n 50% $(touch PWNED) `touch PWNED` 'q\" \\";
  const fs::path folder = dir_ / "out";
  fs::create_directories(folder);
  const fs::path output = folder / (nasty + ".mkv");
  // The value is kept in a file and read with a quoted $(cat ...), whose result the shell does not
  // expand again. The test's own command line thus needs no escaping that could hide a mistake in
  // farm's.
  std::ofstream(dir_ / "args") << nasty;
  const fs::path stubs = dir_ / "stubs";
  fs::create_directories(stubs);
  // sbatch keeps its arguments, one per line of an argv file, and the script it reads.
  std::ofstream(stubs / "sbatch") << "#!/bin/sh\nn=$(ls " << dir_.string() << "/jobs | wc -l)\nd=" << dir_.string()
                                  << "/jobs/$n\nmkdir $d\nfor a; do printf '%s\\0' \"$a\"; done >$d/argv\ncat >$d/script\n";
  // The stub numbers each call by counting the entries here, so the folder must exist and be empty
  // before the first: the render job becomes 0 and the join job 1.
  fs::create_directories(dir_ / "jobs");
  fs::permissions(stubs / "sbatch", fs::perms::owner_all);
  const std::string vorlent = std::string(VORLENT_BINARY_DIR) + "/vorlent";
  const Result dry = Shell(vorlent + " farm " + clip_.string() + " -o \"" + folder.string() + "/$(cat " + (dir_ / "args").string() +
                               ").mkv\" --partition \"$(cat " + (dir_ / "args").string() + ")\" --segments 2 --dry-run -- --fade-in 3",
                           folder);
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The expected text holds a backslash and an n, not a line break. A real one would end the shell
  // comment and turn the rest of the name into live script.
  EXPECT_NE(dry.out.find("# logs: render-K.log and join.log in " + folder.string() + "/.o\\n#SBATCH"), std::string::npos)
      << dry.out;
  std::ofstream(dir_ / "dry.sh") << dry.out;
  // The printed commands are run as a user would paste them. The stub prints no job number, so
  // RENDER_JOB_ID supplies 7, which the join's dependency must then carry.
  ASSERT_EQ(Shell("cd " + folder.string() + " && PATH=" + stubs.string() + ":$PATH RENDER_JOB_ID=7 sh " +
                      (dir_ / "dry.sh").string(),
                  dir_)
                .status,
            0);
  // Splits the record at NUL bytes, since the arguments themselves contain line breaks. Every
  // argument is written with a NUL after it, so empty ones are kept and the last needs no special
  // case.
  auto argv = [&](int job) {
    const std::string text = ReadText(dir_ / "jobs" / std::to_string(job) / "argv");
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\0', at);
      words.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return words;
  };
  const fs::path work = folder / ("." + output.filename().string() + ".segments");
  for (int job : {0, 1}) {
    const auto words = argv(job);
    SCOPED_TRACE("job " + std::to_string(job));
    EXPECT_NE(std::find(words.begin(), words.end(), "--chdir=" + work.string()), words.end());
    // The whole value must arrive as one argument, unchanged down to its line breaks and final
    // backslash.
    EXPECT_NE(std::find(words.begin(), words.end(), "--partition=" + nasty), words.end());
    // %a is Slurm's placeholder for the array task's index, so each segment gets its own log,
    // while the join has a single one.
    EXPECT_NE(std::find(words.begin(), words.end(), job == 0 ? "--output=render-%a.log" : "--output=join.log"),
              words.end());
    if (job == 1) {
      // afterok lets the join start only once every task of job 7 has ended with success.
      EXPECT_NE(std::find(words.begin(), words.end(), "--dependency=afterok:7"), words.end());
    }
  }
  // The scripts, with a stand-in for vorlent that keeps what it is given.
  std::ofstream(stubs / "vorlent") << "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done >>" << dir_.string()
                                   << "/calls\nprintf 'END\\0' >>" << dir_.string() << "/calls\n";
  fs::permissions(stubs / "vorlent", fs::perms::owner_all);
  for (int job : {0, 1}) {
    std::string script = ReadText(dir_ / "jobs" / std::to_string(job) / "script");
    // The scripts call vorlent by its full path, so PATH cannot redirect them and the path is
    // replaced in the text. The loop ends because the stub's path does not contain the one
    // searched for.
    for (std::size_t at; (at = script.find(vorlent)) != std::string::npos;) script.replace(at, vorlent.size(), (stubs / "vorlent").string());
    std::ofstream(dir_ / "job.sh") << script;
    fs::create_directories(work);
    // The folder's name holds the hostile text, so it travels in the environment: a quoted "$WORK"
    // is not parsed again, as it would be if written into the command.
    setenv("WORK", work.c_str(), 1);
    // Stands in for Slurm, which would enter the folder given by --chdir and set the task's index.
    // Index 1 makes the render script work on segment 1.
    Shell("cd \"$WORK\" && SLURM_ARRAY_TASK_ID=1 sh " + (dir_ / "job.sh").string(), dir_);
    unsetenv("WORK");
  }
  const std::string calls = ReadText(dir_ / "calls");
  // The lengths are given because a string built from a bare literal ends at its first NUL. An
  // octal escape takes at most three digits, so \0001/2 is a NUL followed by 1/2, where \01/2
  // would be read as another character.
  EXPECT_NE(calls.find(std::string("render\0", 7) + clip_.string() + std::string("\0-o\0segment-1.mkv\0--segment\0001/2\0--fade-in\0003\0", 39)),
            std::string::npos);
  EXPECT_NE(calls.find(std::string("join\0segment-0.mkv\0segment-1.mkv\0-o\0", 36) + output.string() + std::string("\0", 1)),
            std::string::npos);
  int count = 0;
  for (std::size_t at = 0; (at = calls.find(std::string("END\0", 4), at)) != std::string::npos; at += 4) ++count;
  // One call from each script, so the values did not lead to a further run of vorlent.
  EXPECT_EQ(count, 2);
  // Nothing else ran: no file made anywhere but the records.
  EXPECT_FALSE(Shell("find " + dir_.string() + " -name PWNED | grep -q .", dir_).status == 0);
}

// A segment killed on its node: the rest are cancelled at once, and the user is told which
// segment, where, and how its log ends. The segments rendered by then are kept, and the same
// command again renders only the others, into the one-piece render.
TEST_F(FarmTest, AKilledSegmentIsNamedAndTheSameCommandRendersOnlyWhatIsMissing) {
  const fs::path clip = Make("long.mkv", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=30 -c:v libx264 -preset ultrafast");
  const fs::path output = dir_ / "failed.mkv", work = dir_ / ".failed.mkv.segments";
  // The farm in the background; segment 2's render killed once it runs, stopped first so that
  // it cannot finish between being seen at work and the kill.
  const std::string farm = std::string(kCluster) + " run " + Cluster() + " " + VORLENT_BINARY_DIR + "/vorlent farm " +
                           clip.string() + " -o " + output.string() + " --segments 6 -- --codec ffv1";
  const Result r = Shell("cd " + dir_.string() + " || exit; (" + farm + " >farm.out 2>farm.err; echo $? >farm.status) & "
                         "for i in $(seq 1200); do p=$(pgrep -f -- 'render " + clip.string() +
                             " -o [s]egment-2.mkv --segment 2/6' | head -1); "
                         "if [ -n \"$p\" ] && kill -STOP $p; then "
                         "ls .failed.mkv.segments/.segment-2.mkv.*.part >/dev/null 2>&1 && break; kill -CONT $p; fi; "
                         "sleep 0.05; done; kill -9 $p; wait; cat farm.status",
                         dir_);
  const std::string err = ReadText(dir_ / "farm.err");
  EXPECT_EQ(r.out, "1\n") << err;
  EXPECT_NE(err.find("segment 2/6 failed on node n"), std::string::npos) << err;
  EXPECT_NE(err.find("ended by signal 9 (KILL)"), std::string::npos) << err;  // its log's last lines
  EXPECT_FALSE(fs::exists(output));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(work)) {
    kept += e.path().extension() == ".mkv";
    EXPECT_TRUE(e.path().extension() == ".log" || e.path().extension() == ".mkv" ||
                e.path().filename() == "farm.lock")
        << e.path();
  }
  EXPECT_FALSE(fs::exists(work / "segment-2.mkv"));
  if (kept > 0) {
    EXPECT_NE(err.find("Kept the segments rendered (" + std::to_string(kept) + " of 6)"), std::string::npos) << err;
  }
  for (const std::string& task : Tasks(JobOf(ReadText(dir_ / "farm.out"))))
    EXPECT_TRUE(task.find(" RUNNING ") == std::string::npos && task.find(" PENDING ") == std::string::npos) << task;

  const Result again = Shell(farm, dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  if (kept > 0) {
    EXPECT_NE(again.err.find("kept segment"), std::string::npos) << again.err;
  }
  EXPECT_NE(again.out.find("(" + std::to_string(6 - kept) + " tasks"), std::string::npos) << again.out;
  const fs::path whole = dir_ / "whole.mkv";
  ASSERT_EQ(Vorlent("render -q " + clip.string() + " -o " + whole.string() + " --codec ffv1").status, 0);
  EXPECT_EQ(Hashes(output, "v", true), Hashes(whole, "v", true));
  EXPECT_FALSE(fs::exists(work));
}

// A node lost in the middle of a run, its daemon and its jobs killed and Slurm told it is
// down: its segments run again on the other nodes, farm says which moved, and the output is
// the one-piece render's, frames and sound.
TEST_F(FarmTest, ALostNodeMovesItsSegmentsAndTheRunEndsAsOnePiece) {
  const fs::path clip = Make("lost.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000:duration=8 -c:v libx264 -preset ultrafast "
                                         "-c:a aac");
  const fs::path output = dir_ / "moved.mkv", whole = dir_ / "whole.mkv";
  const std::string render = " --codec ffv1 --fade-in 10";
  // Every segment held running until the node is lost, so that two of them are on it, and farm
  // has seen where each runs.
  std::ofstream(dir_ / "cluster" / "hold").flush();
  const std::string farm = std::string(kCluster) + " run " + Cluster() + " " + VORLENT_BINARY_DIR + "/vorlent farm " +
                           clip.string() + " -o " + output.string() + " --segments 6 --" + render;
  const std::string running = std::string(kCluster) + " run " + Cluster() + " squeue -h -r -t running -w n2 -o %i | wc -l";
  const Result r = Shell("cd " + dir_.string() + " || exit; (" + farm + " >farm.out 2>farm.err; echo $? >farm.status) & "
                         "for i in $(seq 600); do [ \"$(" + running + ")\" = 2 ] && grep -q 'of 6 segments rendered, 6 running' farm.err && break; "
                         "sleep 0.1; done; " + kCluster + " lose " + Cluster() + " 2; " + kCluster + " run " + Cluster() +
                             " scontrol update nodename=n2 state=down reason=lost; rm " + Cluster() + "/hold; "
                         "wait; cat farm.status",
                         dir_);
  const std::string err = ReadText(dir_ / "farm.err");
  ASSERT_EQ(r.out, "0\n") << err;
  int moved = 0;
  for (std::size_t at = 0; (at = err.find(" moved from node n2 to n", at)) != std::string::npos; ++at) ++moved;
  EXPECT_EQ(moved, 2) << err;
  ASSERT_EQ(Vorlent("render -q " + clip.string() + " -o " + whole.string() + render).status, 0);
  EXPECT_EQ(Hashes(output, "v", true), Hashes(whole, "v", true));
  EXPECT_EQ(Hashes(output, "a", true), Hashes(whole, "a", true));
}

TEST_F(FarmTest, RefusesBeforeSubmittingWhatWouldFailOrHarm) {
  const fs::path out = dir_ / "out.mkv", work = dir_ / ".out.mkv.segments", elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(work);
  std::ofstream(work / "notes.txt") << "mine";
  const Result existing = Farm(clip_.string() + " -o " + out.string() + " --segments 2");
  EXPECT_EQ(existing.status, 1);
  EXPECT_NE(existing.err.find(".out.mkv.segments: holds notes.txt, which farm did not make"), std::string::npos)
      << existing.err;
  EXPECT_EQ(ReadText(work / "notes.txt"), "mine");
  fs::remove_all(work);
  fs::create_directory_symlink(elsewhere, work);
  const Result linked = Farm(clip_.string() + " -o " + out.string() + " --segments 2");
  EXPECT_EQ(linked.status, 1);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(work);
  for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
           {"-- --bogus", "the render options after -- do not work: "},
           {"-- --codec nosuch", "--codec nosuch: no video encoder"},
           {"-- --from 1000", "--from"}}) {
    SCOPED_TRACE(args);
    const Result r = Farm(clip_.string() + " -o " + out.string() + " --segments 2 " + args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(OnCluster("squeue -h -t all").out, "");  // nothing submitted
    EXPECT_FALSE(fs::exists(work));
  }
}

// A signal to a waiting farm cancels its jobs; --no-wait says how to. The cluster holds every
// job it starts, so that the segments are still running and waiting when the signal comes.
TEST_F(FarmTest, SignalsCancelTheJobsAndNoWaitSaysHow) {
  // Put in place before any farm starts, since it is what keeps the jobs from finishing before the
  // signal.
  std::ofstream(dir_ / "cluster" / "hold").flush();
  // Only builds the command, so that one caller can run it in the background and signal it while
  // the other simply waits for it.
  auto farm = [&](const std::string& output) {
    return std::string(kCluster) + " run " + Cluster() + " " + VORLENT_BINARY_DIR + "/vorlent farm " + clip_.string() +
           " -o " + (dir_ / output).string() + " --segments 6";
  };
  // A node's CPUs to each segment: three run, and three wait, which farm says; signalled once
  // both are so (the bound only keeps a broken farm from hanging the test).
  const std::string running = std::string(kCluster) + " run " + Cluster() + " squeue -h -r -t running -o %i | wc -l";
  const Result r = Shell("cd " + dir_.string() + " || exit; (" + farm("a.mkv") +
                             " --cpus-per-segment 2 -- --codec ffv1 >farm.out 2>farm.err & p=$!; "
                             "for i in $(seq 1200); do grep -q 'waits' farm.err && [ \"$(" + running +
                             ")\" = 3 ] && break; sleep 0.1; done; "
                             "kill -TERM $p; wait $p; echo $?)",
                         dir_);
  // A shell reports a process ended by a signal as 128 plus its number, and SIGTERM is 15, so 143
  // shows that farm still ended by the signal after cleaning up.
  EXPECT_EQ(r.out, "143\n");
  const std::string err = ReadText(dir_ / "farm.err");
  EXPECT_NE(err.find("cancelled the farm's jobs"), std::string::npos) << err;
  EXPECT_NE(err.find("/6 waits for free CPUs (Slurm: Resources)"), std::string::npos) << err;
  for (const std::string& task : Tasks(JobOf(ReadText(dir_ / "farm.out"))))
    EXPECT_TRUE(task.find(" RUNNING ") == std::string::npos && task.find(" PENDING ") == std::string::npos) << task;

  const Result noWait = Shell(farm("b.mkv") + " --no-wait -- --codec ffv1", dir_);
  ASSERT_EQ(noWait.status, 0) << noWait.err;
  const auto at = noWait.out.find("to cancel: ");
  ASSERT_NE(at, std::string::npos) << noWait.out;
  // "to cancel: " is 11 characters long, so this takes the rest of that line. Running the text
  // exactly as printed proves that the advice works and not just that it is there.
  const std::string cancel = noWait.out.substr(at + 11, noWait.out.find('\n', at) - at - 11);
  EXPECT_EQ(OnCluster(cancel).status, 0);
  // scancel returns before the tasks have ended, so the queue is polled for up to 50 rounds of 0.1
  // s before the final check.
  for (int i = 0; i < 50 && !OnCluster("squeue -h -t running,pending").out.empty(); ++i) usleep(100000);
  EXPECT_EQ(OnCluster("squeue -h -t running,pending").out, "");
}

}  // namespace
}  // namespace vorlent::test
