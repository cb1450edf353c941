// MLT's own filter service "vorlent", the effect for melt and the editors on MLT.
#pragma once

#include <framework/mlt.h>

namespace vorlent_mlt {

// A new filter; `argument` (melt's -filter vorlent:FILE) names the picture.
mlt_filter NewFilter(const char* argument);

}  // namespace vorlent_mlt
