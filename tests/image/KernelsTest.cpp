// Every pixel kernel on every SIMD target compiled in and supported here, against a scalar
// reference: widths from one pixel to past three vectors of the widest target, starts off
// alignment, and long rows that take the streaming copy.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/gfx/PixelRows.h"
#include "platform/image/Blend.h"
#include "tests/image/BlendReference.h"

namespace {

using namespace vorlent::test;

// One generator with a fixed seed feeds all the inputs, so a run repeats exactly. It is not reset
// between kernels or targets: adding, removing or reordering a draw changes the data that later
// cases see, and each target meets different pixels.
std::mt19937 gRandom(7);

// 0 to n - 1.
uint32_t Random(uint32_t n) { return uint32_t(gRandom() % n); }

uint8_t RandomByte() { return uint8_t(Random(256)); }

// Premultiplied A, R, G, B with alphas 0 and 255 frequent, in runs as the edges of a picture.
std::vector<uint8_t> PremultipliedPixels(std::size_t pixels) {
  std::vector<uint8_t> out(pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    // Picks 0 and 1 force alpha 0 and 255, a quarter of the pixels each; the other half take a
    // random alpha.
    const uint32_t pick = Random(4);
    const uint8_t a = pick == 0 ? 0 : pick == 1 ? 255 : RandomByte();
    out[p * 4] = a;
    // Random(a + 1) yields 0 to a, so no colour exceeds its alpha, which is what makes the pixel
    // validly premultiplied.
    for (int c = 1; c < 4; ++c) out[p * 4 + std::size_t(c)] = uint8_t(a == 0 ? 0 : Random(a + 1u));
  }
  return out;
}

std::vector<uint8_t> RandomBytes(std::size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = RandomByte();
  return out;
}

// Division to the nearest integer: 200 * 128 = 25600 over 255 gives (25600 + 127) / 255 = 100. The
// quotient must fit a byte, which holds for a product of two bytes over 255, at most 65025 / 255 =
// 255.
uint8_t RoundDiv(uint32_t x, uint32_t d) { return uint8_t((x + d / 2) / d); }

// Straight R, G, B, A to premultiplied A, R, G, B.
std::array<uint8_t, 4> Premultiplied(const uint8_t* rgba) {
  const uint32_t a = rgba[3];
  return {uint8_t(a), RoundDiv(rgba[0] * a, 255), RoundDiv(rgba[1] * a, 255), RoundDiv(rgba[2] * a, 255)};
}

// A kernel run on rows of `pixels` whose first pixel lies `offset` bytes past an aligned start;
// fills `got` with the kernel's output and `want` with the reference's.
struct Kernel {
  std::string name;
  // Draws its own input, calls the kernel and computes the reference. Both vectors must end up the
  // same size, since the test checks that before comparing them byte by byte.
  std::function<void(std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want)>
      run;
  // Largest difference allowed per byte. Zero demands an exact match; the blend kernels set 1,
  // because their reference takes the layer's opacity as a floating-point fraction.
  int tolerance = 0;
};

// Rows placed at an offset from a 64-byte boundary; views of their pixels.
struct Rows {
  // The 128 spare bytes cover up to 63 to reach the boundary plus the offset, so offsets up to 65
  // stay inside the storage.
  std::vector<uint8_t> storage;
  std::size_t offset;
  explicit Rows(std::size_t bytes, std::size_t off) : storage(bytes + 128), offset(off) {}
  uint8_t* data() {
    const auto base = reinterpret_cast<uintptr_t>(storage.data());
    // The outer modulo keeps an already aligned base where it is: a base 16 past a boundary moves
    // on by 48, one at 0 by 0 rather than 64.
    return storage.data() + ((64 - base % 64) % 64) + offset;
  }
};

// A, R, G, B pixels as R, G, B, A, in place.
void ToRgba(std::vector<uint8_t>& pixels) {
  // Rotating each group of four left by one moves alpha from first to last and keeps the colours
  // in order.
  for (std::size_t p = 0; p + 4 <= pixels.size(); p += 4) std::rotate(&pixels[p], &pixels[p + 1], &pixels[p + 4]);
}

// Checks BlendRow on premultiplied pixels in either channel order. The reference works in A, R, G,
// B throughout; only the backdrop given to the kernel and the finished expectation are reordered.
Kernel BlendKernel(int mode, bool inPlace, plat::PixelOrder order) {
  const bool rgba = order == plat::PixelOrder::kRGBA;
  return {"blend mode " + std::to_string(mode) + (inPlace ? " in place" : "") + (rgba ? " onto R, G, B, A" : ""),
          [mode, inPlace, order, rgba](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got,
                                       std::vector<uint8_t>& want) {
            // Half the runs use full opacity, the others 1 to 254; a layer opacity of 0 is not
            // exercised.
            const uint32_t alpha = Random(2) ? 255 : 1 + Random(254);
            const auto src = PremultipliedPixels(pixels), backdrop = PremultipliedPixels(pixels);
            // A separate copy is reordered so that `backdrop` stays in A, R, G, B for the
            // reference loop below.
            auto given = backdrop;
            if (rgba) ToRgba(given);
            Rows s(pixels * 4, offset), b(pixels * 4, offset), d(pixels * 4, offset);
            std::memcpy(s.data(), src.data(), src.size());
            std::memcpy(b.data(), given.data(), given.size());
            // In place, the backdrop row is also the destination, so the kernel must read each
            // pixel before it overwrites it.
            uint8_t* dst = inPlace ? b.data() : d.data();
            plat::BlendRow(mode, alpha, s.data(), b.data(), dst, pixels, order);
            got.assign(dst, dst + pixels * 4);
            want.resize(pixels * 4);
            for (std::size_t p = 0; p < pixels; ++p) {
              const Pixel bp{backdrop[p * 4], backdrop[p * 4 + 1], backdrop[p * 4 + 2], backdrop[p * 4 + 3]};
              const Pixel sp{src[p * 4], src[p * 4 + 1], src[p * 4 + 2], src[p * 4 + 3]};
              // A transparent source pixel must leave the backdrop as it was, whatever the mode,
              // so the reference formula is bypassed.
              const Pixel e = sp[0] == 0 ? bp : Expected(mode, bp, sp, alpha / 255.0);
              std::copy(e.begin(), e.end(), want.begin() + std::ptrdiff_t(p * 4));
            }
            // Must come after the loop, which writes its expectations in A, R, G, B.
            if (rgba) ToRgba(want);
          },
          1};
}

// Onto straight R, G, B, A: where the layer is transparent the backdrop stays bit for bit,
// elsewhere the result premultiplied is the premultiplied composite; rows opaque or not.
Kernel StraightBlendKernel(int mode) {
  return {"blend mode " + std::to_string(mode) + " onto straight R, G, B, A",
          [mode](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want) {
            const uint32_t alpha = Random(2) ? 255 : 1 + Random(254);
            const auto src = PremultipliedPixels(pixels);
            // Straight colours are independent of alpha, so plain random bytes are valid here,
            // including colours under alpha 0.
            auto backdrop = RandomBytes(pixels * 4);
            // Half the rows get an opaque backdrop throughout; the others keep their random
            // alphas.
            if (Random(2))
              for (std::size_t p = 0; p < pixels; ++p) backdrop[p * 4 + 3] = 255;
            Rows s(pixels * 4, offset), b(pixels * 4, offset);
            std::memcpy(s.data(), src.data(), src.size());
            std::memcpy(b.data(), backdrop.data(), backdrop.size());
            plat::BlendRow(mode, alpha, s.data(), b.data(), b.data(), pixels, plat::PixelOrder::kRGBAStraight);
            got.resize(pixels * 4);
            want.resize(pixels * 4);
            for (std::size_t p = 0; p < pixels; ++p) {
              const uint8_t* out = b.data() + p * 4;
              // Compared as raw bytes, because premultiplying would turn any pixel of alpha 0 into
              // zeros and hide a changed colour.
              if (src[p * 4] == 0) {
                std::memcpy(&got[p * 4], out, 4);
                std::memcpy(&want[p * 4], &backdrop[p * 4], 4);
                continue;
              }
              // Different straight colours can stand for the same composite when alpha is low: at
              // alpha 2, both 100 and 120 premultiply to 1. Premultiplying the output compares
              // what the pixels amount to, not how they are spelled.
              const auto g = Premultiplied(out), bp = Premultiplied(&backdrop[p * 4]);
              const Pixel sp{src[p * 4], src[p * 4 + 1], src[p * 4 + 2], src[p * 4 + 3]};
              const Pixel e = Expected(mode, {bp[0], bp[1], bp[2], bp[3]}, sp, alpha / 255.0);
              std::copy(g.begin(), g.end(), got.begin() + std::ptrdiff_t(p * 4));
              std::copy(e.begin(), e.end(), want.begin() + std::ptrdiff_t(p * 4));
            }
          },
          1};
}

std::vector<Kernel> Kernels() {
  std::vector<Kernel> kernels;
  kernels.push_back(
      {"row copy", [](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want) {
         // Of the offsets tested only 5 adds a byte: a width of 1 then copies 5 bytes, ending off
         // a pixel boundary.
         want = RandomBytes(pixels * 4 + offset % 4);  // odd byte counts too
         Rows from(want.size(), offset), to(want.size(), offset);
         std::memcpy(from.data(), want.data(), want.size());
         plat::CopyRow(from.data(), to.data(), want.size());
         got.assign(to.data(), to.data() + want.size());
       }});
  kernels.push_back(
      {"mix", [](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want) {
         // Covers 0 to 255 inclusive, so both ends, keeping the destination and replacing it, can
         // occur.
         const uint32_t opacity = Random(256);
         const std::size_t n = pixels * 4 + offset % 4;
         const auto s = RandomBytes(n), d = RandomBytes(n);
         Rows from(n, offset), to(n, offset);
         std::memcpy(from.data(), s.data(), n);
         std::memcpy(to.data(), d.data(), n);
         plat::MixRow(from.data(), to.data(), n, opacity);
         got.assign(to.data(), to.data() + n);
         want.resize(n);
         // With source 200, destination 100 and opacity 64: 12800 + 19100 = 31900, which rounds to
         // 125.
         for (std::size_t i = 0; i < n; ++i) want[i] = RoundDiv(s[i] * opacity + d[i] * (255 - opacity), 255);
       }});
  kernels.push_back({"premultiply",
                     [](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want) {
                       const auto rgba = RandomBytes(pixels * 4);
                       Rows in(pixels * 4, offset), out(pixels * 4, offset);
                       std::memcpy(in.data(), rgba.data(), rgba.size());
                       plat::PremultiplyRow(in.data(), out.data(), pixels);
                       got.assign(out.data(), out.data() + pixels * 4);
                       want.resize(pixels * 4);
                       for (std::size_t p = 0; p < pixels; ++p) {
                         const auto e = Premultiplied(&rgba[p * 4]);
                         std::copy(e.begin(), e.end(), want.begin() + std::ptrdiff_t(p * 4));
                       }
                     }});
  // Answers as bytes: whether the row is opaque, for rows opaque but for one pixel at most.
  kernels.push_back(
      {"opaque row", [](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want) {
         auto rgba = RandomBytes(pixels * 4);
         for (std::size_t p = 0; p < pixels; ++p) rgba[p * 4 + 3] = 255;
         const bool opaque = Random(2);
         // Random(255) stops at 254, so the chosen pixel is certainly not opaque. Its place is
         // random, so it may fall in a full vector or in the tail. The width must not be 0, or
         // Random would divide by zero.
         if (!opaque) rgba[Random(uint32_t(pixels)) * 4 + 3] = uint8_t(Random(255));
         Rows in(pixels * 4, offset);
         std::memcpy(in.data(), rgba.data(), rgba.size());
         got = {uint8_t(plat::RowIsOpaque(in.data(), pixels))};
         want = {uint8_t(opaque)};
       }});
  // Half the pixels changed (any premultiplied value), half as they came: those must come back whole.
  kernels.push_back({"unpremultiply",
                     [](std::size_t pixels, std::size_t offset, std::vector<uint8_t>& got, std::vector<uint8_t>& want) {
                       const auto original = RandomBytes(pixels * 4);
                       auto argb = PremultipliedPixels(pixels);
                       for (std::size_t p = 0; p < pixels; ++p)
                         if (Random(2)) {
                           const auto e = Premultiplied(&original[p * 4]);
                           std::copy(e.begin(), e.end(), argb.begin() + std::ptrdiff_t(p * 4));
                         }
                       Rows in(pixels * 4, offset), orig(pixels * 4, offset), out(pixels * 4, offset);
                       std::memcpy(in.data(), argb.data(), argb.size());
                       std::memcpy(orig.data(), original.data(), original.size());
                       plat::UnpremultiplyRow(in.data(), orig.data(), out.data(), pixels);
                       got.assign(out.data(), out.data() + pixels * 4);
                       want.resize(pixels * 4);
                       for (std::size_t p = 0; p < pixels; ++p) {
                         const uint8_t* q = &argb[p * 4];
                         uint8_t* w = &want[p * 4];
                         // Decided by value, not by which pixels were overwritten above, since an
                         // arbitrary pixel can match by chance, for instance when both alphas are
                         // 0. A match returns the original bytes, including colours that rounding
                         // or alpha 0 would lose.
                         if (Premultiplied(&original[p * 4]) == std::array<uint8_t, 4>{q[0], q[1], q[2], q[3]}) {
                           std::memcpy(w, &original[p * 4], 4);
                           continue;
                         }
                         // A changed pixel is divided back with rounding: colour 64 at alpha 128
                         // gives (16320 + 64) / 128 = 128. Alpha 0 has no colour to recover and
                         // gives zeros, which also avoids dividing by zero.
                         const uint32_t a = q[0];
                         for (int c = 0; c < 3; ++c)
                           w[c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (q[c + 1] * 255u + a / 2) / a));
                         w[3] = uint8_t(a);
                       }
                     }});
  // Odd modes run in place and even ones into a separate row, each in both channel orders, which
  // makes 32 kernels.
  for (int mode = 0; mode < 16; ++mode)
    for (const auto order : {plat::PixelOrder::kARGB, plat::PixelOrder::kRGBA})
      kernels.push_back(BlendKernel(mode, mode % 2 == 1, order));
  for (int mode = 0; mode < 16; ++mode) kernels.push_back(StraightBlendKernel(mode));
  return kernels;
}

TEST(Kernels, EveryTargetMatchesTheScalarReference) {
  // Up to three vectors of the widest target (16 pixels) and an odd tail, plus rows long enough
  // for the streaming copy.
  std::vector<std::size_t> widths;
  for (std::size_t w = 1; w <= 3 * 16 + 3; ++w) widths.push_back(w);
  widths.push_back(1031);
  const auto kernels = Kernels();
  const auto targets = hwy::SupportedAndGeneratedTargets();
  // Without this an empty list would skip the loop and the test would pass having checked nothing.
  ASSERT_FALSE(targets.empty());
  for (const int64_t target : targets) {
    // Limits Highway's dispatch to this one target, so the kernel calls below run its code and not
    // that of the best one available.
    hwy::SetSupportedTargetsForTest(target);
    for (const Kernel& kernel : kernels)
      for (const std::size_t width : widths)
        for (const std::size_t offset : {0, 4, 5, 12}) {
          std::vector<uint8_t> got, want;
          kernel.run(width, offset, got, want);
          // Guards the loop below, which indexes `want` by the length of `got`.
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(std::abs(int(got[i]) - int(want[i])), kernel.tolerance)
                << kernel.name << " on " << hwy::TargetName(target) << ", width " << width << ", offset " << offset
                << ": byte " << i << " is " << int(got[i]) << ", want " << int(want[i]);
        }
  }
  // Zero lifts the restriction, so tests that run later in the process get normal target detection
  // again.
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
