// Spreads work on the rows of a frame over the machine's cores: the rows are cut into bands
// that worker threads and the caller take in turn. Callers on several threads may share it.
#pragma once

#include <functional>

namespace vorlent {

// Calls work(first, end) for bands covering rows [0, rows), each starting at a multiple of
// `align`, and returns when all are done. The first exception thrown by a band is passed on.
void ForBands(int rows, int align, const std::function<void(int first, int end)>& work);

// The CPUs this process may run on (a cluster's job, taskset), not all the machine has.
unsigned UsableCpus();

}  // namespace vorlent
