// Immutable, reference-counted, premultiplied pictures in memory order A, R, G, B.
#pragma once

#include <cstddef>

namespace plat {

struct CGImage;
using CGImageRef = CGImage*;

}  // namespace plat
