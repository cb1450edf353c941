// The host's side of the callback table that every call of the effect carries.
#pragma once

#include "platform/abi/HostABI.h"

namespace vorlent {

// A table whose memory slots use the platform's blocks and whose other slots answer
// kPluginUnimplemented until a render session fills them.
plat::HYProcs MakeHostProcs();

}  // namespace vorlent
