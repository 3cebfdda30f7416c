// Real-cost forward pass with 256-bit vectors: 8 states per vector. Two consecutive
// elements of a block touch only the states s, s^c1, s^c2 and s^c1^c2, so one sweep applies
// both to those four vectors while they sit in registers; every state sees the same
// additions and minima, in the same order, as in two separate sweeps.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "kernel_common.h"
#include "quill/matrix.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace quill {
namespace {

// One cover element: its costs, the lane permutation of c & 7, the partner distance c >> 3
// in vectors, and its path column (one byte per vector).
struct RealElement {
    __m256 cost0, cost1;
    __m256i lanes;
    int64_t partner;
    uint8_t *path;
};

inline RealElement real_element(const PassInput *in, int64_t k, uint32_t c, int64_t column_bytes) {
    const double *prices = static_cast<const double *>(in->prices);
    const float price = float(prices[k]);
    RealElement e;
    e.cost0 = _mm256_set1_ps(in->cover[k] ? price : 0.0f);
    e.cost1 = _mm256_set1_ps(in->cover[k] ? 0.0f : price);
    const int l = int(c & 7);
    e.lanes = _mm256_setr_epi32(0 ^ l, 1 ^ l, 2 ^ l, 3 ^ l, 4 ^ l, 5 ^ l, 6 ^ l, 7 ^ l);
    e.partner = c >> 3;
    e.path = in->path_store ? in->path_store + k * column_bytes : nullptr;
    return e;
}

// Butterfly of vectors a (index ia) and b (index ib) for element e. minps keeps its first
// operand only when it is smaller, so ties go to the 1-candidate, and cmpnlt is that same
// choice as a bit (also for NaN).
template <bool PATH>
inline void butterfly(__m256 &a, __m256 &b, const RealElement &e, int64_t ia, int64_t ib) {
    const __m256 a0 = _mm256_add_ps(a, e.cost0), b0 = _mm256_add_ps(b, e.cost0);
    const __m256 a1 = _mm256_add_ps(_mm256_permutevar8x32_ps(b, e.lanes), e.cost1);
    const __m256 b1 = _mm256_add_ps(_mm256_permutevar8x32_ps(a, e.lanes), e.cost1);
    a = _mm256_min_ps(a0, a1);
    b = _mm256_min_ps(b0, b1);
    if (PATH) {
        e.path[ia] = uint8_t(_mm256_movemask_ps(_mm256_cmp_ps(a0, a1, _CMP_NLT_UQ)));
        e.path[ib] = uint8_t(_mm256_movemask_ps(_mm256_cmp_ps(b0, b1, _CMP_NLT_UQ)));
    }
}

// A vector whose lanes pair among themselves (partner distance 0).
template <bool PATH> inline void butterfly_self(__m256 &a, const RealElement &e, int64_t ia) {
    const __m256 a0 = _mm256_add_ps(a, e.cost0);
    const __m256 a1 = _mm256_add_ps(_mm256_permutevar8x32_ps(a, e.lanes), e.cost1);
    a = _mm256_min_ps(a0, a1);
    if (PATH) e.path[ia] = uint8_t(_mm256_movemask_ps(_mm256_cmp_ps(a0, a1, _CMP_NLT_UQ)));
}

template <bool PATH> void sweep_one(float *costs, int64_t vectors, const RealElement &e) {
    if (e.partner == 0) {
        for (int64_t i = 0; i < vectors; i++) {
            __m256 a = _mm256_load_ps(costs + 8 * i);
            butterfly_self<PATH>(a, e, i);
            _mm256_store_ps(costs + 8 * i, a);
        }
        return;
    }
    const int64_t pivot = top_bit(e.partner);
    for (int64_t i = 0; i < vectors; i = next_free(i, pivot)) {
        const int64_t ib = i ^ e.partner;
        __m256 a = _mm256_load_ps(costs + 8 * i), b = _mm256_load_ps(costs + 8 * ib);
        butterfly<PATH>(a, b, e, i, ib);
        _mm256_store_ps(costs + 8 * i, a);
        _mm256_store_ps(costs + 8 * ib, b);
    }
}

// Elements e then f in one sweep over groups of four distinct vectors.
template <bool PATH>
void sweep_two(float *costs, int64_t vectors, const RealElement &e, const RealElement &f) {
    const int64_t pe = e.partner, pf = f.partner;
    if (pe == 0 || pf == 0 || pe == pf) {
        sweep_one<PATH>(costs, vectors, e);
        sweep_one<PATH>(costs, vectors, f);
        return;
    }
    const int64_t pivots = span_pivots(pe, pf);
    for (int64_t i = 0; i < vectors; i = next_free(i, pivots)) {
        const int64_t ib = i ^ pe, ic = i ^ pf, id = ib ^ pf;
        __m256 a = _mm256_load_ps(costs + 8 * i), b = _mm256_load_ps(costs + 8 * ib);
        __m256 c = _mm256_load_ps(costs + 8 * ic), d = _mm256_load_ps(costs + 8 * id);
        butterfly<PATH>(a, b, e, i, ib);
        butterfly<PATH>(c, d, e, ic, id);
        butterfly<PATH>(a, c, f, i, ic);
        butterfly<PATH>(b, d, f, ib, id);
        _mm256_store_ps(costs + 8 * i, a);
        _mm256_store_ps(costs + 8 * ib, b);
        _mm256_store_ps(costs + 8 * ic, c);
        _mm256_store_ps(costs + 8 * id, d);
    }
}

template <bool PATH> void run(const PassInput *in, float *costs) {
    const int64_t states = in->state_count, vectors = states / 8;
    const int64_t column_bytes = states / 8;
    const __m256 inf = _mm256_set1_ps(INFINITY);
    for (int64_t i = 0; i < vectors; i++) _mm256_store_ps(costs + 8 * i, inf);
    costs[0] = 0.0f;
    int64_t k = 0;
    for (int32_t j = 0; j < in->m; j++) {
        const uint32_t mask = block_row_mask(in->h, in->m, j);
        const uint32_t *columns = in->kinds[j] ? in->wide : in->narrow;
        const int32_t width = in->widths[j];
        int32_t t = 0;
        for (; t + 1 < width; t += 2, k += 2) {
            const RealElement e = real_element(in, k, columns[t] & mask, column_bytes);
            const RealElement f = real_element(in, k + 1, columns[t + 1] & mask, column_bytes);
            sweep_two<PATH>(costs, vectors, e, f);
        }
        if (t < width) {
            sweep_one<PATH>(costs, vectors, real_element(in, k, columns[t] & mask, column_bytes));
            k++;
        }
        // Keep the states whose bit 0 is the message bit: lanes b, 2 + b, 4 + b, 6 + b of
        // vectors 2q and 2q + 1 become vector q.
        const bool odd = in->message[j] != 0;
        for (int64_t q = 0; q < vectors / 2; q++) {
            const __m256 a = _mm256_load_ps(costs + 16 * q), b = _mm256_load_ps(costs + 16 * q + 8);
            const __m256 r = odd ? _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                                 : _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            _mm256_store_ps(costs + 8 * q, _mm256_castpd_ps(_mm256_permute4x64_pd(
                                               _mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))));
        }
        for (int64_t q = vectors / 2; q < vectors; q++) _mm256_store_ps(costs + 8 * q, inf);
    }
}

} // namespace

void forward_real_avx2(const PassInput *in, float *costs, uint8_t *pair_done) {
    (void)pair_done;
    if (in->path_store)
        run<true>(in, costs);
    else
        run<false>(in, costs);
}

} // namespace quill

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
