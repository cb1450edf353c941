// Immutable, reference-counted, premultiplied pictures in memory order A, R, G, B.
#pragma once

#include <cstddef>

namespace plat {

struct CGImage;
using CGImageRef = CGImage*;

// A new reference to the same picture; nil for nil.
CGImageRef CGImageCreateCopy(CGImageRef image);
// Drops one reference; nil is ignored.
void CGImageRelease(CGImageRef image);

}  // namespace plat
