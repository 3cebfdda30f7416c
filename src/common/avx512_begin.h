// Opens a region of the file whose functions are compiled for AVX-512F (GCC or clang only;
// the AVX-512 forms are left out with other compilers). Include after the file's own
// headers, close with avx512_end.h. No include guard: each use opens a region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
