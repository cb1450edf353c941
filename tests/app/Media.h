// Real clips made with the ffmpeg command line for the tests of the host program, and ways to
// run it and look into what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vorlent::test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Numbers as the program's command line takes and prints them, with a point in any locale.
inline std::string CNumbers(const std::array<double, 4>& v) {
  std::string text;
  for (const double x : v) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
    text += (text.empty() ? "" : ",") + std::string(buf, end);
  }
  return text;
}
// Four numbers "A,B,C,D" at the start of text, after blanks.
inline bool ReadCNumbers(const std::string& text, std::array<double, 4>& v) {
  const char* p = text.c_str() + text.find_first_not_of(' ');
  const char* end = text.c_str() + text.size();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto r = std::from_chars(p, end, v[i]);
    if (r.ec != std::errc() || (i < 3 && (r.ptr == end || *r.ptr != ','))) return false;
    p = r.ptr + 1;
  }
  return true;
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line, its output captured.
inline Result Shell(const std::string& command, const fs::path& scratch) {
  const fs::path out = scratch / ".out", err = scratch / ".err";
  const int raw = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = ReadText(out);
  r.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Waits until `reached` holds while the child `pid` runs; false once it has ended without (it is
// left to be reaped). The bound is for a stuck child on a loaded machine, never a timing.
template <typename Check>
bool AwaitWhileRunning(pid_t pid, Check reached) {
  for (int i = 0; i < 12000; ++i) {
    if (reached()) return true;
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return reached();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "prefs");
    setenv("XDG_CONFIG_HOME", (dir_ / "prefs").c_str(), 1);
  }

  // ffmpeg with these arguments writing `name` in the scratch folder.
  fs::path Make(const std::string& name, const std::string& args) {
    const fs::path p = dir_ / name;
    const Result r = Shell("ffmpeg -nostdin -v error -y " + args + " " + p.string(), dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return p;
  }
  // 3 s of moving test picture, 320x240 at 25 fps, with a 440 Hz tone; key frames every 12.
  fs::path Clip() {
    return Make("clip.mp4",
                "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
                "sine=frequency=440:sample_rate=48000:duration=3 "
                "-c:v libx264 -preset ultrafast -g 12 -bf 2 -pix_fmt yuv420p -c:a aac -shortest");
  }
  fs::path SilentClip() {
    return Make("silent.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -preset ultrafast");
  }

  Result Vorlent(const std::string& args) { return Shell(std::string(VORLENT_BINARY_DIR) + "/vorlent " + args, dir_); }

  // One value of ffprobe about the first stream of a kind ("v" or "a"); empty when there is none.
  std::string Probe(const fs::path& file, const std::string& stream, const std::string& entry) {
    const Result r = Shell("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries " + entry +
                               " -of default=nw=1:nk=1 " + file.string(),
                           dir_);
    std::string s = r.out.substr(0, r.out.find('\n'));
    return s;
  }
  double AudioSeconds(const fs::path& file) {
    const std::vector<float> s = DecodeAudio(file);
    return double(s.size()) / 48000.0;
  }
  // The file's sound as mono 48 kHz floats.
  std::vector<float> DecodeAudio(const fs::path& file) {
    const fs::path raw = dir_ / "audio.raw";
    Shell("ffmpeg -nostdin -v error -y -i " + file.string() + " -vn -ac 1 -ar 48000 -f f32le " + raw.string(), dir_);
    const std::string bytes = ReadText(raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }
  // Frame n of a file as RGB bytes, decoded by ffmpeg.
  std::string DecodeFrame(const fs::path& file, int n) {
    const fs::path raw = dir_ / "frame.raw";
    Shell("ffmpeg -nostdin -v error -y -i " + file.string() + " -vf 'select=eq(n\\," + std::to_string(n) +
              ")' -frames:v 1 -pix_fmt rgb24 -f rawvideo " + raw.string(),
          dir_);
    return ReadText(raw);
  }
  // Files in the scratch folder other than the ones a test made on purpose.
  std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  vorlent::test::TempDir work_;
  const fs::path dir_ = work_.path();
};

// Mean absolute difference of two equally long byte strings.
inline double MeanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / double(a.size());
}

}  // namespace vorlent::test
