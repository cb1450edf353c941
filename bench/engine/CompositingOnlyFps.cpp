// Frames per second of the compositing call alone (the frame half of the effect) over a file of
// raw ARGB frames, each used where it lies in the mapped file: no decoding, no conversions, no
// output. compositing_only_fps RAW WIDTH HEIGHT PICTURE MODE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/engine/BenchSetup.h"
#include "platform/imageio/ImageIO.h"
#include "plugin/engine/callPixelFX.h"
#include "plugin/util/commonprocs.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: compositing_only_fps RAW_ARGB_FILE WIDTH HEIGHT PICTURE MODE\n");
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  plat::CGImageRef picture = plat::ReadPictureFile(argv[4]);
  if (!picture) {
    std::fprintf(stderr, "compositing_only_fps: cannot read the picture %s\n", argv[4]);
    return 1;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  // Both sizes must fit the int16_t fields of the Rect below, and the 0 that atoi gives for a
  // non-number is refused before it can become a zero divisor.
  if (fd < 0 || ::fstat(fd, &st) != 0 || w < 1 || h < 1 || w > 32767 || h > 32767) {
    std::fprintf(stderr, "compositing_only_fps: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::size_t frameBytes = std::size_t(w) * std::size_t(h) * 4;
  // A partial frame at the end is dropped: a 1920x1080 frame takes 8,294,400 bytes, so a file of
  // 20,000,000 bytes gives 2.
  const std::size_t frames = std::size_t(st.st_size) / frameBytes;
  // mmap refuses a length of 0, so a file without a whole frame is treated as a failed mapping.
  // MAP_POPULATE reads the pages in ahead of the clock, and PROT_READ means that the effect must
  // not write to its source.
  void* mapped =
      frames ? ::mmap(nullptr, frames * frameBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "compositing_only_fps: %s holds no whole %dx%d frame\n", argv[1], w, h);
    return 1;
  }
  // The picture file is decoded by now, but preparing the bordered picture in SetUpConfig is timed
  // along with the frames.
  const auto start = std::chrono::steady_clock::now();
  tamrik::pluginDataRec config{};
  vorlent_bench::SetUpConfig(config, picture, argv[5]);
  const plat::Rect bounds{0, 0, int16_t(h), int16_t(w)};
  plat::GWorldPtr dest = tamrik::AllocateRectGWorld(bounds);
  for (std::size_t i = 0; i < frames; ++i) {
    auto* pixels = static_cast<uint8_t*>(mapped) + i * frameBytes;
    // Rows in the file have no padding, hence w * 4. Each wrapper is disposed of while the mapping
    // still exists.
    plat::GWorldPtr source = plat::NewGWorldFromPtr(pixels, w * 4, bounds);
    tamrik::DoPixelEffect(source, dest, &config, int32_t(i), 0);
    plat::DisposeGWorld(source);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f\n", double(frames) / seconds);
  ::munmap(mapped, frames * frameBytes);
  ::close(fd);
  plat::DisposeGWorld(dest);
  vorlent_bench::ReleaseConfig(config);
  return 0;
}
