// The feature kernels with 512-bit vectors: eight doubles at a time (GCC and clang on
// x86-64). The kernel header is read after the target is set, so that its templates are
// compiled for AVX-512.
#include <cstdint>

#include "features_internal.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "../common/avx512_begin.h"

#include "dctr_kernel.h"

namespace quill {
namespace {

struct Oct {
    static constexpr int LANES = 8;
    __m512d v;
    using Count = __m512i;
    static Oct set(double x) { return Oct{_mm512_set1_pd(x)}; }
    static Oct load(const double *p) { return Oct{_mm512_loadu_pd(p)}; }
    static void store(double *p, Oct x) { _mm512_storeu_pd(p, x.v); }
    static Oct add(Oct x, Oct y) { return Oct{_mm512_add_pd(x.v, y.v)}; }
    static Oct sub(Oct x, Oct y) { return Oct{_mm512_sub_pd(x.v, y.v)}; }
    static Oct mul(Oct x, Oct y) { return Oct{_mm512_mul_pd(x.v, y.v)}; }
    static Oct abs(Oct x) { return Oct{_mm512_abs_pd(x.v)}; }
    static Count no_count() { return _mm512_setzero_si512(); }
    static Count tally(Count c, Oct x, Oct y) {
        const __mmask8 above = _mm512_cmp_pd_mask(x.v, y.v, _CMP_GT_OQ);
        return _mm512_mask_add_epi64(c, above, c, _mm512_set1_epi64(1));
    }
    static void store_count(int64_t *p, Count c) { _mm512_storeu_si512(p, c); }
};

} // namespace

const FeatureKernels FEATURE_KERNELS_AVX512 = make_feature_kernels<Oct>();

} // namespace quill

#include "../common/avx512_end.h"

#endif
