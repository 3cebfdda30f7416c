// The lambda search's pass with 256-bit vectors: two groups of four doubles at a time, their
// operations alternating, added to the sums one group after the other (the sums and layer
// prices of the plain form, bit for bit). The kernel's header is read after the target is
// set, so that its functions are compiled for AVX2 too and pass vectors in registers.
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "avx2_begin.h"

#include "sums_kernel.h"

#include "sums_quad.h"

namespace quill {

namespace {

// Two groups at a time, added to the sums one after the other; the rest as kernel_run.
template <bool LAYER>
void run(const double *a, const double *b, int64_t n, int64_t stride, double lambda, double *q,
         KernelSums *out) {
    const int64_t count = kernel_count(n, stride), pairs = count / 8;
    KernelLanes<Quad> acc = kernel_zero<Quad>();
    for (int64_t g = 0; g < pairs; g++)
        kernel_pair<Twice<Quad>, LAYER>(a, b, g, stride, lambda, q, &acc);
    kernel_finish<Quad, LAYER>(a, b, count, stride, lambda, 2 * pairs, q, acc, out);
}

} // namespace

void kernel_sums_avx2(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    if (q) {
        run<true>(a, b, n, stride, lambda, q, out);
    } else {
        run<false>(a, b, n, stride, lambda, q, out);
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
