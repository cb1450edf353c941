// `vorlent render` and `vorlent placeholder` on real clips: what they write, its sound, and
// what they leave when they cannot.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using CliTest = MediaTest;

// One run and what its file must show. The extension of output chooses the container, and with it
// the tolerance for the sound's length.
struct RenderCase {
  std::string args, output;
  int frames;
  double seconds;  // of video and of sound; sound 0: none
  std::string size;
};

TEST_F(CliTest, OutputHasTheRunsFramesAndSoundOfTheirLength) {
  const fs::path clip = Clip();
  // The numbers follow from a clip of 75 frames at 25 a second: 30 frames last 1.2 s, and starting
  // at 70 leaves frames 70 to 74, which is 0.2 s.
  for (const RenderCase& c : {RenderCase{"--fade-in 10 --fade-out 10", "full.mp4", 75, 3.0, "320x240"},
                              RenderCase{"--from 10 --frames 30 --size 160x120", "part.mkv", 30, 1.2, "160x120"},
                              RenderCase{"--from 70", "tail.mov", 5, 0.2, "320x240"},
                              RenderCase{"--proxy --size 320x180", "proxy.mp4", 75, 0.0, "320x180"},
                              RenderCase{"--codec mpeg4 --frames 20", "mpeg4.mkv", 20, 0.8, "320x240"},
                              RenderCase{"--crf 35 --preset ultrafast", "fast.mp4", 75, 3.0, "320x240"}}) {
    SCOPED_TRACE(c.args);
    const fs::path out = dir_ / c.output;
    const Result r = Vorlent("render " + clip.string() + " -o " + out.string() + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(c.frames) + " frames"), std::string::npos) << r.out;
    EXPECT_EQ(std::stoi(Probe(out, "v", "stream=nb_read_frames")), c.frames);
    EXPECT_EQ(Probe(out, "v", "stream=width") + "x" + Probe(out, "v", "stream=height"), c.size);
    if (c.seconds > 0) {
      // At 48 kHz two AAC frames of 1024 samples last 0.043 s, just inside the wider tolerance
      // below.
      EXPECT_EQ(Probe(out, "a", "stream=codec_name"), "aac");
      // MP4 and MOV trim the encoder's priming and padding; Matroska keeps up to two AAC frames of it.
      EXPECT_NEAR(AudioSeconds(out), c.seconds, out.extension() == ".mkv" ? 0.045 : 0.025);
    } else {
      EXPECT_EQ(Probe(out, "a", "stream=codec_name"), "");
    }
  }
  // The loop checks counts and sizes only, so this shows that --codec reached the encoder.
  EXPECT_EQ(Probe(dir_ / "mpeg4.mkv", "v", "stream=codec_name"), "mpeg4");
}

TEST_F(CliTest, SoundLinesUpWithThePictures) {
  // The tone starts at 1 s in the clip: at 1 s in a render from the start, at once in one from frame 25.
  const fs::path clip = Make(
      "late.mp4",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -f lavfi "
      "-i 'aevalsrc=if(gte(t\\,1)\\,0.8*sin(2*PI*440*t)\\,0):s=48000:d=3' -c:v libx264 -preset ultrafast -c:a aac");
  // On the video's clock: Matroska keeps the sound encoder's priming and starts the pictures
  // that much later instead.
  auto toneStart = [&](const fs::path& file) {
    const std::vector<float> s = DecodeAudio(file);
    const double offset =
        std::stod(Probe(file, "a", "stream=start_time")) - std::stod(Probe(file, "v", "stream=start_time"));
    // The threshold is a quarter of the tone's 0.8 peak. A 440 Hz sine passes it within five
    // samples, about 0.1 ms, so the first hit marks the onset closely.
    for (std::size_t i = 0; i < s.size(); ++i)
      if (std::abs(s[i]) > 0.2f) return offset + double(i) / 48000.0;
    // No tone at all gives -1, which is outside every range checked below.
    return -1.0;
  };
  // The onset is measured in the encoded clip, and the renders are compared with that value, so a
  // small shift from making the clip does not count against them.
  const double inClip = toneStart(clip);
  ASSERT_NEAR(inClip, 1.0, 0.01);
  ASSERT_EQ(Vorlent("render " + clip.string() + " -o " + (dir_ / "a.mp4").string() + " -q").status, 0);
  ASSERT_EQ(Vorlent("render " + clip.string() + " -o " + (dir_ / "b.mkv").string() + " -q --from 25").status, 0);
  EXPECT_NEAR(toneStart(dir_ / "a.mp4"), inClip, 0.005);
  // Frame 25 is at 1 s, so the onset moves to about 0, and 2 of the clip's 3 seconds remain.
  EXPECT_NEAR(toneStart(dir_ / "b.mkv"), inClip - 1.0, 0.005);
  EXPECT_NEAR(AudioSeconds(dir_ / "b.mkv"), 2.0, 0.045);
}

TEST_F(CliTest, ClipWithoutSoundGivesOutputWithoutSound) {
  const Result r = Vorlent("render " + SilentClip().string() + " -o " + (dir_ / "out.mp4").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("without sound"), std::string::npos) << r.out;
  EXPECT_EQ(Probe(dir_ / "out.mp4", "a", "stream=codec_name"), "");
  // The missing sound must not shorten the video: all 50 frames are still there.
  EXPECT_EQ(Probe(dir_ / "out.mp4", "v", "stream=nb_read_frames"), "50");
}

TEST_F(CliTest, PictureSequenceFromAPattern) {
  const fs::path clip = Clip();
  fs::create_directories(dir_ / "frames");
  const Result r =
      Vorlent("render " + clip.string() + " -o " + (dir_ / "frames" / "%03d.png").string() + " --frames 4 --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The whole listing is compared, so numbering must start at 1 and no fifth picture or temporary
  // file may remain.
  EXPECT_EQ(Entries(dir_ / "frames"), (std::vector<std::string>{"001.png", "002.png", "003.png", "004.png"}));
  // Without a picture the frames pass through: the third picture is the clip's frame 2.
  EXPECT_LT(MeanDifference(DecodeFrame(dir_ / "frames" / "003.png", 0), DecodeFrame(clip, 2)), 1.5);
}

TEST_F(CliTest, PlaceholderShowsTheAskedFrame) {
  const fs::path clip = Clip();
  const Result r = Vorlent("placeholder " + clip.string() + " -o " + (dir_ / "thumb.png").string() + " --frame 30");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string thumb = DecodeFrame(dir_ / "thumb.png", 0);
  EXPECT_LT(MeanDifference(thumb, DecodeFrame(clip, 30)), 1.5);
  // The next frame has to differ clearly, or the check above could also pass for a picture that is
  // one frame off.
  EXPECT_GT(MeanDifference(thumb, DecodeFrame(clip, 31)), 3.0);
  // Frames count from 0, so 75 is the first number past the end of a 75-frame clip.
  const Result past = Vorlent("placeholder " + clip.string() + " -o " + (dir_ / "past.png").string() + " --frame 75");
  EXPECT_NE(past.status, 0);
  EXPECT_NE(past.err.find("--frame 75 is past its end"), std::string::npos) << past.err;
  EXPECT_FALSE(fs::exists(dir_ / "past.png"));
}

// clip and output are names inside the test's folder, extra holds further options, and message is
// a part of the expected error text.
struct BadCase {
  std::string clip, output, extra, message;
};

TEST_F(CliTest, FailuresSayWhyAndLeaveNoOutput) {
  // Called for the file it makes; the cases below refer to it by name as clip.mp4.
  Clip();
  std::ofstream(dir_ / "text.mp4") << "not a video";
  Make("sound.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
  const std::string d = dir_.string() + "/";
  // The range cases sit against the clip's 75 frames: --from 75 is one past the last, and 80
  // frames are more than there are. Width 161 is odd, which yuv420p cannot hold because its colour
  // planes are half as wide.
  for (const BadCase& c :
       {BadCase{"missing.mp4", "out.mp4", "", "missing.mp4: no such file"},
        BadCase{"text.mp4", "out.mp4", "", "text.mp4: not a video file"},
        BadCase{"sound.m4a", "out.mp4", "", "sound.m4a: has no video stream"},
        BadCase{"clip.mp4", "nofolder/out.mp4", "", "does not exist"},
        BadCase{"clip.mp4", "out.xyz", "", "cannot tell the output format"},
        BadCase{"clip.mp4", "out.png", "", "numbered name"}, BadCase{"clip.mp4", "clip.mp4", "", "is the clip itself"},
        BadCase{"clip.mp4", "out.mp4", "--from 75", "--from 75 is past its end"},
        BadCase{"clip.mp4", "out.mp4", "--frames 80", "reaches past its end"},
        BadCase{"clip.mp4", "out.mp4", "--codec nosuch", "no video encoder named 'nosuch'"},
        BadCase{"clip.mp4", "out.mp4", "--size 161x120 --pix-fmt yuv420p", "even width and height"}}) {
    SCOPED_TRACE(c.clip + " -> " + c.output + " " + c.extra);
    // Taken after the inputs are made and again for each case, so a leftover is blamed on the run
    // that caused it.
    const auto before = Entries(dir_);
    const Result r = Vorlent("render " + d + c.clip + " -o " + d + c.output + " " + c.extra);
    EXPECT_NE(r.status, 0);
    // Exactly one line break means one complete line, with no library messages around it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vorlent: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Entries(dir_), before);  // no output and no temporary left
  }
}

TEST_F(CliTest, RenderUnderAnAddressLimitRefusesFramesItCannotHoldAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the address and thread sanitizers reserve terabytes of address space";
#endif
  const fs::path clip = Clip();
  // 1.5 GB of address space holds the pipeline of small frames, not the shortest of 8K ones.
  auto limited = [&](const std::string& args) {
    return Shell("ulimit -v 1500000; " + std::string(VORLENT_BINARY_DIR) + "/vorlent render -q " + clip.string() +
                     " " + args,
                 dir_);
  };
  const auto before = Entries(dir_);
  const Result big = limited("-o " + (dir_ / "big.mp4").string() + " --size 7680x4320");
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err.rfind("vorlent: needs about ", 0), 0u) << big.err;
  EXPECT_NE(big.err.find(" MB for 7680x4320 frames in flight; this process may reserve "), std::string::npos) << big.err;
  EXPECT_NE(big.err.find("(ulimit -v)"), std::string::npos) << big.err;
  EXPECT_EQ(std::count(big.err.begin(), big.err.end(), '\n'), 1) << big.err;
  EXPECT_EQ(Entries(dir_), before);

  const Result small = limited("-o " + (dir_ / "small.mp4").string());
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(std::stoi(Probe(dir_ / "small.mp4", "v", "stream=nb_read_frames")), 75);
}

TEST_F(CliTest, InterruptedRenderLeavesNothing) {
  // 500 frames with the veryslow preset keep the render busy long enough to be interrupted in the
  // middle.
  const fs::path clip =
      Make("long.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=20 -c:v libx264 -preset ultrafast");
  // Listed before .err exists, so that file has to be removed before the final comparison.
  const auto before = Entries(dir_);
  const std::string program = std::string(VORLENT_BINARY_DIR) + "/vorlent", out = (dir_ / "out.mp4").string(),
                    err = (dir_ / ".err").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen(err.c_str(), "w", stderr);
    // The program replaces the forked child directly, with no shell between, so pid is the
    // renderer and the signal reaches it.
    execl(program.c_str(), program.c_str(), "render", clip.c_str(), "-o", out.c_str(), "--preset", "veryslow", nullptr);
    // Reached only if execl failed. _exit skips the exit handlers and buffered output the child
    // inherited from the test program.
    _exit(127);
  }
  // Once frames are being written, as a user would press Ctrl-C.
  auto writing = [&] {
    // The render writes to a hidden temporary beside the output; a size above 0 shows that writing
    // has begun.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(".out.mp4.vorlent-", 0) == 0 && fs::file_size(e.path()) > 0) return true;
    return false;
  };
  ASSERT_TRUE(AwaitWhileRunning(pid, writing)) << ReadText(err);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The program must catch the signal, clean up and exit by itself; being killed by SIGINT would
  // fail here.
  ASSERT_TRUE(WIFEXITED(status));
  // 130 is the shell convention of 128 plus the signal number, and SIGINT is 2.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string message = ReadText(err);
  fs::remove(err);
  EXPECT_NE(message.find("interrupted"), std::string::npos) << message;
  EXPECT_EQ(Entries(dir_), before);
}

}  // namespace
}  // namespace vorlent::test
