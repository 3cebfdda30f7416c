// The JPEG cost kernels eight doubles at a time. The kernel header is read after the
// target is set, so that its functions are compiled for AVX-512 too.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "jpeg_forms.h"

#include "avx512_begin.h"

#include "jpeg_kernel.h"

namespace quill {
namespace {

struct Oct {
    static constexpr int WIDTH = 8;
    __m512d v;
    static Oct zero() { return Oct{_mm512_setzero_pd()}; }
    static Oct set(double x) { return Oct{_mm512_set1_pd(x)}; }
    static Oct load(const double *p) { return Oct{_mm512_loadu_pd(p)}; }
    static void store(double *p, Oct x) { _mm512_storeu_pd(p, x.v); }
    static Oct add(Oct x, Oct y) { return Oct{_mm512_add_pd(x.v, y.v)}; }
    static Oct sub(Oct x, Oct y) { return Oct{_mm512_sub_pd(x.v, y.v)}; }
    static Oct mul(Oct x, Oct y) { return Oct{_mm512_mul_pd(x.v, y.v)}; }
    static Oct div(Oct x, Oct y) { return Oct{_mm512_div_pd(x.v, y.v)}; }
    static Oct abs(Oct x) { return Oct{_mm512_abs_pd(x.v)}; }
};

} // namespace

const JpegKernels JPEG_KERNELS_AVX512 = {kernel_filter_lines<Oct>, kernel_relative<Oct>,
                                         kernel_pattern_rows<Oct>, kernel_pattern_cols<Oct>,
                                         kernel_side_block<Oct>};

} // namespace quill

#include "avx512_end.h"

#endif
