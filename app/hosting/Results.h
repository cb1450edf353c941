// The effect's result codes in words, for messages.
#pragma once

#include <string>

#include "platform/abi/HostABI.h"

namespace vorlent {

// "kPluginFailed (6)" and the like.
std::string ResultText(plat::HYPluginResult result);

// "the effect could not get a clip frame it needed on frame 12 (kPluginCantGetNeededFrame, 7)":
// what a user reads first, the code as a detail for a report.
std::string EffectFailure(plat::HYPluginResult result, const std::string& step);

}  // namespace vorlent
