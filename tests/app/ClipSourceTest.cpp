// Frames of real clips: exact count, frame-accurate random access, sizes and qualities, and
// clips that cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "app/media/ClipAudio.h"
#include "app/media/ClipSource.h"
#include "tests/app/Media.h"

namespace vorlent::test {
namespace {

using ClipSourceTest = MediaTest;

// A frame read at the given size, as bytes.
std::string Read(ClipSource& clip, int32_t index, int w, int h, plat::HYQuality q = plat::kDVHighQuality) {
  plat::GWorldPtr raw = nullptr;
  const plat::Rect bounds{0, 0, int16_t(h), int16_t(w)};
  EXPECT_EQ(plat::NewGWorld(&raw, 32, &bounds, nullptr, nullptr, 0), plat::noErr);
  const std::unique_ptr<plat::GrafPort, void (*)(plat::GWorldPtr)> gw(raw, &plat::DisposeGWorld);
  clip.ReadFrame(index, gw->pixMap, q);
  std::string bytes;
  for (int y = 0; y < h; ++y)
    bytes.append(reinterpret_cast<const char*>(gw->pixMap.baseAddr + y * gw->pixMap.rowBytes), w * 4);
  return bytes;
}

// A,R,G,B bytes as R,G,B, to compare with ffmpeg's own decoding.
std::string Rgb(const std::string& argb) {
  std::string rgb;
  for (std::size_t i = 0; i < argb.size(); i += 4) rgb.append(argb, i + 1, 3);
  return rgb;
}

TEST_F(ClipSourceTest, FrameNIsTheNthFrameInPresentationOrder) {
  ClipSource clip(Clip());
  ASSERT_EQ(clip.FrameCount(), 75);
  EXPECT_EQ(clip.Width(), 320);
  EXPECT_EQ(clip.Height(), 240);
  EXPECT_EQ(av_q2d(clip.frameRate()), 25.0);
  EXPECT_NEAR(clip.FrameTime(50), 2.0, 1e-9);

  std::vector<std::string> inOrder;
  for (int32_t i = 0; i < clip.FrameCount(); ++i) inOrder.push_back(Read(clip, i, 320, 240));
  // Out of order, across key frames, backwards, repeated, the last: each the same picture.
  for (int32_t i : {40, 3, 74, 12, 13, 11, 0, 0, 60, 59, 37})
    EXPECT_EQ(Read(clip, i, 320, 240), inOrder[i]) << "frame " << i;
  // And frame N is what ffmpeg calls frame N; its neighbours differ clearly (the picture moves).
  for (int n : {0, 29, 74}) {
    const std::string theirs = DecodeFrame(dir_ / "clip.mp4", n);
    EXPECT_LT(MeanDifference(Rgb(inOrder[n]), theirs), 1.5) << "frame " << n;
    EXPECT_GT(MeanDifference(Rgb(inOrder[n == 74 ? 73 : n + 1]), theirs), 3.0) << "frame " << n;
  }
}

TEST_F(ClipSourceTest, ClipTrimmedWithoutReencodingStartsWhereItsEditListSays) {
  // Cut at 1.3 s by copying: the file starts at the key frame before the cut, and its edit list
  // hides the frames up to 1.3 s. Every frame a player shows is one, none is "missing".
  const fs::path trimmed = Make("trimmed.mp4", "-ss 1.3 -i " + Clip().string() + " -t 1.2 -c copy");
  const int shown = std::stoi(Probe(trimmed, "v", "stream=nb_read_frames"));
  ClipSource clip(trimmed);
  ASSERT_EQ(clip.FrameCount(), shown);
  EXPECT_EQ(clip.missingFrames(), 0);
  const int last = shown - 1;
  // The first frames decode from the key frame the edit list hides, reached by a seek here.
  for (int n : {last, 0, 5})
    EXPECT_LT(MeanDifference(Rgb(Read(clip, n, 320, 240)), DecodeFrame(trimmed, n)), 1.5) << "frame " << n;
}

TEST_F(ClipSourceTest, RecordingThatStartsMidStreamIsNotCutShort) {
  // A transport stream taken from the middle, off a packet boundary, as a tuner records: the
  // packets before its first key frame decode to nothing, and nothing is missing at its end.
  const fs::path whole =
      Make("whole.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v mpeg2video -g 12 -bf 2");
  const fs::path recorded = dir_ / "recorded.ts";
  {
    const std::string bytes = ReadText(whole);
    std::ofstream(recorded, std::ios::binary) << bytes.substr(bytes.size() / 3 + 1);
  }
  ClipSource clip(recorded);
  EXPECT_EQ(clip.FrameCount(), std::stoi(Probe(recorded, "v", "stream=nb_read_frames")));
  EXPECT_EQ(clip.missingFrames(), 0);
}

TEST_F(ClipSourceTest, ScalesToTheAskedSizeAtEitherQuality) {
  ClipSource clip(Clip());
  const std::string low = Read(clip, 10, 160, 120, plat::kDVLowQuality);
  const std::string high = Read(clip, 10, 160, 120, plat::kDVHighQuality);
  const std::string big = Read(clip, 10, 640, 480);
  for (const std::string* f : {&low, &high, &big})
    for (std::size_t i = 0; i < f->size(); i += 4) ASSERT_EQ(uint8_t((*f)[i]), 0xFF) << "opaque";
  EXPECT_LT(MeanDifference(low, high), 8.0);  // the same picture, filtered differently
  EXPECT_NE(low, high);
  EXPECT_THROW(Read(clip, 75, 160, 120), std::runtime_error);
  EXPECT_THROW(Read(clip, -1, 160, 120), std::runtime_error);
}

TEST_F(ClipSourceTest, UnreadableClipsNameTheFileAndTheReason) {
  std::ofstream(dir_ / "text.mp4") << "not a video";
  const fs::path sound = Make("sound.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
  const fs::path song = Make("song.mp3",
                             "-f lavfi -i sine=duration=1 -f lavfi -i color=s=32x32:d=0.04 -map 0 -map 1 "
                             "-c:a libmp3lame -c:v png -disposition:v attached_pic");
  const std::map<fs::path, std::string> cases = {
      {dir_ / "missing.mp4", "no such file"},
      {dir_, "is a folder"},
      {dir_ / "text.mp4", "not a video file"},
      {sound, "has no video stream"},
      {song, "has no video stream, only a cover picture"},
  };
  for (const auto& [path, reason] : cases) {
    try {
      ClipSource clip(path);
      ADD_FAILURE() << path << " opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string() + ": "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(ClipSourceTest, SoundIsReadOnTheVideosClockInAnyOrder) {
  // Silence for the first second, then a tone: where the tone starts shows where sample 0 lies.
  const fs::path clip = Make(
      "late.mkv",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -f lavfi "
      "-i 'aevalsrc=if(gte(t\\,1)\\,sin(2*PI*440*t)\\,0):s=48000:d=3' -c:v libx264 -preset ultrafast -c:a pcm_s16le");
  ClipSource video(clip);
  auto audio = std::make_unique<ClipAudio>(video.demuxer(), 1, video.StartTime());
  EXPECT_EQ(audio->sampleRate(), 48000);
  std::vector<std::vector<float>> planes;
  auto loudness = [&](int64_t start, int count, float gain = 1.0f) {
    audio->Read(start, count, gain, planes);
    float peak = 0;
    for (float s : planes[0]) peak = std::max(peak, std::abs(s));
    return peak;
  };
  EXPECT_LT(loudness(0, 1920), 0.01f);
  EXPECT_GT(loudness(48000 + 100, 1920), 0.5f);
  EXPECT_LT(loudness(47000, 900), 0.01f);  // back again: seeks
  EXPECT_GT(loudness(120000, 1920, 0.5f), 0.3f);
  EXPECT_LT(loudness(120000, 1920, 0.5f), 0.55f);  // the gain applies
  EXPECT_LT(loudness(200000, 1920), 1e-6f);        // past the end: silence
  EXPECT_EQ(planes[0].size(), 1920u);
}

}  // namespace
}  // namespace vorlent::test
