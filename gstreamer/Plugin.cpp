// The plugin GStreamer loads from its plugin folder (or GST_PLUGIN_PATH): the one element.
#include <gst/gst.h>

#include "gstreamer/Element.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) { return vorlent_gst::RegisterElement(plugin); }

}  // namespace

#define PACKAGE "vorlent"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vorlent,
                  "Places a picture into video frames: bordered, rotated, partly transparent, blended", PluginInit,
                  VORLENT_VERSION, "MIT/X11", "vorlent", "https://localhost/vorlent")
