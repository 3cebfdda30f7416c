// Opens a region of the file whose functions are compiled for AVX-512 F, BW, VL and VBMI
// (with GCC or clang; MSVC compiles every intrinsic anyway). Include after the file's own
// headers, close with avx512_end.h. No include guard: each use opens a region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))),      \
                             apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi")
// GCC's intrinsics give their unused pass-through operand an undefined value on purpose
// (`__m512 __Y = __Y;`), which -Wmaybe-uninitialized reports once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
