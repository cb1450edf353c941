// The command line of `vorlent`: what each way of calling it answers, and with which status.
#include <gtest/gtest.h>

#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using CommandLineTest = MediaTest;

struct ArgsCase {
  std::string args;  // CLIP and OUT stand for a clip and an output in the scratch folder
  int status;
  std::string message;  // in standard error, or in standard output for status 0
};

// The search resumes after the inserted text, so a path that itself contains the key is not
// expanded again without end. CLIP is replaced before OUT, which means the clip's path must not
// contain OUT. A suffix in the arguments stays: OUT.webm becomes out.mp4.webm.
std::string Expand(std::string args, const fs::path& clip, const fs::path& out) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"CLIP", clip.string()}, {"OUT", out.string()}})
    for (auto at = args.find(key); at != std::string::npos; at = args.find(key, at + value.size()))
      args.replace(at, key.size(), value);
  return args;
}

TEST_F(CommandLineTest, ArgumentsAgainstStatusAndMessage) {
  const fs::path clip = Clip();  // 75 frames
  const fs::path out = dir_ / "out.mp4";
  for (const ArgsCase& c : {
           ArgsCase{"--version", 0, "vorlent 0.1.0"},
           ArgsCase{"--help", 0, "Usage: vorlent [OPTIONS]"},
           ArgsCase{"render --help", 0, "Usage: vorlent render"},
           ArgsCase{"", 2, "vorlent: name a command: info, render, configure, placeholder, join"},
           ArgsCase{"rendr CLIP -o OUT", 2, "unknown command 'rendr'"},
           ArgsCase{"render CLIP", 2, "--output is required"},
           ArgsCase{"render CLIP -o OUT --bogus", 2, "unknown option or argument '--bogus'"},
           ArgsCase{"render CLIP CLIP -o OUT", 2, "unknown option or argument"},
           ArgsCase{"render CLIP -o OUT --frames 0", 2, "--frames must be at least 1 (see vorlent render --help)"},
           ArgsCase{"render CLIP -o OUT --frames " + std::string(300, '9'), 2, "--frames must be at most 2147483647"},
           ArgsCase{"render CLIP -o OUT --from -1", 2, "--from must be a frame number (150), seconds (5s, 5.5s)"},
           ArgsCase{"render CLIP -o OUT --from 5x", 2, "or a time (00:01:05.500, 00:01:05:12), not '5x'"},
           ArgsCase{"render CLIP -o OUT --from 3s", 2, "--from 3s (frame 75) is past its end: " + clip.string()},
           ArgsCase{"render CLIP -o OUT --at 5s", 2, "--at must be START-END"},
           ArgsCase{"render CLIP -o OUT --at 2s-1s", 2, "--at 2s-1s is empty"},
           ArgsCase{"render CLIP -o OUT --at 2s-4s", 2, "--at 2s-4s (frames 50 to 99) reaches past the clip's end"},
           ArgsCase{"render CLIP -o OUT --at 0-30 --at 1s-2s", 2,
                    "--at 0-30 (frames 0 to 29) and --at 1s-2s (frames 25 to 49) overlap"},
           ArgsCase{"render CLIP -o OUT --from 1s --at 0-30", 2,
                    "--at 0-30 (frames 0 to 29) reaches past the frames written (--from, --frames) (frames 25 to 74)"},
           ArgsCase{"render CLIP -o OUT --fade-in ten", 2, "--fade-in must be a whole number, not 'ten'"},
           ArgsCase{"render CLIP -o OUT --size 12", 2, "--size must be a size like 1280x720"},
           ArgsCase{"render CLIP -o OUT --from 75", 2,
                    "--from 75 is past its end: " + clip.string() + " has 75 frames"},
           ArgsCase{"render CLIP -o OUT --from 70 --frames 10", 2,
                    "reaches past its end: " + clip.string() + " has 75 frames (0 to 74), so at most 5 from frame 70"},
           ArgsCase{"placeholder CLIP -o OUT.png --frame 75", 2, "--frame 75 is past its end"},
           ArgsCase{"render CLIP -o OUT --crf 52", 2, "--crf must be from 0 to 51 for libx264"},
           ArgsCase{"render CLIP -o OUT.webm --codec libvpx-vp9 --crf 64", 2,
                    "--crf must be from 0 to 63 for libvpx-vp9"},
           ArgsCase{"render CLIP -o OUT --crf high", 2, "--crf must be a number"},
           ArgsCase{"render CLIP -o OUT -y -n", 2, "excludes"},
           ArgsCase{"render CLIP -o OUT --bundle " + dir_.string(), 1, "not an effect bundle"},
           ArgsCase{"--bundle " + dir_.string() + " info", 1, "not an effect bundle"},
           ArgsCase{"render " + dir_.string() + "/none.mp4 -o OUT", 1, "none.mp4: no such file"},
           // A name holding a terminal's title sequence is shown, not obeyed.
           ArgsCase{"render '" + dir_.string() + "/a\x1b]0;title\x07.mp4' -o OUT", 1,
                    "/a\\x1B]0;title\\x07.mp4: no such file"},
           // Common options before the command's name, or after it.
           ArgsCase{"-q render CLIP -o OUT --frames 2", 0, ""},
           ArgsCase{"render CLIP -o OUT --frames 2", 1, "out.mp4: exists; give -y (--overwrite) to replace it"},
           ArgsCase{"render -y CLIP --frames 3 -o OUT", 0, "3 frames"},
           ArgsCase{"-n render CLIP -o OUT", 1, "exists"},
       }) {
    SCOPED_TRACE(c.args);
    const Result r = Vorlent(Expand(c.args, clip, out));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_EQ(c.message.empty(), r.out.empty()) << r.out;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.rfind("vorlent: ", 0), 0u) << r.err;
    }
  }
  EXPECT_EQ(std::stoi(Probe(out, "v", "stream=nb_read_frames")), 3);
}

// A bundle whose files were damaged: the host names the file and stops instead of running the
// effect without its texts, or crashing inside the loader.
TEST_F(CommandLineTest, DamagedBundleIsNamed) {
  // The intact bundle is only ever copied from; the damage is done to a copy in the scratch
  // folder.
  const fs::path good = VORLENT_BUNDLE_DIR;
  const fs::path rsrc = "Resources/tamrik.rsrc";
  // The action receives the root of the copied bundle. The file is relative to that root and is
  // the one the error must name; the message is a fragment of the reason.
  struct Damage {
    std::string what;
    std::function<void(const fs::path&)> apply;
    std::string file, message;
  };
  auto cut = [](const fs::path& p, std::uintmax_t size) { fs::resize_file(p, size); };
  for (const Damage& d : std::vector<Damage>{
           {"missing", [&](const fs::path& b) { fs::remove(b / rsrc); }, rsrc, "the bundle's resource file is missing"},
           {"empty", [&](const fs::path& b) { cut(b / rsrc, 0); }, rsrc, "the bundle's resource file is damaged"},
           {"truncated", [&](const fs::path& b) { cut(b / rsrc, fs::file_size(b / rsrc) / 2); }, rsrc, "is damaged"},
           {"random", [&](const fs::path& b) { std::ofstream(b / rsrc, std::ios::binary) << std::string(600, '\x5a'); },
            rsrc, "is damaged"},
           {"folder",
            [&](const fs::path& b) {
              // The file has to go first, since a directory cannot be created under a name that a
              // regular file holds.
              fs::remove(b / rsrc);
              fs::create_directories(b / rsrc);
            },
            rsrc, "is a folder"},
           {"truncated module", [&](const fs::path& b) { cut(b / "tamrik.so", 20000); }, "tamrik.so", "is cut short"},
           {"not a module", [&](const fs::path& b) { std::ofstream(b / "tamrik.so") << "#!/bin/sh\n"; }, "tamrik.so",
            "not a loadable module"},
       }) {
    SCOPED_TRACE(d.what);
    const fs::path bundle = dir_ / "bundle";
    // Each case starts from a fresh copy. Otherwise earlier damage would remain, and fs::copy,
    // which is not told to overwrite, would throw on the files already there.
    fs::remove_all(bundle);
    fs::copy(good, bundle, fs::copy_options::recursive);
    d.apply(bundle);
    const Result r = Vorlent("info --bundle " + bundle.string());
    // An exact 1 also tells a reported error from a process ended by a signal.
    EXPECT_EQ(r.status, 1) << r.out;
    // The message must begin with the full path of the damaged file, so naming just the bundle is
    // not enough.
    EXPECT_EQ(r.err.rfind("vorlent: " + (bundle / d.file).string() + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("reinstall the bundle"), std::string::npos) << r.err;
  }
}

TEST_F(CommandLineTest, InfoSaysWhatTheNumbersMean) {
  const Result r = Vorlent("info --selected-frames 40");
  ASSERT_EQ(r.status, 0) << r.err;
  // The flag word is checked along with its parts: 0x1380 is 0x1000, bit 12, plus 0x380, bits 7 to
  // 9. The size is in binary units, 50000 / 1024 = 48.8, and the last text must repeat the number
  // given in the arguments.
  for (const char* part : {"a filter: it changes the frames of one clip (type 105)", "0x00001380", "bits 7-9 (0x380)",
                           "bit 12 (0x1000)", "48.8 KiB (50000 bytes)", "frames to be rendered  40"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
}  // namespace vorlent::test
