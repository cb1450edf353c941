// Compiled for 32-bit and 64-bit targets: the header's static assertions check every offset.
#include "platform/abi/HostABI.h"

static_assert(sizeof(void*) == 4 ? sizeof(plat::HYPluginParams) == 1940 : sizeof(plat::HYPluginParams) == 1976);
