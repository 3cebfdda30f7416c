// The cost kernels with 256-bit vectors: four doubles at a time. The kernel header is read
// after the target is set, so that its templates are compiled for AVX2.
#include <cstdint>

#include "costs_internal.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "avx2_begin.h"

#include "cost_kernel.h"

namespace quill {
namespace {

// Gives the cost kernel templates a vector of four doubles and publishes their instantiations as
// one table. Comparisons yield a mask per lane, which either, all and select consume in place of
// branches. The last three helpers work on the bits of a double, taking it apart into exponent and
// mantissa or building a power of two.
struct Quad {
    static constexpr int LANES = 4;
    __m256d v;
    struct Mask {
        __m256d v;
    };
    static Quad set(double x) { return Quad{_mm256_set1_pd(x)}; }
    static Quad load(const double *p) { return Quad{_mm256_loadu_pd(p)}; }
    static void store(double *p, Quad x) { _mm256_storeu_pd(p, x.v); }
    static Quad add(Quad x, Quad y) { return Quad{_mm256_add_pd(x.v, y.v)}; }
    static Quad sub(Quad x, Quad y) { return Quad{_mm256_sub_pd(x.v, y.v)}; }
    static Quad mul(Quad x, Quad y) { return Quad{_mm256_mul_pd(x.v, y.v)}; }
    static Quad div(Quad x, Quad y) { return Quad{_mm256_div_pd(x.v, y.v)}; }
    static Quad abs(Quad x) { return Quad{_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v)}; }
    // Ordered comparisons: a lane holding a NaN gives false, here and in le and ge.
    static Mask lt(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_LT_OQ)}; }
    static Mask le(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_LE_OQ)}; }
    static Mask ge(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_GE_OQ)}; }
    static Mask none() { return Mask{_mm256_setzero_pd()}; }
    static Mask either(Mask x, Mask y) { return Mask{_mm256_or_pd(x.v, y.v)}; }
    static bool all(Mask x) { return _mm256_movemask_pd(x.v) == 15; }
    // x where the mask is set, else y; blendv takes its second operand on a set sign bit, hence
    // the swapped order.
    static Quad select(Mask m, Quad x, Quad y) { return Quad{_mm256_blendv_pd(y.v, x.v, m.v)}; }
    // The biased exponent as a double: 8.0 gives 1026. The sign bit is shifted down too, so x must
    // not be negative.
    static Quad exponent_field(Quad x) {
        // (2^52 + k) - 2^52 with k the field in the low bits.
        const __m256i k = _mm256_srli_epi64(_mm256_castpd_si256(x.v), 52);
        const __m256i m = _mm256_or_si256(k, _mm256_set1_epi64x(0x4330000000000000ll));
        return Quad{_mm256_sub_pd(_mm256_castsi256_pd(m), _mm256_set1_pd(0x1p52))};
    }
    // Keeps the fraction bits under the exponent of 1.0, giving a value in [1, 2): 12.0 = 1.5 *
    // 2^3 gives 1.5.
    static Quad mantissa(Quad x) {
        const __m256i b =
            _mm256_and_si256(_mm256_castpd_si256(x.v), _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll));
        return Quad{
            _mm256_castsi256_pd(_mm256_or_si256(b, _mm256_set1_epi64x(0x3FF0000000000000ll)))};
    }
    // 2^n for the integer n in the low bits of t: n = 3 gives the exponent field 1026, so 8.0. The
    // shift drops the higher bits of t; n must stay in -1022..1023 for a normal result.
    static Quad pow2_of_magic(Quad t) {
        __m256i bits = _mm256_castpd_si256(t.v);
        bits = _mm256_slli_epi64(_mm256_add_epi64(bits, _mm256_set1_epi64x(1023)), 52);
        return Quad{_mm256_castsi256_pd(bits)};
    }
};

} // namespace

const CostKernels COST_KERNELS_AVX2 = make_kernels<Quad>();

} // namespace quill

#include "avx2_end.h"

#endif
