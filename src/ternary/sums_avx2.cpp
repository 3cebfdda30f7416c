// The lambda search's pass with 256-bit vectors: four doubles at a time. The kernel's
// header is read after the target is set, so that its functions are compiled for AVX2 too
// and pass vectors in registers.
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "avx2_begin.h"

#include "sums_kernel.h"

#include "sums_quad.h"

namespace quill {

void kernel_sums_avx2(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    if (q) {
        kernel_run<Quad, true>(a, b, n, stride, lambda, q, out);
    } else {
        kernel_run<Quad, false>(a, b, n, stride, lambda, q, out);
    }
}

} // namespace quill

#include "avx2_end.h"

#else

#include "sums_kernel.h"

namespace quill {

// Never chosen off x86-64; the plain form stands in.
void kernel_sums_avx2(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    kernel_sums_scalar(a, b, n, stride, lambda, q, out);
}

} // namespace quill

#endif
