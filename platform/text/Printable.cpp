/*
 * Walks the text one unit at a time: a decoder judges whether a valid UTF-8 sequence starts at the
 * current byte, and the loop appends either that sequence unchanged or an escape in its place. An
 * invalid byte moves the walk on by one, so decoding resumes at the very next byte. The limit is
 * tested against a whole piece before it is appended, so neither a character nor an escape is
 * split.
 */
#include "platform/text/Printable.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace plat {
namespace {

// The length of the valid UTF-8 sequence starting at text[i] and its code point, or 0.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return uint8_t(text[i + k]); };
  const uint8_t lead = b(0);
  std::size_t n = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to 0, as stray
  // continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  // Must come before the loop below, which reads up to text[i + n - 1].
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past Unicode are not valid UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string Printable(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 8);
  char escape[16];
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8Sequence(text, i, cp);
    std::string_view piece;
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(uint8_t(text[i])));
      piece = escape;
    } else if (cp == '\n') {
      piece = "\\n";
    } else if (cp == '\t') {
      piece = "\\t";
    } else if (cp == '\r') {
      piece = "\\r";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
      std::snprintf(escape, sizeof escape, cp < 0x100 ? "\\x%02X" : "\\u{%04X}", unsigned(cp));
      piece = escape;
    } else {
      piece = text.substr(i, n);
    }
    // The ellipsis is added on top of the limit, so a cut result can exceed maxBytes by its three
    // bytes.
    if (out.size() + piece.size() > maxBytes) {
      out += "\u2026";
      return out;
    }
    out += piece;
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace plat
