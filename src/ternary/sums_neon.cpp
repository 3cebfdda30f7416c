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

struct Halves {
    float64x2_t lo, hi;
    struct Mask {
        uint64x2_t lo, hi;
    };
    static Halves set(double x) { return Halves{vdupq_n_f64(x), vdupq_n_f64(x)}; }
    static Halves load(const double *p) { return Halves{vld1q_f64(p), vld1q_f64(p + 2)}; }
    static Halves load_strided(const double *p, int64_t s) {
        const double lo[2] = {p[0], p[s]}, hi[2] = {p[2 * s], p[3 * s]};
        return Halves{vld1q_f64(lo), vld1q_f64(hi)};
    }
    static void store(double *p, Halves x) {
        vst1q_f64(p, x.lo);
        vst1q_f64(p + 2, x.hi);
    }
    static Halves add(Halves x, Halves y) {
        return Halves{vaddq_f64(x.lo, y.lo), vaddq_f64(x.hi, y.hi)};
    }
    static Halves sub(Halves x, Halves y) {
        return Halves{vsubq_f64(x.lo, y.lo), vsubq_f64(x.hi, y.hi)};
    }
    static Halves mul(Halves x, Halves y) {
        return Halves{vmulq_f64(x.lo, y.lo), vmulq_f64(x.hi, y.hi)};
    }
    static Halves div(Halves x, Halves y) {
        return Halves{vdivq_f64(x.lo, y.lo), vdivq_f64(x.hi, y.hi)};
    }
    // Ordered comparisons (false for NaN), and != unordered (true for NaN), as in C++.
    static Mask eq(Halves x, Halves y) {
        return Mask{vceqq_f64(x.lo, y.lo), vceqq_f64(x.hi, y.hi)};
    }
    static Mask ne(Halves x, Halves y) {
        const Mask e = eq(x, y);
        return Mask{veorq_u64(e.lo, vdupq_n_u64(~0ull)), veorq_u64(e.hi, vdupq_n_u64(~0ull))};
    }
    static Mask gt(Halves x, Halves y) {
        return Mask{vcgtq_f64(x.lo, y.lo), vcgtq_f64(x.hi, y.hi)};
    }
    static Mask ge(Halves x, Halves y) {
        return Mask{vcgeq_f64(x.lo, y.lo), vcgeq_f64(x.hi, y.hi)};
    }
    static Mask both(Mask x, Mask y) { return Mask{vandq_u64(x.lo, y.lo), vandq_u64(x.hi, y.hi)}; }
    static bool all(Mask x) {
        const uint64x2_t a = vandq_u64(x.lo, x.hi);
        return (vgetq_lane_u64(a, 0) & vgetq_lane_u64(a, 1)) == ~0ull;
    }
    static Halves select(Mask m, Halves x, Halves y) {
        return Halves{vbslq_f64(m.lo, x.lo, y.lo), vbslq_f64(m.hi, x.hi, y.hi)};
    }
    static float64x2_t pow2_half(float64x2_t t) {
        const int64x2_t bits = vaddq_s64(vreinterpretq_s64_f64(t), vdupq_n_s64(1023));
        return vreinterpretq_f64_s64(vshlq_n_s64(bits, 52));
    }
    static Halves pow2_of_magic(Halves t) { return Halves{pow2_half(t.lo), pow2_half(t.hi)}; }
};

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
