// Frames per second of the frame half of the effect over a file of raw ARGB frames, read one
// frame at a time as ffmpeg reads them: engine_fps RAW WIDTH HEIGHT PICTURE MODE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/engine/BenchSetup.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/util/EasyFile.h"
#include "plugin/util/commonprocs.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: engine_fps RAW_ARGB_FILE WIDTH HEIGHT PICTURE MODE\n");
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  plat::CGImageRef picture = tamrik::GetCGImageFromURLUsingCG(argv[4]);
  if (!picture) {
    std::fprintf(stderr, "engine_fps: cannot read the picture %s\n", argv[4]);
    return 1;
  }
  std::FILE* raw = std::fopen(argv[1], "rb");
  if (!raw || w < 1 || h < 1) {
    std::fprintf(stderr, "engine_fps: cannot read %s\n", argv[1]);
    return 1;
  }
  // The picture file is already read here; the clock covers preparing the picture and all reading
  // of the raw file.
  const auto start = std::chrono::steady_clock::now();
  tamrik::pluginDataRec config{};
  vorlent_bench::SetUpConfig(config, picture, argv[5]);
  const plat::Rect bounds{0, 0, int16_t(h), int16_t(w)};
  plat::GWorldPtr source = tamrik::AllocateRectGWorld(bounds), dest = tamrik::AllocateRectGWorld(bounds);
  int frames = 0;
  // The count goes up only after a whole frame is drawn, so it serves as the index given to the
  // effect and as the final total: 2.5 frames count as 2, an empty file as 0.
  for (;; ++frames) {
    bool complete = true;
    // Reads row by row because rowBytes need not equal w * 4. fread counts 4-byte pixels, so a
    // result below w means that the data ended or a read failed, and the frame is given up.
    for (int y = 0; y < h && complete; ++y)
      complete = std::fread(source->pixMap.baseAddr + std::ptrdiff_t(y) * source->pixMap.rowBytes, 4, std::size_t(w),
                            raw) == std::size_t(w);
    if (!complete) break;
    tamrik::DoPixelEffect(source, dest, &config, frames, 0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f\n", frames / seconds);
  std::fclose(raw);
  plat::DisposeGWorld(source);
  plat::DisposeGWorld(dest);
  // Also releases the picture, which the configuration has owned since SetUpConfig.
  vorlent_bench::ReleaseConfig(config);
  return 0;
}
