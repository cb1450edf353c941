// Basic records of the platform the plug-in is written against: integer rectangles, points,
// 48-bit colours, four-character codes, file specifications, result codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using Ptr = char*;
using Handle = Ptr*;
using OSErr = int16_t;
using OSStatus = int32_t;
using FourCharCode = uint32_t;
using OSType = FourCharCode;
using ResType = FourCharCode;

constexpr OSErr noErr = 0;
constexpr OSErr fnfErr = -43;       // file not found
constexpr OSErr dirNFErr = -120;    // folder not found
constexpr OSErr memFullErr = -108;  // out of memory
constexpr OSErr paramErr = -50;
constexpr OSStatus eventNotHandledErr = -9874;

// Four characters as a code, the first in the most significant byte; 0 for any other length.
constexpr FourCharCode FourCC(std::string_view text) {
  if (text.size() != 4) return 0;
  FourCharCode code = 0;
  for (char c : text) code = (code << 8) | uint8_t(c);
  return code;
}

// A code's four characters, most significant byte first, zero bytes included.
inline std::string FourCCText(FourCharCode code) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[std::size_t(i)] = char(uint8_t(code >> (24 - 8 * i)));
  return text;
}

// Coordinates in the order top, left, bottom, right; width is right - left.
struct Rect {
  int16_t top = 0, left = 0, bottom = 0, right = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Width and height in 32 bits: the difference of two 16-bit coordinates may not fit in 16, and
// may be zero or negative (an inverted rectangle).
constexpr int32_t RectWidth(const Rect& r) { return int32_t(r.right) - r.left; }
constexpr int32_t RectHeight(const Rect& r) { return int32_t(r.bottom) - r.top; }

struct Point {
  int16_t v = 0, h = 0;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct RGBColor {
  uint16_t red = 0, green = 0, blue = 0;
  friend constexpr bool operator==(const RGBColor&, const RGBColor&) = default;
};

// The host's file reference record (volume, folder, name) keeps its 2-byte packing: 70 bytes.
#pragma pack(push, 2)
struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  uint8_t name[64];  // length byte and up to 63 characters
};
#pragma pack(pop)
static_assert(sizeof(FSSpec) == 70);

static_assert(sizeof(Rect) == 8 && sizeof(Point) == 4 && sizeof(RGBColor) == 6);

}  // namespace plat
