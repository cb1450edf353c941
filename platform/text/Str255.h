// Length-prefixed text of up to 255 characters in the system's 8-bit script encoding,
// and its conversion to and from UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

struct Str255 {
  std::array<uint8_t, 256> bytes{};  // bytes[0] is the length

  constexpr Str255() = default;
  // Takes the characters as they are, cut at 255.
  constexpr Str255(std::string_view s) { append(s); }  // NOLINT: implicit by design
  constexpr Str255(const char* s) : Str255(std::string_view(s)) {}

  constexpr uint8_t length() const { return bytes[0]; }
  constexpr bool empty() const { return bytes[0] == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]}; }
  std::string str() const { return std::string(view()); }

  // Appends what fits; the rest is cut.
  constexpr Str255& append(std::string_view s) {
    std::size_t n = s.size();
    if (n > 255u - bytes[0]) n = 255u - bytes[0];
    for (std::size_t i = 0; i < n; ++i) bytes[1 + bytes[0] + i] = uint8_t(s[i]);
    bytes[0] = uint8_t(bytes[0] + n);
    return *this;
  }

  friend bool operator==(const Str255& a, const Str255& b) { return a.view() == b.view(); }
};
static_assert(sizeof(Str255) == 256);

inline Str255 operator+(Str255 a, std::string_view b) { return a.append(b); }

// The system script's 8-bit text as UTF-8, and back (characters it lacks become '?').
std::string SystemTextToUtf8(std::string_view text);
std::string Utf8ToSystemText(std::string_view utf8);

}  // namespace plat
