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

relRect GetCurrentRel();
void PutCurrentRel(const relRect& theRel);

}  // namespace tamrik
