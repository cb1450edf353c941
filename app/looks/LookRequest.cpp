/*
 * Turns a request into a finished look for one frame size. Resolve starts from a preset or the
 * defaults, lays the given settings over it and works a placement out into the rectangle, reading
 * the picture file for its size. DrawnRect takes such a look and fits the picture inside its
 * rectangle, leaving the look unchanged.
 */
#include "app/looks/LookRequest.h"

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
  std::string whyNot;
  const std::optional<plat::PictureFit> size = plat::ReadPictureSize(picture, &whyNot);
  if (!size) throw std::runtime_error(picture.string() + ": cannot be read as a picture: " + whyNot);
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

Rect DrawnRect(const Look& look, Size frame) {
  if (!look.keepProportions || !look.picture) return look.rect;
  // A square picture in the full 1920x1080 frame gets 1080 pixels of width, from about 0.21875 to
  // 0.78125.
  return KeepProportions(look.rect, frame, PictureSize(*look.picture));
}

}  // namespace vorlent::looks
