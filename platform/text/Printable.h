// Text read from files (clip tags, file names, script words) made safe to print to a terminal:
// a tag holding an escape sequence must not retitle or recolour the user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// The text with every control character (C0, DEL, C1, and the line and tab characters too)
// and every byte that is not part of valid UTF-8 written as an escape (\n, \t, \r, \xHH,
// \u{HHHH}); longer than maxBytes, it is cut at a character boundary and ends in "…".
std::string Printable(std::string_view text, std::size_t maxBytes = 200);

}  // namespace plat
