// The drawing core on a 1080p frame in its own YUV layout against the frame-sized RGBA round
// trip it replaces (the whole frame to the engine's pixels with the same rows, drawn on, back
// again), one thread and all of the band pool's. Frames in memory: no decoding, no encoding, no
// host around it. A 400 x 200 logo with a transparent ground near the top-right corner, and an
// opaque 1280 x 720 photo in the middle.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/threads/BandPool.h"
#include "platform/yuv/YuvRows.h"
#include "plugin/engine/frameDrawing.h"

namespace {

using namespace tamrik;

constexpr int kW = 1920, kH = 1080;

plat::CGImageRef Logo() {
  std::vector<uint32_t> px(400 * 200, 0);
  for (int y = 40; y < 160; ++y)
    for (int x = 20; x < 380; ++x)
      if ((x / 30 + y / 40) % 2 == 0) px[std::size_t(y) * 400 + x] = 0xFFFFFFFFu;  // white letters, clear ground
  return plat::CGImageCreateWithARGB(400, 200, reinterpret_cast<uint8_t*>(px.data()), 400 * 4);
}

plat::CGImageRef Photo() {
  std::vector<uint8_t> px(std::size_t(1280) * 720 * 4);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 255;
    for (int c = 1; c < 4; ++c) px[i + std::size_t(c)] = uint8_t(random());
  }
  return plat::CGImageCreateWithARGB(1280, 720, px.data(), 1280 * 4);
}

struct Case {
  plat::CGImageRef picture;
  Placement placement;
};

Case CaseOf(int which) {
  if (which == 0) return {Logo(), {{20, 1500, 220, 1900}, 0, 1, 1}};
  return {Photo(), {{180, 320, 900, 1600}, 0, 1, 1}};
}

struct I420 {
  std::vector<uint8_t> y = std::vector<uint8_t>(std::size_t(kW) * kH), u = std::vector<uint8_t>(kW * kH / 4),
                       v = std::vector<uint8_t>(kW * kH / 4);
  I420() {
    std::mt19937 random(3);
    for (auto* plane : {&y, &u, &v})
      for (uint8_t& b : *plane) b = uint8_t(16 + random() % 220);
  }
  FramePlanes planes() {
    FramePlanes f;
    f.layout = FrameLayout::kI420;
    f.width = kW, f.height = kH;
    f.planes = {y.data(), u.data(), v.data()};
    f.strides = {kW, kW / 2, kW / 2};
    return f;
  }
};

const char* kCaseNames[] = {"logo", "photo"};

void BM_YuvCoreCoveredPartOnly_NoDecodeNoEncode(benchmark::State& state) {
  const Case c = CaseOf(int(state.range(0)));
  const int threads = int(state.range(1));
  I420 frame;
  const FramePlanes planes = frame.planes();
  for (auto _ : state) {
    DrawPlacedOnFrame(planes, c.picture, c.placement, threads);
    benchmark::DoNotOptimize(frame.y[0]);
  }
  state.SetLabel(kCaseNames[state.range(0)]);
  plat::CGImageRelease(c.picture);
}

// The same drawing the long way: every row of the frame to A, R, G, B and back.
void BM_FrameSizedRgbaRoundTrip_NoDecodeNoEncode(benchmark::State& state) {
  const Case c = CaseOf(int(state.range(0)));
  const int threads = int(state.range(1));
  I420 frame;
  std::vector<uint32_t> argb(std::size_t(kW) * kH);
  const plat::Decoding d = plat::DecodingFor(plat::kBT709, 8, false);
  const plat::Encoding e = plat::EncodingFor(plat::kBT709, false);
  plat::CGContextRef ctx =
      plat::CGBitmapContextCreate(argb.data(), kW, kH, 8, kW * 4, nullptr, plat::kCGImageAlphaPremultipliedFirst);
  auto row = [&](int r) { return argb.data() + std::size_t(r) * kW; };
  for (auto _ : state) {
    plat::ForBands(
        kH, 1,
        [&](int first, int end) {
          for (int r = first; r < end; ++r)
            plat::DecodeRow8(&frame.y[std::size_t(r) * kW], &frame.u[std::size_t(r / 2) * kW / 2],
                             &frame.v[std::size_t(r / 2) * kW / 2], row(r), kW, true, d);
        },
        threads);
    DrawPlaced(ctx, Rect{0, 0, kH, kW}, c.picture, c.placement, nullptr);
    plat::ForBands(
        kH, 2,
        [&](int first, int end) {
          for (int r = first; r < end; r += 2) {
            plat::EncodeLumaRow(row(r), &frame.y[std::size_t(r) * kW], kW, e);
            plat::EncodeLumaRow(row(r + 1), &frame.y[std::size_t(r + 1) * kW], kW, e);
            plat::EncodeChromaRow(row(r), row(r + 1), &frame.u[std::size_t(r / 2) * kW / 2],
                                  &frame.v[std::size_t(r / 2) * kW / 2], kW, true, e);
          }
        },
        threads);
    benchmark::DoNotOptimize(frame.y[0]);
  }
  state.SetLabel(kCaseNames[state.range(0)]);
  plat::CGContextRelease(ctx);
  plat::CGImageRelease(c.picture);
}

// Picture 0 the logo, 1 the photo; threads 1, or 0 for all of the band pool's.
BENCHMARK(BM_YuvCoreCoveredPartOnly_NoDecodeNoEncode)
    ->ArgNames({"picture", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameSizedRgbaRoundTrip_NoDecodeNoEncode)
    ->ArgNames({"picture", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
