// The host's blit: lays a source rectangle over a destination rectangle at an opacity.
#pragma once

#include "platform/abi/HostABI.h"
#include "platform/gfx/Gfx.h"

namespace vorlent {

// At 255 the source replaces the destination, at 0 the destination stays, in between each
// channel is source * opacity / 255 + destination * (255 - opacity) / 255, rounded. Rectangles
// of different sizes scale the source by whole pixels. Both are clipped to their pixel maps.
plat::HYPluginResult Blit(const plat::PixMap* source, plat::PixMap* dest, const plat::Rect* sourceRect,
                          const plat::Rect* destRect, int16_t opacity);

}  // namespace vorlent
