/*
 * Turns an effect's result code into its name and number for messages.
 */
#include "app/Results.h"

namespace vorlent {

std::string ResultText(plat::HYPluginResult result) {
  static const char* const kNames[] = {
      "kPluginOK",          "kPluginCancel",           "kPluginFinished",      "kPluginBadParams",
      "kPluginOutOfMemory", "kPluginOutOfDiskSpace",   "kPluginFailed",        "kPluginCantGetNeededFrame",
      "kPluginUnimplemented", "kPluginTryAgainLater",  "kPluginAppIsTooOld",   "kPluginAppIsTooNew",
  };
  // The code is the index, so the table must stay in the order of the codes' values; 12 and up
  // read "unknown result".
  const std::string name = result < std::size(kNames) ? kNames[result] : "unknown result";
  return name + " (" + std::to_string(int(result)) + ")";
}

}  // namespace vorlent
