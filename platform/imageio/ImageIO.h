// Reading picture files: the first image of any format the reader knows, as an sRGB 8-bit
// premultiplied image with alpha.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/image/Image.h"

namespace plat {

// Pictures larger than this on a side, or with more pixels than the budget, are refused from
// their header, before their pixels are decoded.
constexpr int32_t kMaxPictureSide = 32767;
constexpr int64_t kMaxPicturePixels = int64_t(100) << 20;

// The caller owns the image. Nil for a missing file, a file that is no picture, or one refused
// for its size.
CGImageRef ReadPictureFile(const std::filesystem::path& path);

}  // namespace plat
