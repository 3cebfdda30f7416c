// The cost kernels with 512-bit vectors: eight doubles at a time (GCC and clang on x86-64).
// The kernel header is read after the target is set, so that its templates are compiled
// for AVX-512 (the set that the embedder's 512-bit form needs, and checks for).
#include <cstdint>

#include "costs_internal.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "avx512_begin.h"

#include "cost_kernel.h"

namespace quill {
namespace {

struct Oct {
    static constexpr int LANES = 8;
    __m512d v;
    struct Mask {
        __mmask8 v;
    };
    static Oct set(double x) { return Oct{_mm512_set1_pd(x)}; }
    static Oct load(const double *p) { return Oct{_mm512_loadu_pd(p)}; }
    static void store(double *p, Oct x) { _mm512_storeu_pd(p, x.v); }
    static Oct add(Oct x, Oct y) { return Oct{_mm512_add_pd(x.v, y.v)}; }
    static Oct sub(Oct x, Oct y) { return Oct{_mm512_sub_pd(x.v, y.v)}; }
    static Oct mul(Oct x, Oct y) { return Oct{_mm512_mul_pd(x.v, y.v)}; }
    static Oct div(Oct x, Oct y) { return Oct{_mm512_div_pd(x.v, y.v)}; }
    static Oct abs(Oct x) { return Oct{_mm512_abs_pd(x.v)}; }
    static Mask lt(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_LT_OQ)}; }
    static Mask le(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_LE_OQ)}; }
    static Mask ge(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_GE_OQ)}; }
    static Mask none() { return Mask{0}; }
    static Mask either(Mask x, Mask y) { return Mask{__mmask8(x.v | y.v)}; }
    static bool all(Mask x) { return x.v == 0xFF; }
    static Oct select(Mask m, Oct x, Oct y) { return Oct{_mm512_mask_blend_pd(m.v, y.v, x.v)}; }
    static Oct exponent_field(Oct x) {
        // (2^52 + k) - 2^52 with k the field in the low bits.
        const __m512i k = _mm512_srli_epi64(_mm512_castpd_si512(x.v), 52);
        const __m512i m = _mm512_or_si512(k, _mm512_set1_epi64(0x4330000000000000ll));
        return Oct{_mm512_sub_pd(_mm512_castsi512_pd(m), _mm512_set1_pd(0x1p52))};
    }
    static Oct mantissa(Oct x) {
        const __m512i b =
            _mm512_and_si512(_mm512_castpd_si512(x.v), _mm512_set1_epi64(0x000FFFFFFFFFFFFFll));
        return Oct{
            _mm512_castsi512_pd(_mm512_or_si512(b, _mm512_set1_epi64(0x3FF0000000000000ll)))};
    }
    static Oct pow2_of_magic(Oct t) {
        __m512i bits = _mm512_castpd_si512(t.v);
        bits = _mm512_slli_epi64(_mm512_add_epi64(bits, _mm512_set1_epi64(1023)), 52);
        return Oct{_mm512_castsi512_pd(bits)};
    }
};

} // namespace

const CostKernels COST_KERNELS_AVX512 = make_kernels<Oct>();

} // namespace quill

#include "avx512_end.h"

#endif
