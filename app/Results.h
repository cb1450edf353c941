// Names of the effect's result codes, for messages.
#pragma once

#include <string>

#include "platform/abi/HostABI.h"

namespace vorlent {

// "kPluginFailed (6)" and the like.
std::string ResultText(plat::HYPluginResult result);

}  // namespace vorlent
