// What a command line asks of the look: a preset to start from, single settings over it, a
// placement by anchor, and where to save it.
#pragma once

#include <filesystem>
#include <optional>

#include "app/looks/Look.h"
#include "app/looks/Placement.h"

namespace vorlent::looks {

struct LookRequest {
  std::optional<std::filesystem::path> preset;      // start from this preset, not the defaults
  std::optional<std::filesystem::path> savePreset;  // write the look there
  std::optional<std::filesystem::path> picture;
  std::optional<Rect> rect;
  std::optional<int> border, opacity, rotation, blend;
  std::optional<uint32_t> colour;
  bool keepProportions = false;
  std::optional<Anchor> place;
  std::optional<Length> margin, width, height;

  // Any option that makes the look (a preset or a setting); saving one is none.
  bool Any() const;
};

// The picture's width and height as drawn (upright by its orientation); throws
// std::runtime_error naming the file when it is missing, no regular file or no picture.
Size PictureSize(const std::filesystem::path& picture);

// Throws ValueError when the picture's box on this displayed frame draws nothing: no width or
// height, or so far past the frame that no turn brings it in.
void CheckDrawsSomething(const Rect& drawn, Size displayedFrame);

// The look asked for: from the preset or the defaults, each setting given over it, the
// rectangle placed on this displayed frame (the placement is kept, so that a preset places it
// anew on each clip). A rectangle whose picture keeps its proportions
// stays as asked, so that a preset fits it anew on each clip. Throws ValueError for options
// that do not go together, std::runtime_error for a file that cannot be read.
Look Resolve(const LookRequest& request, Size displayedFrame);

// Where the picture is drawn on this displayed frame: the look's rectangle, or with its
// proportions kept the largest box of the picture's shape inside it.
Rect DrawnRect(const Look& look, Size displayedFrame);

}  // namespace vorlent::looks
