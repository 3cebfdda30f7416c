// The lambda search's pass with 128-bit NEON vectors (AArch64): the 4-lane vector of the
// kernel as two vectors of two doubles, lanes 0-1 and 2-3, so that each lane sums the same
// elements in the same order as in the other forms.
#include <cmath>
#include <cstdint>

#include "sums_kernel.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

namespace quill {
namespace {

// Two lanes of the kernel's vector; the 4-lane vector is Twice<Duo>.
struct Duo {
    static constexpr int LANES = 2;
    float64x2_t v;
    struct Mask {
        uint64x2_t v;
    };
    static Duo set(double x) { return Duo{vdupq_n_f64(x)}; }
    static Duo load(const double *p) { return Duo{vld1q_f64(p)}; }
    static Duo load_strided(const double *p, int64_t s) {
        const double two[2] = {p[0], p[s]};
        return Duo{vld1q_f64(two)};
    }
    static void store(double *p, Duo x) { vst1q_f64(p, x.v); }
    static Duo add(Duo x, Duo y) { return Duo{vaddq_f64(x.v, y.v)}; }
    static Duo sub(Duo x, Duo y) { return Duo{vsubq_f64(x.v, y.v)}; }
    static Duo mul(Duo x, Duo y) { return Duo{vmulq_f64(x.v, y.v)}; }
    static Duo div(Duo x, Duo y) { return Duo{vdivq_f64(x.v, y.v)}; }
    // Ordered comparisons (false for NaN), and != unordered (true for NaN), as in C++.
    static Mask eq(Duo x, Duo y) { return Mask{vceqq_f64(x.v, y.v)}; }
    static Mask ne(Duo x, Duo y) { return Mask{veorq_u64(eq(x, y).v, vdupq_n_u64(~0ull))}; }
    static Mask gt(Duo x, Duo y) { return Mask{vcgtq_f64(x.v, y.v)}; }
    static Mask ge(Duo x, Duo y) { return Mask{vcgeq_f64(x.v, y.v)}; }
    static Mask both(Mask x, Mask y) { return Mask{vandq_u64(x.v, y.v)}; }
    static bool all(Mask x) { return (vgetq_lane_u64(x.v, 0) & vgetq_lane_u64(x.v, 1)) == ~0ull; }
    static Duo select(Mask m, Duo x, Duo y) { return Duo{vbslq_f64(m.v, x.v, y.v)}; }
    static Duo pow2_of_magic(Duo t) {
        const int64x2_t bits = vaddq_s64(vreinterpretq_s64_f64(t.v), vdupq_n_s64(1023));
        return Duo{vreinterpretq_f64_s64(vshlq_n_s64(bits, 52))};
    }
};

using Halves = Twice<Duo>;

} // namespace

void kernel_sums_neon(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    if (q) {
        kernel_run<Halves, true>(a, b, n, stride, lambda, q, out);
    } else {
        kernel_run<Halves, false>(a, b, n, stride, lambda, q, out);
    }
}

} // namespace quill

#else

namespace quill {

// Never chosen off AArch64; the plain form stands in.
void kernel_sums_neon(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    kernel_sums_scalar(a, b, n, stride, lambda, q, out);
}

} // namespace quill

#endif
