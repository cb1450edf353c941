#include "app/looks/LookRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/imageio/ImageIO.h"
#include "platform/text/Printable.h"

namespace vorlent::looks {

bool LookRequest::Any() const {
  // A new setting must be added here too, or giving it alone would count as asking for nothing.
  return preset || picture || rect || border || opacity || rotation || blend || colour || keepProportions || place ||
         margin || width || height;
}

Size PictureSize(const std::filesystem::path& picture) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(picture, ec);
  // Checked before it is opened: a FIFO or a device would be read for ever.
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error(plat::Printable(picture.string(), 4096) + ": cannot be read as a picture: " +
                             (!std::filesystem::exists(status)       ? "there is no such file"
                              : std::filesystem::is_directory(status) ? "it is a folder"
                                                                      : "it is no regular file"));
  std::string whyNot;
  const std::optional<plat::PictureFit> size = plat::ReadPictureSize(picture, &whyNot);
  if (!size) throw std::runtime_error(plat::Printable(picture.string(), 4096) + ": cannot be read as a picture: " + whyNot);
  return Size{double(size->width), double(size->height)};
}

Look Resolve(const LookRequest& r, Size frame) {
  if (r.place && r.rect) throw ValueError("give either --rect or --place, not both");
  Look look = r.preset ? ReadPreset(*r.preset) : Look{};
  // Needs the preset loaded first, because its placement lets these options stand without --place.
  if (!r.place && !look.place && (r.margin || r.width || r.height))
    throw ValueError("--margin, --width and --height go with --place POSITION");
  if (r.picture) look.picture = *r.picture;
  if (r.rect) {
    look.rect = *r.rect;
    // Otherwise the preset's placement would overwrite this rectangle below.
    look.place.reset();
  }
  if (r.border) look.border = *r.border;
  if (r.opacity) look.opacity = *r.opacity;
  if (r.rotation) look.rotation = *r.rotation;
  if (r.blend) look.blend = *r.blend;
  if (r.colour) look.colour = *r.colour;
  if (r.keepProportions) look.keepProportions = true;
  // Over a preset's placement, a size given replaces both of its sides.
  if (r.place) look.place = Placement{*r.place, r.margin.value_or(Length{}), r.width, r.height};
  else if (look.place) {
    if (r.margin) look.place->margin = *r.margin;
    // With a preset of width 20% and height 10%, --width 300 alone clears the height, which then
    // follows the picture's proportions.
    if (r.width || r.height) {
      look.place->width = r.width;
      look.place->height = r.height;
    }
  }
  if (look.place) {
    // Without r.place the placement can only have come from a preset, so r.preset is set where the
    // message uses it.
    if (!look.picture)
      throw ValueError(r.place ? "--place needs a picture: give --picture FILE"
                               : plat::Printable(r.preset->string(), 4096) + ": its placement needs a picture: give --picture FILE");
    look.rect = Place(*look.place, frame, PictureSize(*look.picture));
  }
  return look;
}

void CheckDrawsSomething(const Rect& r, Size frame) {
  const double w = (r[2] - r[0]) * frame.width, h = (r[3] - r[1]) * frame.height;
  const double cx = (r[0] + r[2]) / 2 * frame.width, cy = (r[1] + r[3]) / 2 * frame.height;
  // The box turned about its centre stays within the circle through its corners.
  const double dx = std::max({0.0, -cx, cx - frame.width}), dy = std::max({0.0, -cy, cy - frame.height});
  const bool empty = w < 1 || h < 1, away = std::hypot(dx, dy) >= std::hypot(w, h) / 2;
  if (!empty && !away) return;
  char box[120];
  std::snprintf(box, sizeof box, "%.0fx%.0f pixels at %.0f,%.0f on the %.0fx%.0f frame", w, h, r[0] * frame.width,
                r[1] * frame.height, frame.width, frame.height);
  throw ValueError(std::string("the picture would not be drawn: its box is ") + box +
                   (empty ? ", too small to hold a pixel" : ", wholly outside it") +
                   "; give a larger --width or --height, a smaller --margin, or another --rect");
}

Rect DrawnRect(const Look& look, Size frame) {
  if (!look.keepProportions || !look.picture) return look.rect;
  // A square picture in the full 1920x1080 frame gets 1080 pixels of width, from about 0.21875 to
  // 0.78125.
  return KeepProportions(look.rect, frame, PictureSize(*look.picture));
}

}  // namespace vorlent::looks
