// Opens a region of the file whose functions are compiled for AVX2 (with GCC or clang; MSVC
// compiles every intrinsic anyway). Include after the file's own headers, close with
// avx2_end.h. No include guard: each use opens a region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
