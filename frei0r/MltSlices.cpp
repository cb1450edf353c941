#include "frei0r/MltSlices.h"

#include <dlfcn.h>

#include <algorithm>

namespace vorlent_frei0r {

bool MltCutsIntoStrips(double threads, int32_t height, int poolSize) {
  if (!(threads >= 0) || poolSize < 2 || height < 1) return false;
  const int most = threads < 1 ? poolSize : std::clamp(int(threads), 1, poolSize);
  for (int n = 2; n <= most; ++n)
    if (height % n == 0) return true;
  return false;
}

int MltSlicePoolSize() {
  using Count = int (*)();
  static const Count count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "mlt_slices_count_normal"));
  return count ? count() : 0;
}

}  // namespace vorlent_frei0r
