// The lambda search's pass with 512-bit vectors (GCC and clang on x86-64): the terms of four
// groups of four elements at a time, in two 512-bit vectors whose operations alternate, so
// that the long chains of the exp and log polynomials of one overlap those of the other;
// they are added to the 4-lane sums one group after the other, so that the sums and layer
// prices are those of the other forms, bit for bit. A last pair of groups runs on one
// 512-bit vector, a last odd group and the padded tail on 256-bit vectors.
#include <cmath>
#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "avx512_begin.h"

#include "sums_kernel.h"

#include "sums_quad.h"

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
    static Oct load_strided(const double *p, int64_t s) {
        return Oct{
            _mm512_setr_pd(p[0], p[s], p[2 * s], p[3 * s], p[4 * s], p[5 * s], p[6 * s], p[7 * s])};
    }
    static void store(double *p, Oct x) { _mm512_storeu_pd(p, x.v); }
    static Oct add(Oct x, Oct y) { return Oct{_mm512_add_pd(x.v, y.v)}; }
    static Oct sub(Oct x, Oct y) { return Oct{_mm512_sub_pd(x.v, y.v)}; }
    static Oct mul(Oct x, Oct y) { return Oct{_mm512_mul_pd(x.v, y.v)}; }
    static Oct div(Oct x, Oct y) { return Oct{_mm512_div_pd(x.v, y.v)}; }
    // Ordered comparisons (false for NaN), and != unordered (true for NaN), as in C++.
    static Mask eq(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_EQ_OQ)}; }
    static Mask ne(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_NEQ_UQ)}; }
    static Mask gt(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_GT_OQ)}; }
    static Mask ge(Oct x, Oct y) { return Mask{_mm512_cmp_pd_mask(x.v, y.v, _CMP_GE_OQ)}; }
    static Mask both(Mask x, Mask y) { return Mask{__mmask8(x.v & y.v)}; }
    static bool all(Mask x) { return x.v == 0xFF; }
    static Oct select(Mask m, Oct x, Oct y) { return Oct{_mm512_mask_blend_pd(m.v, y.v, x.v)}; }
    static Oct pow2_of_magic(Oct t) {
        __m512i bits = _mm512_castpd_si512(t.v);
        bits = _mm512_slli_epi64(_mm512_add_epi64(bits, _mm512_set1_epi64(1023)), 52);
        return Oct{_mm512_castsi512_pd(bits)};
    }
    // The halves through memory: GCC's extract intrinsics (the cast too) have an undefined
    // pass-through operand that -Wuninitialized reports.
    static Quad half(Oct x, int high) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, x.v);
        return Quad{_mm256_load_pd(lanes + 4 * high)};
    }
};

using Hex = Twice<Oct>;

template <bool LAYER>
void run(const double *a, const double *b, int64_t n, int64_t stride, double lambda, double *q,
         KernelSums *out) {
    const int64_t count = kernel_count(n, stride), pairs = count / 8;
    KernelLanes<Quad> acc = kernel_zero<Quad>();
    const Hex lam = Hex::set(lambda);
    Hex qv = Hex::set(0.0);
    int64_t g = 0;
    for (; g + 1 < pairs; g += 2) {
        const int64_t i = 8 * g * stride;
        const Hex ra = stride == 1 ? Hex::load(a + i) : Hex::load_strided(a + i, stride);
        const Hex rb = stride == 1 ? Hex::load(b + i) : Hex::load_strided(b + i, stride);
        KernelLanes<Hex> t;
        kernel_terms<Hex, LAYER>(ra, rb, lam, &t, &qv);
        for (int high = 0; high <= 1; high++) {
            const KernelLanes<Oct> part = half_of<LAYER>(t, high);
            kernel_add<Quad, LAYER>(&acc, half_of<LAYER>(part, 0));
            kernel_add<Quad, LAYER>(&acc, half_of<LAYER>(part, 1));
        }
        if (LAYER) Hex::store(q + i, qv);
    }
    for (; g < pairs; g++) kernel_pair<Oct, LAYER>(a, b, g, stride, lambda, q, &acc);
    kernel_finish<Quad, LAYER>(a, b, count, stride, lambda, 2 * pairs, q, acc, out);
}

} // namespace

void kernel_sums_avx512(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                        double *q, KernelSums *out) {
    if (q) {
        run<true>(a, b, n, stride, lambda, q, out);
    } else {
        run<false>(a, b, n, stride, lambda, q, out);
    }
}

} // namespace quill

#include "avx512_end.h"

#else

#include "sums_kernel.h"

namespace quill {

// Never chosen without the 512-bit form; the AVX2 form stands in.
void kernel_sums_avx512(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                        double *q, KernelSums *out) {
    kernel_sums_avx2(a, b, n, stride, lambda, q, out);
}

} // namespace quill

#endif
