// Small helpers for tests that look at pixels of buffers and images.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gfx/Gfx.h"
#include "platform/image/Image.h"

namespace vorlent::test {

using Pixel = std::array<uint8_t, 4>;  // A, R, G, B

// A buffer that disposes itself.
struct Buffer {
  plat::GWorldPtr world = nullptr;
  Buffer(int16_t width, int16_t height) {
    const plat::Rect r{0, 0, height, width};
    plat::NewGWorld(&world, 32, &r, nullptr, nullptr, 0);
  }
  ~Buffer() { plat::DisposeGWorld(world); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* At(int x, int y) const { return world->pixMap.baseAddr + y * world->pixMap.rowBytes + x * 4; }
  Pixel Get(int x, int y) const {
    const uint8_t* p = At(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  void Set(int x, int y, Pixel v) const {
    uint8_t* p = At(x, y);
    for (int c = 0; c < 4; ++c) p[c] = v[std::size_t(c)];
  }
  void Fill(Pixel v) const {
    const plat::Rect b = world->portRect;
    for (int y = 0; y < b.bottom; ++y)
      for (int x = 0; x < b.right; ++x) Set(x, y, v);
  }
};

// An image of the given size whose pixel (x, y) is f(x, y).
template <class F>
plat::CGImageRef MakeImage(int width, int height, F f) {
  std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Pixel p = f(x, y);
      for (int c = 0; c < 4; ++c)
        pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + std::size_t(c)] = p[std::size_t(c)];
    }
  return plat::CGImageCreateWithARGB(width, height, pixels.data(), width * 4);
}

inline plat::CGImageRef SolidImage(int width, int height, Pixel p) {
  return MakeImage(width, height, [&](int, int) { return p; });
}

}  // namespace vorlent::test
