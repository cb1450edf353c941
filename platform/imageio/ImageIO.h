// Reading picture files: the first image of any format the reader knows, as an sRGB 8-bit
// premultiplied image with alpha.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Image.h"

namespace plat {

// Pictures larger than this on a side, or with more pixels than the budget, are refused from
// their header, before their pixels are decoded.
constexpr int32_t kMaxPictureSide = 32767;
constexpr int64_t kMaxPicturePixels = int64_t(100) << 20;

// The largest size a picture is drawn at: the frame's. A picture at least twice as large in
// both directions is reduced on reading by the largest whole factor that keeps it at least as
// large, averaging each block of pixels (decoders that can reduce while decoding do, so a huge
// picture is never held at full size). Zero keeps every picture's own size. Only PNG, JPEG and
// WebP are reduced.
struct PictureFit {
  int32_t width = 0, height = 0;
};

// The caller owns the image. Nil for a missing file, a file that is no picture in a common
// format (PNG, JPEG, WebP, TIFF, GIF, HEIF, AVIF, SVG), one that is damaged or cut short (or
// claims more than it holds), or one refused for its size or for the work it asks (a JPEG of
// too many scans); whyNot then says which, for the caller to report with the file's name.
// `size`, when given, gets the picture's own size upright, before any reduction.
CGImageRef ReadPictureFile(const std::filesystem::path& path, std::string* whyNot = nullptr, PictureFit fit = {},
                           PictureFit* size = nullptr);

// The size of a picture file upright, as ReadPictureFile reads it without a fit, from its header
// (whyNot as there): PNG, JPEG and WebP decode no pixel here, so a file damaged past its header
// is measured and refused only by ReadPictureFile. Other formats are read to be measured.
std::optional<PictureFit> ReadPictureSize(const std::filesystem::path& path, std::string* whyNot = nullptr);

// Why the last ReadPictureFile of this file failed, or nothing when it read (or was never read):
// for a host to report a picture the effect asked for and could not draw.
std::optional<std::string> PictureReadFailure(const std::filesystem::path& path);

// The largest frame this process draws pictures into, where the host knows it before the
// effect's dialog reads a picture: the dialog reads its pictures to fit it. Zero (at start)
// while it is not known: pictures are then read at their own size.
void SetLargestFrame(PictureFit frame);
PictureFit LargestFrame();

// The picture files read so far in this process, each once, in the order first read: what a
// render drew with, for the record a piece of a run keeps.
std::vector<std::filesystem::path> PicturesRead();

}  // namespace plat
