// Where the picture goes, worked out on the clip's displayed frame (its pixel aspect applied):
// by an anchor with a margin and a size, and with the picture's own proportions kept.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace vorlent::looks {

using Rect = std::array<double, 4>;  // left, top, right, bottom, fractions of the frame

struct Size {
  double width = 0, height = 0;
};

// A length in pixels of the displayed frame ("24") or percent of a side of it ("5%").
struct Length {
  double value = 0;
  bool percent = false;
  double Pixels(double side) const { return percent ? value * side / 100.0 : value; }
  friend bool operator==(const Length&, const Length&) = default;
};
// Throws ValueError naming `what`.
Length ParseLength(const std::string& what, const std::string& text);
// As ParseLength reads it back ("24", "20%").
std::string LengthText(const Length& length);

// One of the nine anchors: horizontal -1 left, 0 centre, 1 right; vertical -1 top, 0 centre, 1 bottom.
struct Anchor {
  int horizontal = 0, vertical = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};
Anchor ParseAnchor(const std::string& what, const std::string& text);
// Its name as ParseAnchor takes it ("top-right").
std::string AnchorName(const Anchor& anchor);

struct Placement {
  Anchor anchor;
  Length margin;                       // percent: of the frame's shorter side
  std::optional<Length> width, height;  // percent: of the frame's width, of its height
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The picture's box in the frame: the size given, the side not given from the picture's
// proportions (both not given: the picture's own size), at the anchor, `margin` from the edges.
Rect Place(const Placement& placement, Size frame, Size picture);

// The largest box of the picture's proportions inside `rect`, about the same centre.
Rect KeepProportions(const Rect& rect, Size frame, Size picture);

}  // namespace vorlent::looks
