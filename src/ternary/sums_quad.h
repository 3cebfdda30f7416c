// The 4-lane vector type of the lambda search's kernel on 256-bit registers, for the AVX2
// form and the 4-lane part of the AVX-512 form. Include inside the file's instruction-set
// region, after <immintrin.h> and sums_kernel.h; everything here is local to that file.
#ifndef QUILL_SUMS_QUAD_H
#define QUILL_SUMS_QUAD_H

namespace quill {
namespace {

struct Quad {
    static constexpr int LANES = 4;
    __m256d v;
    struct Mask {
        __m256d v;
    };
    static Quad set(double x) { return Quad{_mm256_set1_pd(x)}; }
    static Quad load(const double *p) { return Quad{_mm256_loadu_pd(p)}; }
    static Quad load_strided(const double *p, int64_t s) {
        return Quad{_mm256_set_pd(p[3 * s], p[2 * s], p[s], p[0])};
    }
    static void store(double *p, Quad x) { _mm256_storeu_pd(p, x.v); }
    static Quad add(Quad x, Quad y) { return Quad{_mm256_add_pd(x.v, y.v)}; }
    static Quad sub(Quad x, Quad y) { return Quad{_mm256_sub_pd(x.v, y.v)}; }
    static Quad mul(Quad x, Quad y) { return Quad{_mm256_mul_pd(x.v, y.v)}; }
    static Quad div(Quad x, Quad y) { return Quad{_mm256_div_pd(x.v, y.v)}; }
    // Ordered comparisons (false for NaN), and != unordered (true for NaN), as in C++.
    static Mask eq(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_EQ_OQ)}; }
    static Mask ne(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_NEQ_UQ)}; }
    static Mask gt(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ)}; }
    static Mask ge(Quad x, Quad y) { return Mask{_mm256_cmp_pd(x.v, y.v, _CMP_GE_OQ)}; }
    static Mask both(Mask x, Mask y) { return Mask{_mm256_and_pd(x.v, y.v)}; }
    static bool all(Mask x) { return _mm256_movemask_pd(x.v) == 15; }
    static Quad select(Mask m, Quad x, Quad y) { return Quad{_mm256_blendv_pd(y.v, x.v, m.v)}; }
    static Quad pow2_of_magic(Quad t) {
        __m256i bits = _mm256_castpd_si256(t.v);
        bits = _mm256_slli_epi64(_mm256_add_epi64(bits, _mm256_set1_epi64x(1023)), 52);
        return Quad{_mm256_castsi256_pd(bits)};
    }
};

} // namespace
} // namespace quill

#endif
