/*
 * Holds the dialog's shared globals, fills a configuration with its defaults, and keeps the
 * reference counts of its two pictures balanced across byte copies of the record.
 */
#include "plugin/engine/DataHandling.h"

namespace tamrik {

pluginDataPtr gTheConfig = nullptr;
pluginWorkSpace gConfigWorkSpace{};

void ResetConfig(pluginDataPtr theConfig, bool fullInit) {
  InitRelRect(theConfig->startRel);
  InitRelRect(theConfig->endRel);
  for (std::size_t i = 1; i <= cSlotCount; ++i) theConfig->colors[i] = RGBColor{0, 0, 0};
  for (std::size_t i = 1; i <= cSlotCount; ++i) theConfig->sliders[i] = 0;
  // This and the next line override zeros just written; the rotation slider stays at 0, an upright
  // picture.
  theConfig->sliders[cBorderSlider] = 10;
  theConfig->sliders[cOpacitySlider] = 50;
  theConfig->frameStartColor = RGBColor{65535, 0, 0};
  theConfig->mediaType = cMediaNTSC;
  theConfig->keepProps = false;
  if (fullInit) {
    theConfig->theOriginalImage = nullptr;
    theConfig->theRendered = nullptr;
  }
  theConfig->blendMode = 1;
}

void RetainConfigImages(pluginDataPtr theConfig) {
  CGImageRetain(theConfig->theOriginalImage);
  CGImageRetain(theConfig->theRendered);
}

void ReleaseConfigImages(pluginDataPtr theConfig) {
  CGImageRelease(theConfig->theOriginalImage);
  CGImageRelease(theConfig->theRendered);
  // Clearing the references keeps a second call from releasing the same pictures twice.
  theConfig->theOriginalImage = nullptr;
  theConfig->theRendered = nullptr;
}

// This and PutCurrentRel need gConfigWorkSpace.theConfig to be set.
relRect GetCurrentRel() { return gConfigWorkSpace.theConfig->startRel; }

void PutCurrentRel(const relRect& theRel) { gConfigWorkSpace.theConfig->startRel = theRel; }

}  // namespace tamrik
