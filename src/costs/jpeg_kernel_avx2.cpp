// The JPEG cost kernels four doubles at a time. The kernel header is read after the
// target is set, so that its functions are compiled for AVX2 too.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "jpeg_forms.h"

#include "avx2_begin.h"

#include "jpeg_kernel.h"

namespace quill {
namespace {

struct Quad {
    static constexpr int WIDTH = 4;
    __m256d v;
    static Quad zero() { return Quad{_mm256_setzero_pd()}; }
    static Quad set(double x) { return Quad{_mm256_set1_pd(x)}; }
    static Quad load(const double *p) { return Quad{_mm256_loadu_pd(p)}; }
    static void store(double *p, Quad x) { _mm256_storeu_pd(p, x.v); }
    static Quad add(Quad x, Quad y) { return Quad{_mm256_add_pd(x.v, y.v)}; }
    static Quad sub(Quad x, Quad y) { return Quad{_mm256_sub_pd(x.v, y.v)}; }
    static Quad mul(Quad x, Quad y) { return Quad{_mm256_mul_pd(x.v, y.v)}; }
    static Quad div(Quad x, Quad y) { return Quad{_mm256_div_pd(x.v, y.v)}; }
    static Quad abs(Quad x) { return Quad{_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v)}; }
};

} // namespace

const JpegKernels JPEG_KERNELS_AVX2 = {kernel_filter_lines<Quad>, kernel_relative<Quad>,
                                       kernel_pattern_rows<Quad>, kernel_pattern_cols<Quad>,
                                       kernel_side_block<Quad>};

} // namespace quill

#include "avx2_end.h"

#endif
