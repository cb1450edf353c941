#include "bench/engine/BenchSetup.h"

#include <fstream>
#include <string>
#include <vector>

#include "filter/FilterInstance.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/engine/lineEffect.h"

namespace vorlent_bench {

void SetUpConfig(tamrik::pluginDataRec& config, plat::CGImageRef picture, std::string_view mode) {
  tamrik::ResetConfig(&config, true);
  config.startRel = tamrik::relRect{0.25, 0.75, 0.25, 0.75};
  config.sliders[tamrik::cBorderSlider] = 10;
  config.sliders[tamrik::cOpacitySlider] = 50;
  config.sliders[tamrik::cRotationSlider] = 10;
  config.blendMode = vorlent_filter::BlendModeFromName(mode).value_or(int16_t(1));
  config.theOriginalImage = picture;
  tamrik::RenderLineArt(&config);
}

void ReleaseConfig(tamrik::pluginDataRec& config) {
  plat::CGImageRelease(config.theOriginalImage);
  plat::CGImageRelease(config.theRendered);
  config.theOriginalImage = config.theRendered = nullptr;
}

namespace {

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in megabytes.
double StatusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  // Words are split at white space, so the key needs its colon: "VmRSS: 2048 kB" gives 2.0.
  while (status >> word)
    if (word == key) {
      double kB = 0;
      status >> kB;
      return kB / 1024.0;
    }
  return 0;
}

}  // namespace

double StartPeak() {
  // The temporary stream closes at the end of this statement, so the reset is written before the
  // status is read.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident now
  return StatusMegabytes("VmRSS:");
}

double PeakMegabytes() { return StatusMegabytes("VmHWM:"); }

plat::CGImageRef MakePicture(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(std::size_t(y) * w + std::size_t(x)) * 4];
      // Opacity climbs with x + y and is full from 200 on; the colours are multiplied by it. At x
      // = 100, y = 0 and w = 640, opacity is 127 and red is 39 * 127 / 255 = 19.
      const int a = x + y < 200 ? (x + y) * 255 / 200 : 255;
      p[0] = uint8_t(a);
      p[1] = uint8_t(x * 255 / w * a / 255);
      p[2] = uint8_t(y * 255 / h * a / 255);
      p[3] = uint8_t(((x ^ y) & 0xFF) * a / 255);
    }
  return plat::CGImageCreateWithARGB(w, h, px.data(), w * 4);
}

void FillFrame(plat::GWorldPtr frame) {
  const plat::PixMap& pm = frame->pixMap;
  for (int y = 0; y < pm.bounds.bottom; ++y)
    for (int x = 0; x < pm.bounds.right; ++x) {
      uint8_t* p = pm.baseAddr + std::ptrdiff_t(y) * pm.rowBytes + x * 4;
      p[0] = 255, p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = uint8_t(x + y);
    }
}

}  // namespace vorlent_bench
