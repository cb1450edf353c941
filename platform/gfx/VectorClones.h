// Marks a function to be built for AVX2 as well as for the baseline, the one to run chosen at load
// time. Not under ThreadSanitizer: its instrumented load-time chooser would run before the
// sanitizer is set up, and the program would crash while it loads.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VORLENT_VECTOR_CLONES
#else
#define VORLENT_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
