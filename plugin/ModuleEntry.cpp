// The module's one export, `main`, as hosts look it up. Kept out of the effect's object
// library so that test programs linking that library keep their own main.
#include <cstdint>

#include "plugin/host/iMovieGlue.h"

extern "C" __attribute__((visibility("default"))) uint32_t TamrikMain(int32_t which,
                                                                      plat::HYPluginParams* params) __asm__("main");

uint32_t TamrikMain(int32_t which, plat::HYPluginParams* params) { return tamrik::PluginMain(which, params); }
