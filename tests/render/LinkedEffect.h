// The effect's code linked into the program (no module), for tests and benchmarks that reach
// into its configuration, and a picture to set on it.
#pragma once

#include <cstring>

#include "app/hosting/RenderRun.h"
#include "platform/bundle/Bundle.h"
#include "plugin/engine/CGglue.h"
#include "plugin/engine/DataHandling.h"
#include "plugin/host/iMovieGlue.h"

namespace vorlent::test {

inline EffectCall LinkedEffect() {
  if (!plat::BundleWithIdentifier(tamrik::cMyBundleID))
    if (auto bundle = plat::Bundle::Open(VORLENT_BUNDLE_DIR)) plat::RegisterBundle(std::move(*bundle));
  return [](plat::HYPluginSelector selector, plat::HYPluginParams& params) {
    params.selector = selector;
    return plat::HYPluginResult(tamrik::PluginMain(selector, &params));
  };
}

// A w x h picture of one opaque colour (A, R, G, B bytes as a native word).
inline plat::CGImageRef SolidPicture(uint32_t argb, int16_t w = 16, int16_t h = 12) {
  plat::GWorldPtr gw = nullptr;
  const plat::Rect r{0, 0, h, w};
  if (plat::NewGWorld(&gw, 32, &r, nullptr, nullptr, 0) != plat::noErr) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(gw->pixMap.baseAddr + y * gw->pixMap.rowBytes + x * 4, &argb, 4);
  plat::CGImageRef image = tamrik::GWorld2CGImage(gw);
  plat::DisposeGWorld(gw);
  return image;
}

}  // namespace vorlent::test
