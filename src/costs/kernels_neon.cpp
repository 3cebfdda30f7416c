// The cost kernels with 128-bit NEON vectors (AArch64): two doubles at a time. Selections
// are bit selects on the ordered comparisons' masks, as in the other forms, so that NaN and
// ties go where the plain form sends them.
#include <cstdint>

#include "costs_internal.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

#include "cost_kernel.h"

namespace quill {
namespace {

struct Pair {
    static constexpr int LANES = 2;
    float64x2_t v;
    struct Mask {
        uint64x2_t v;
    };
    static Pair set(double x) { return Pair{vdupq_n_f64(x)}; }
    static Pair load(const double *p) { return Pair{vld1q_f64(p)}; }
    static void store(double *p, Pair x) { vst1q_f64(p, x.v); }
    static Pair add(Pair x, Pair y) { return Pair{vaddq_f64(x.v, y.v)}; }
    static Pair sub(Pair x, Pair y) { return Pair{vsubq_f64(x.v, y.v)}; }
    static Pair mul(Pair x, Pair y) { return Pair{vmulq_f64(x.v, y.v)}; }
    static Pair div(Pair x, Pair y) { return Pair{vdivq_f64(x.v, y.v)}; }
    static Pair abs(Pair x) { return Pair{vabsq_f64(x.v)}; }
    static Mask lt(Pair x, Pair y) { return Mask{vcltq_f64(x.v, y.v)}; }
    static Mask le(Pair x, Pair y) { return Mask{vcleq_f64(x.v, y.v)}; }
    static Mask ge(Pair x, Pair y) { return Mask{vcgeq_f64(x.v, y.v)}; }
    static Mask none() { return Mask{vdupq_n_u64(0)}; }
    static Mask either(Mask x, Mask y) { return Mask{vorrq_u64(x.v, y.v)}; }
    static bool all(Mask x) { return (vgetq_lane_u64(x.v, 0) & vgetq_lane_u64(x.v, 1)) == ~0ull; }
    static Pair select(Mask m, Pair x, Pair y) { return Pair{vbslq_f64(m.v, x.v, y.v)}; }
    static Pair exponent_field(Pair x) {
        // (2^52 + k) - 2^52 with k the field in the low bits.
        const uint64x2_t k = vshrq_n_u64(vreinterpretq_u64_f64(x.v), 52);
        const uint64x2_t m = vorrq_u64(k, vdupq_n_u64(0x4330000000000000ull));
        return Pair{vsubq_f64(vreinterpretq_f64_u64(m), vdupq_n_f64(0x1p52))};
    }
    static Pair mantissa(Pair x) {
        const uint64x2_t b =
            vandq_u64(vreinterpretq_u64_f64(x.v), vdupq_n_u64(0x000FFFFFFFFFFFFFull));
        return Pair{vreinterpretq_f64_u64(vorrq_u64(b, vdupq_n_u64(0x3FF0000000000000ull)))};
    }
    static Pair pow2_of_magic(Pair t) {
        const int64x2_t bits = vaddq_s64(vreinterpretq_s64_f64(t.v), vdupq_n_s64(1023));
        return Pair{vreinterpretq_f64_s64(vshlq_n_s64(bits, 52))};
    }
};

} // namespace

const CostKernels COST_KERNELS_NEON = make_kernels<Pair>();

} // namespace quill

#endif
