#pragma once

// Marks a hot loop to be built twice, for AVX2 and the baseline, the one to run picked at load
// time: [[gnu::noinline, KV_AVX2_CLONES]]. GCC only: clang cannot clone function templates this
// way, and its builds (fuzzing, sanitizers) are for checking, not speed. Not under the thread
// sanitizer either: the load-time resolvers run before it is ready.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
#define KV_AVX2_CLONES
#else
#define KV_AVX2_CLONES gnu::target_clones("avx2", "default")
#endif
