// Reading picture files: the first image of any format the reader knows, as an sRGB 8-bit
// premultiplied image with alpha.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/Image.h"

namespace plat {

// Pictures larger than this on a side, or with more pixels than the budget, are refused from
// their header, before their pixels are decoded.
constexpr int32_t kMaxPictureSide = 32767;
constexpr int64_t kMaxPicturePixels = int64_t(100) << 20;

// The caller owns the image. Nil for a missing file, a file that is no picture in a common
// format (PNG, JPEG, WebP, TIFF, GIF, HEIF, AVIF, SVG), one that is damaged or cut short, or one
// refused for its size; whyNot then says which, for the caller to report with the file's name.
CGImageRef ReadPictureFile(const std::filesystem::path& path, std::string* whyNot = nullptr);

// The picture files read so far in this process, each once, in the order first read: what a
// render drew with, for the record a piece of a run keeps.
std::vector<std::filesystem::path> PicturesRead();

}  // namespace plat
