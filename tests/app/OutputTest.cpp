// What `vorlent render` and `vorlent placeholder` write: picture formats, and what they leave
// behind when they cannot finish.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using OutputTest = MediaTest;

struct PictureCase {
  std::string extension, codec;
  bool sequence;  // FFmpeg writes this kind as numbered files too
};

TEST_F(OutputTest, EveryCommonPictureFormatForPlaceholderAndSequence) {
  const fs::path clip = Clip();
  const std::string frame30 = DecodeFrame(clip, 30);
  for (const PictureCase& c :
       {PictureCase{"jpg", "mjpeg", true}, PictureCase{"webp", "webp", true}, PictureCase{"tiff", "tiff", true},
        PictureCase{"bmp", "bmp", true}, PictureCase{"jxl", "jpegxl", true}, PictureCase{"gif", "gif", false},
        PictureCase{"avif", "av1", false}}) {
    SCOPED_TRACE(c.extension);
    const fs::path still = dir_ / ("thumb." + c.extension);
    const Result r = Vorlent("placeholder " + clip.string() + " -o " + still.string() + " --frame 30 -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(still, "v", "stream=codec_name"), c.codec);
    // JPEG is full range: a limited-range file would show every colour lifted and flattened.
    EXPECT_LT(MeanDifference(DecodeFrame(still, 0), frame30), c.codec == "gif" ? 12.0 : 4.0);

    const fs::path frames = dir_ / c.extension;
    fs::create_directories(frames);
    const Result s = Vorlent("render " + clip.string() + " -o " + (frames / ("%03d." + c.extension)).string() +
                             " --from 30 --frames 3 -q");
    if (!c.sequence) {
      EXPECT_NE(s.status, 0);
      EXPECT_NE(s.err.find("not a kind of picture FFmpeg writes as a sequence"), std::string::npos) << s.err;
      EXPECT_TRUE(Entries(frames).empty());
      continue;
    }
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string e = "." + c.extension;
    EXPECT_EQ(Entries(frames), (std::vector<std::string>{"001" + e, "002" + e, "003" + e}));
    EXPECT_LT(MeanDifference(DecodeFrame(frames / ("001" + e), 0), frame30), 4.0);
  }
}

TEST_F(OutputTest, UnknownPictureExtensionIsSaidAsSuch) {
  const Result r = Vorlent("placeholder " + Clip().string() + " -o " + (dir_ / "thumb.xyz").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("thumb.xyz: not a kind of picture FFmpeg writes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("mjpeg"), std::string::npos) << r.err;
}

// Files in the folder whose names begin with a dot: temporaries.
std::vector<std::string> Hidden(const std::vector<std::string>& names) {
  std::vector<std::string> hidden;
  for (const std::string& n : names)
    if (n[0] == '.') hidden.push_back(n);
  return hidden;
}

TEST_F(OutputTest, ExistingOutputIsKeptUnlessOverwriteIsGiven) {
  const fs::path clip = Clip();
  const fs::path out = dir_ / "out.mkv";
  std::ofstream(out) << "the user's file";
  fs::create_directories(dir_ / "frames");
  std::ofstream(dir_ / "frames" / "003.png") << "the user's frame";
  for (const std::string& args :
       {"-o " + out.string(), "-n -o " + out.string(), "-o " + (dir_ / "frames" / "%03d.png").string()}) {
    SCOPED_TRACE(args);
    const Result r = Vorlent("render " + clip.string() + " --frames 4 " + args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": exists; give -y (--overwrite) to replace it"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadText(out), "the user's file");
  EXPECT_EQ(Entries(dir_ / "frames"), std::vector<std::string>{"003.png"});  // refused before any frame
  ASSERT_EQ(Vorlent("render " + clip.string() + " --frames 4 -y -q -o " + out.string()).status, 0);
  EXPECT_EQ(Probe(out, "v", "stream=nb_read_frames"), "4");
}

TEST_F(OutputTest, PlaceholderNeverWritesOverItsClip) {
  const fs::path clip = Clip();
  fs::create_symlink(clip, dir_ / "link.mp4");
  fs::create_hard_link(clip, dir_ / "hard.mp4");
  const std::string before = ReadText(clip);
  for (const char* name : {"clip.mp4", "link.mp4", "hard.mp4"}) {
    SCOPED_TRACE(name);
    const Result r = Vorlent("placeholder " + clip.string() + " -y -o " + (dir_ / name).string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the clip itself"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadText(clip), before);
}

// An old predictable temporary name, planted as a link to another file, is never written
// through: temporaries are made exclusively under random names.
TEST_F(OutputTest, PlantedLinksAtTemporaryNamesAreNotFollowed) {
  const fs::path clip = Clip();
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_directories(dir_ / "frames");
  long last = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
  for (long pid = last; pid < last + 3000; ++pid) {
    const std::string p = std::to_string(pid);
    fs::create_symlink(victim, dir_ / (".out.mp4.vorlent-" + p + ".part"));
    fs::create_symlink(victim, dir_ / "frames" / (".vorlent-" + p + "-001.png"));
  }
  const auto planted = Entries(dir_);
  ASSERT_EQ(Vorlent("render " + clip.string() + " --frames 3 -q -o " + (dir_ / "out.mp4").string()).status, 0);
  ASSERT_EQ(Vorlent("render " + clip.string() + " --frames 3 -q -o " + (dir_ / "frames" / "%03d.png").string()).status,
            0);
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_EQ(Probe(dir_ / "out.mp4", "v", "stream=nb_read_frames"), "3");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "frames" / "001.png")));
  EXPECT_EQ(Entries(dir_).size(), planted.size() + 1);  // out.mp4, and no temporary of ours
}

// A render writing `out` in the scratch folder, in a child process with its standard error in `err`.
pid_t StartRender(const fs::path& clip, const fs::path& out, const fs::path& err, const std::string& extra = "") {
  const std::string program = std::string(VORLENT_BINARY_DIR) + "/vorlent";
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(err.c_str(), "w", stderr);
    if (extra.empty())
      execl(program.c_str(), program.c_str(), "render", clip.c_str(), "-o", out.c_str(), "--preset", "veryslow",
            nullptr);
    else
      execl(program.c_str(), program.c_str(), "render", clip.c_str(), "-o", out.c_str(), extra.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// Waits until a temporary of the render `pid` has data in dir.
bool AwaitTemporary(pid_t pid, const fs::path& dir) {
  return AwaitWhileRunning(pid, [&] {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string()[0] == '.' && e.path().filename().string().ends_with(".part") &&
          fs::file_size(e.path()) > 0)
        return true;
    return false;
  });
}

TEST_F(OutputTest, EveryStopSignalLeavesNothing) {
  const fs::path clip =
      Make("long.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=20 -c:v libx264 -preset ultrafast");
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  struct Stop {
    const char* what;
    std::vector<int> signals;
  };
  for (const Stop& s : {Stop{"closed terminal", {SIGHUP}}, Stop{"quit key", {SIGQUIT}},
                        Stop{"Ctrl-C twice", {SIGINT, SIGINT}}, Stop{"terminate", {SIGTERM}}}) {
    SCOPED_TRACE(s.what);
    const fs::path err = dir_ / "err.txt";
    const pid_t pid = StartRender(clip, work / "out.mp4", err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(AwaitTemporary(pid, work));
    for (int sig : s.signals) {
      kill(pid, sig);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A second Ctrl-C that a loaded machine delivers only after the clean-up, when the handlers
    // are given back, ends the process by SIGINT: the same 130 to the shell, with the message
    // and the empty folder below showing the clean-up ran to its end.
    const bool lateSecond = s.signals.size() > 1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
    ASSERT_TRUE(WIFEXITED(status) || lateSecond) << "killed by signal " << WTERMSIG(status);
    if (!lateSecond) {
      EXPECT_EQ(WEXITSTATUS(status), 130);
    }
    EXPECT_NE(ReadText(err).find("interrupted"), std::string::npos) << ReadText(err);
    EXPECT_TRUE(Entries(work).empty()) << Entries(work).front();
  }
}

TEST_F(OutputTest, TemporaryOfAKilledRunIsRemovedByTheNext) {
  const fs::path clip =
      Make("long.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=20 -c:v libx264 -preset ultrafast");
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  const pid_t pid = StartRender(clip, work / "out.mp4", dir_ / "err.txt");
  ASSERT_TRUE(AwaitTemporary(pid, work));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(Hidden(Entries(work)).size(), 1u);
  // A file of the same shape from a process that still lives is left alone.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string tag;
  for (const char* c = host; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) tag += *c;
  const std::string alive = ".other.mkv.vorlent-" + std::to_string(getpid()) + "@" + tag + ".abcdefabcdef.part";
  std::ofstream(work / alive) << "in progress";

  ASSERT_EQ(Vorlent("render " + Clip().string() + " --frames 2 -q -o " + (work / "next.mp4").string()).status, 0);
  EXPECT_EQ(Entries(work), (std::vector<std::string>{alive, "next.mp4"}));
}

// A file that appears under one of the sequence's names while it renders is kept; the frames
// already renamed are taken back, so no partial sequence is left.
TEST_F(OutputTest, FailedSequenceLeavesNoFrames) {
  const fs::path clip =
      Make("long.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=4 -c:v libx264 -preset ultrafast");
  const fs::path frames = dir_ / "frames";
  fs::create_directories(frames);
  const fs::path err = dir_ / "err.txt";
  const pid_t pid = StartRender(clip, frames / "%03d.png", err, "--quiet");
  ASSERT_TRUE(AwaitTemporary(pid, frames));
  std::ofstream(frames / "010.png") << "made meanwhile";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadText(err).find("010.png: appeared while rendering and is kept"), std::string::npos) << ReadText(err);
  EXPECT_EQ(Entries(frames), std::vector<std::string>{"010.png"});
  EXPECT_EQ(ReadText(frames / "010.png"), "made meanwhile");
}

// Names with a colon are files, as the user typed them, for the clip and for the output.
TEST_F(OutputTest, NamesWithAColonAreFiles) {
  fs::copy_file(Clip(), dir_ / "take:2.mp4");
  fs::copy_file(SilentClip(), dir_ / "concat:take:2.mp4|silent.mkv");
  const fs::path out = dir_ / "cut:1.mkv";
  const Result r =
      Vorlent("render '" + (dir_ / "concat:take:2.mp4|silent.mkv").string() + "' -q -o '" + out.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Probe(dir_ / "cut:1.mkv", "v", "stream=nb_read_frames"), "50");  // the silent clip's, not a concatenation
  ASSERT_EQ(Vorlent("render " + (dir_ / "take:2.mp4").string() + " -q -y -o '" + out.string() + "'").status, 0);
  EXPECT_EQ(Probe(dir_ / "cut:1.mkv", "v", "stream=nb_read_frames"), "75");
}

// The output goes through a pipe, so that it cannot seek back.
TEST_F(OutputTest, StandardOutputTakesAStream) {
  const fs::path clip = Clip();
  const std::string vorlent = std::string(VORLENT_BINARY_DIR) + "/vorlent render " + clip.string() + " --frames 10 ";
  auto piped = [&](const std::string& args, const fs::path& into) {
    return Shell("bash -c 'set -o pipefail; " + vorlent + args + " | cat > " + into.string() + "'", dir_);
  };
  const Result ts = piped("-o - -f mpegts", dir_ / "piped.ts");
  ASSERT_EQ(ts.status, 0) << ts.err;
  EXPECT_EQ(Probe(dir_ / "piped.ts", "v", "stream=nb_read_frames"), "10");
  EXPECT_NE(ts.err.find("-: 10 frames"), std::string::npos) << ts.err;  // the summary keeps out of the stream
  ASSERT_EQ(piped("-q -o pipe:1", dir_ / "piped.mkv").status, 0);
  EXPECT_EQ(Probe(dir_ / "piped.mkv", "v", "stream=nb_read_frames"), "10");
  EXPECT_FALSE(fs::exists(dir_ / "pipe:1"));
  const Result still = Shell("bash -c 'set -o pipefail; " + std::string(VORLENT_BINARY_DIR) + "/vorlent placeholder " +
                                 clip.string() + " --frame 30 -o - | cat > " + (dir_ / "still.png").string() + "'",
                             dir_);
  ASSERT_EQ(still.status, 0) << still.err;
  EXPECT_EQ(Probe(dir_ / "still.png", "v", "stream=codec_name"), "png");
  EXPECT_LT(MeanDifference(DecodeFrame(dir_ / "still.png", 0), DecodeFrame(clip, 30)), 1.5);
  const Result mp4 = piped("-o - -f mp4", "/dev/null");
  EXPECT_EQ(mp4.status, 1);
  EXPECT_NE(mp4.err.find("cannot write mp4 as a stream; choose one with -f"), std::string::npos) << mp4.err;
}

// The summary says when the frames came back as they were, because no picture was chosen.
TEST_F(OutputTest, SummarySaysWhenFramesPassedThrough) {
  const fs::path clip = Clip();
  const fs::path actions = dir_ / "actions.txt";
  std::ofstream(actions) << "click Pict 1\nfile " VORLENT_SOURCE_DIR "/resources/sample-picture.png\npress ok\n";
  const Result plain = Vorlent("render " + clip.string() + " --frames 5 -o " + (dir_ / "plain.mp4").string());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("; no picture chosen: frames passed through\n"), std::string::npos) << plain.out;
  const Result drawn = Vorlent("render " + clip.string() + " --frames 5 -o " + (dir_ / "drawn.mp4").string() +
                               " --script " + actions.string());
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_NE(drawn.out.find("drawn.mp4: 5 frames"), std::string::npos) << drawn.out;
  EXPECT_EQ(drawn.out.find("no picture chosen"), std::string::npos) << drawn.out;
}

TEST_F(OutputTest, ProxyRendersHdAtHalfSize) {
  const fs::path hd =
      Make("hd.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast");
  for (const auto& [clip, size] : {std::pair{hd, std::string("640x360")}, std::pair{Clip(), std::string("320x240")}}) {
    const fs::path out = dir_ / ("proxy-" + clip.filename().string());
    ASSERT_EQ(Vorlent("render " + clip.string() + " --proxy -q -o " + out.string()).status, 0);
    EXPECT_EQ(Probe(out, "v", "stream=width") + "x" + Probe(out, "v", "stream=height"), size);
  }
}

// Sizes the clip's 4:2:0 colour samples do not divide keep their size in a format of fewer
// subsampled directions, said in a note; one that divides gets no note.
TEST_F(OutputTest, OddSizesAreKeptWithANote) {
  struct Case {
    const char* size;
    const char* pixels;  // what the output is written in
  };
  for (const Case& c :
       {Case{"3x3", "yuv444p"}, Case{"4097x17", "yuv444p"}, Case{"6x5", "yuv422p"}, Case{"6x4", "yuv420p"}}) {
    SCOPED_TRACE(c.size);
    const fs::path clip =
        Make(std::string("odd-") + c.size + ".mkv",
             std::string("-f lavfi -i testsrc=size=") + c.size + ":rate=25:duration=0.2 -pix_fmt yuv420p -c:v ffv1");
    ASSERT_EQ(Probe(clip, "v", "stream=width") + "x" + Probe(clip, "v", "stream=height"), c.size);
    const fs::path out = dir_ / "odd.mp4";
    const Result r = Vorlent("render -y -q " + clip.string() + " -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(out, "v", "stream=width") + "x" + Probe(out, "v", "stream=height"), c.size);
    EXPECT_EQ(Probe(out, "v", "stream=pix_fmt"), c.pixels);
    const std::string note = std::string("do not divide into yuv420p's colour samples: written in ") + c.pixels;
    EXPECT_EQ(r.err.find(note) != std::string::npos, std::string(c.pixels) != "yuv420p") << r.err;
  }
}

}  // namespace
}  // namespace vorlent::test
