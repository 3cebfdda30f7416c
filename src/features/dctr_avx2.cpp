// The feature kernels with 256-bit vectors: four doubles at a time. The kernel header is
// read after the target is set, so that its templates are compiled for AVX2.
#include <cstdint>

#include "features_internal.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "../common/avx2_begin.h"

#include "dctr_kernel.h"

namespace quill {
namespace {

struct Quad {
    static constexpr int LANES = 4;
    __m256d v;
    using Count = __m256i;
    static Quad set(double x) { return Quad{_mm256_set1_pd(x)}; }
    static Quad load(const double *p) { return Quad{_mm256_loadu_pd(p)}; }
    static void store(double *p, Quad x) { _mm256_storeu_pd(p, x.v); }
    static Quad add(Quad x, Quad y) { return Quad{_mm256_add_pd(x.v, y.v)}; }
    static Quad sub(Quad x, Quad y) { return Quad{_mm256_sub_pd(x.v, y.v)}; }
    static Quad mul(Quad x, Quad y) { return Quad{_mm256_mul_pd(x.v, y.v)}; }
    static Quad abs(Quad x) { return Quad{_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v)}; }
    static Count no_count() { return _mm256_setzero_si256(); }
    // The comparison's mask is -1 in the lanes where x > y.
    static Count tally(Count c, Quad x, Quad y) {
        return _mm256_sub_epi64(c, _mm256_castpd_si256(_mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ)));
    }
    static void store_count(int64_t *p, Count c) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), c);
    }
};

} // namespace

const FeatureKernels FEATURE_KERNELS_AVX2 = make_feature_kernels<Quad>();

} // namespace quill

#include "../common/avx2_end.h"

#endif
