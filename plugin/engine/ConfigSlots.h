// The configuration's numbered slots (sliders and colours, counted from 1) and which of them
// this effect uses: shared by the configuration record and the saved record.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace tamrik {

// An array indexed from 1, as the configuration's slots are numbered.
template <class T, std::size_t N>
struct OneBased {
  std::array<T, N> items;
  constexpr T& operator[](std::size_t i) {
    assert(i >= 1 && i <= N);
    return items[i - 1];
  }
  constexpr const T& operator[](std::size_t i) const {
    assert(i >= 1 && i <= N);
    return items[i - 1];
  }
  static constexpr std::size_t size() { return N; }
  friend constexpr bool operator==(const OneBased&, const OneBased&) = default;
};

constexpr int cSlotCount = 6;

// Slider slots.
constexpr int cBorderSlider = 1;    // percent of a quarter of the picture's shorter side
constexpr int cOpacitySlider = 2;   // percent
constexpr int cRotationSlider = 3;  // percent of a full turn
// Colour slots.
constexpr int cBorderColor = 1;

constexpr int16_t cMediaNTSC = 1, cMediaPAL = 2, cMediaHD = 3;
constexpr std::array<int16_t, 3> cMediaFormats{cMediaNTSC, cMediaPAL, cMediaHD};

// The frame the dialog fetches and draws into for each media format: NTSC 720x480, PAL 720x576,
// HD 960x540, others as NTSC.
struct MediaFrameSize {
  int16_t width, height;
};
constexpr MediaFrameSize MediaFrameSizeOf(int16_t mediaType) {
  switch (mediaType) {
    case cMediaPAL:
      return {720, 576};
    case cMediaHD:
      return {960, 540};
    default:
      return {720, 480};
  }
}

}  // namespace tamrik
