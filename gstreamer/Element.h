// The effect as a GStreamer element, `vorlent`: a video filter that draws the picture into the
// pipeline's frames in place, with the filter's parameters as its (controllable) properties.
#pragma once

#include <gst/gst.h>

namespace vorlent_gst {

// Registers the element with the plugin that is being loaded.
gboolean RegisterElement(GstPlugin* plugin);

}  // namespace vorlent_gst
