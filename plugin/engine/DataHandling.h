// Defaults of the configuration and access to the rectangle the dialog edits.
#pragma once

#include "plugin/engine/PluginDefines.h"

namespace tamrik {

// The configuration the dialog works on, and the dialog's workspace while it is open.
extern pluginDataPtr gTheConfig;
extern pluginWorkSpace gConfigWorkSpace;

// Sets every default; with fullInit also clears the picture references (without releasing them,
// so only on a fresh block). frameEndColor is left as it is.
void ResetConfig(pluginDataPtr theConfig, bool fullInit);

// The two picture references belong to the record that holds them. A record copied as bytes
// (a render run's copy, the dialog's backup for Cancel) takes references of its own with
// RetainConfigImages and gives them back with ReleaseConfigImages, which also clears them.
void RetainConfigImages(pluginDataPtr theConfig);
void ReleaseConfigImages(pluginDataPtr theConfig);

relRect GetCurrentRel();
void PutCurrentRel(const relRect& theRel);

}  // namespace tamrik
