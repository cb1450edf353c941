// Stand-in until the compositor lands: copies the source, scaled, into the whole target and
// draws no picture.
#include "plugin/engine/callPixelFX.h"

namespace tamrik {

void DoPixelEffect(plat::GWorldPtr source, plat::GWorldPtr dest, pluginDataPtr, int32_t, int32_t) {
  Rect srcRect, dstRect;
  GetPortBounds(source, &srcRect);
  GetPortBounds(dest, &dstRect);
  CopyBits(GetPortBitMapForCopyBits(source), *GetGWorldPixMap(dest), &srcRect, &dstRect, srcCopy, nullptr);
}

}  // namespace tamrik
