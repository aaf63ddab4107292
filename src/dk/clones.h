// DK_AVX2_CLONES: a function compiled twice, for AVX2 and for any x86-64,
// with the body chosen when the program or module is loaded. The loader runs
// that choice before ThreadSanitizer's runtime is ready (an instrumented
// chooser crashes the program at start), so ThreadSanitizer builds keep the
// portable body only; both bodies give the same results.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define DK_AVX2_CLONES
#else
#define DK_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
