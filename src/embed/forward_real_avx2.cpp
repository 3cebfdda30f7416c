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
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace quill {
namespace {

// One cover element: its price, its lane permutation c & 7, the partner distance c >> 3 in
// vectors, and its path column (one byte per vector). Its shape (a template argument below)
// says whether the price goes to the 1-candidate (cover bit 0) or to the 0-candidate,
// which in-half permutation it needs (lane ^ 1 or lane ^ 3), and whether the permutation
// crosses the 128-bit halves (bit 2 of c).
//
// The other candidate gets cost 0, and its addition is left out: a state cost is never
// -0.0 (costs start at +0 and +Inf, and a sum is -0 only when both terms are), so adding
// +0 changes no cost, NaN included.
//
// Shuffles across the 128-bit halves are slow on some cores, so none is used: a vector may
// be held in registers with its halves swapped (loaded and stored as two halves), chosen so
// that the two vectors of every butterfly face each other within halves.
struct RealElement {
    __m256 price;
    __m256i lanes;
    int64_t partner;
    int shape;
    bool even; // c even: no fixed in-half permutation, see sweep_generic
    uint8_t *path;
};

enum { PRICE_ON_1 = 1, LANE_XOR_3 = 2, CROSS_HALVES = 4 };

inline RealElement real_element(const PassInput *in, int64_t k, uint32_t c, int64_t column_bytes) {
    const double *prices = static_cast<const double *>(in->prices);
    RealElement e;
    e.price = _mm256_set1_ps(float(prices[k]));
    const int l = int(c & 7);
    e.lanes = _mm256_setr_epi32(0 ^ l, 1 ^ l, 2 ^ l, 3 ^ l, 4 ^ l, 5 ^ l, 6 ^ l, 7 ^ l);
    e.partner = c >> 3;
    e.shape = (in->cover[k] ? 0 : PRICE_ON_1) | ((l & 3) == 3 ? LANE_XOR_3 : 0) |
              (l & 4 ? CROSS_HALVES : 0);
    e.even = (c & 1) == 0;
    e.path = in->path_store ? in->path_store + (k - in->first) * column_bytes : nullptr;
    return e;
}

// Vector i, halves swapped when SWAP.
template <bool SWAP> inline __m256 load(const float *costs, int64_t i) {
    const float *p = costs + 8 * i;
    if (!SWAP) return _mm256_load_ps(p);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(p + 4)), _mm_load_ps(p), 1);
}

template <bool SWAP> inline void store(float *costs, int64_t i, __m256 v) {
    float *p = costs + 8 * i;
    if (!SWAP) {
        _mm256_store_ps(p, v);
        return;
    }
    _mm_store_ps(p, _mm256_extractf128_ps(v, 1));
    _mm_store_ps(p + 4, _mm256_castps256_ps128(v));
}

// Path bits of a vector as stored: a vector held swapped has its nibbles swapped.
template <bool SWAP> inline uint8_t path_byte(__m256 cand0, __m256 cand1) {
    const uint8_t m = uint8_t(_mm256_movemask_ps(_mm256_cmp_ps(cand0, cand1, _CMP_NLT_UQ)));
    return SWAP ? uint8_t(m >> 4 | m << 4) : m;
}

// What a sweep reads of an element, copied into locals so that the compiler keeps them in
// registers across the path stores.
struct Step {
    __m256 price;
    uint8_t *path;
};

template <int SHAPE> inline __m256 permute_in_halves(__m256 v) {
    if (SHAPE & LANE_XOR_3) return _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// Butterfly of vectors a (index ia, held swapped when SA) and b (ib, SB). minps keeps its
// first operand only when it is smaller, so ties go to the 1-candidate, and cmpnlt is that
// same choice as a bit (also for NaN).
template <int SHAPE, bool SA, bool SB, bool PATH>
inline void butterfly(__m256 &a, __m256 &b, const Step e, int64_t ia, int64_t ib) {
    static_assert(SA != SB ? (SHAPE & CROSS_HALVES) != 0 : (SHAPE & CROSS_HALVES) == 0, "");
    __m256 a0 = a, b0 = b;
    __m256 a1 = permute_in_halves<SHAPE>(b), b1 = permute_in_halves<SHAPE>(a);
    if (SHAPE & PRICE_ON_1) {
        a1 = _mm256_add_ps(a1, e.price);
        b1 = _mm256_add_ps(b1, e.price);
    } else {
        a0 = _mm256_add_ps(a0, e.price);
        b0 = _mm256_add_ps(b0, e.price);
    }
    a = _mm256_min_ps(a0, a1);
    b = _mm256_min_ps(b0, b1);
    if (PATH) {
        e.path[ia] = path_byte<SA>(a0, a1);
        e.path[ib] = path_byte<SB>(b0, b1);
    }
}

// FIRST: the upper half of the states is +Inf and not stored (see run), and the partner
// distance has the top vector bit, so every b below is an upper-half vector.
template <int SHAPE, bool PATH, bool FIRST>
void sweep_one(float *costs, int64_t vectors, const RealElement &element) {
    constexpr bool CROSS = (SHAPE & CROSS_HALVES) != 0;
    const __m256 inf = _mm256_set1_ps(INFINITY);
    const Step e = {element.price, element.path};
    const int64_t partner = element.partner;
    if (partner == 0) {
        // Lanes pair within the vector: the partner is the vector itself, reloaded.
        for (int64_t i = 0; i < vectors; i++) {
            __m256 a = load<false>(costs, i), b = load<CROSS>(costs, i);
            butterfly<SHAPE, false, CROSS, PATH>(a, b, e, i, i);
            store<false>(costs, i, a);
        }
        return;
    }
    const int64_t pivot = top_bit(partner);
    for (int64_t i = 0; i < vectors; i = next_free(i, pivot)) {
        const int64_t ib = i ^ partner;
        __m256 a = load<false>(costs, i), b = FIRST ? inf : load<CROSS>(costs, ib);
        butterfly<SHAPE, false, CROSS, PATH>(a, b, e, i, ib);
        store<false>(costs, i, a);
        store<CROSS>(costs, ib, b);
    }
}

// Any column, even ones included, with full-width permutations.
template <bool PATH> void sweep_generic(float *costs, int64_t vectors, const RealElement &e) {
    const __m256 zero = _mm256_setzero_ps();
    const bool on_1 = (e.shape & PRICE_ON_1) != 0;
    const __m256 cost0 = on_1 ? zero : e.price, cost1 = on_1 ? e.price : zero;
    for (int64_t i = 0; i < vectors; i++) {
        const int64_t ib = i ^ e.partner;
        if (ib < i) continue;
        const __m256 a = load<false>(costs, i), b = load<false>(costs, ib);
        const __m256 a0 = _mm256_add_ps(a, cost0), b0 = _mm256_add_ps(b, cost0);
        const __m256 a1 = _mm256_add_ps(_mm256_permutevar8x32_ps(b, e.lanes), cost1);
        const __m256 b1 = _mm256_add_ps(_mm256_permutevar8x32_ps(a, e.lanes), cost1);
        store<false>(costs, i, _mm256_min_ps(a0, a1));
        if (ib != i) store<false>(costs, ib, _mm256_min_ps(b0, b1));
        if (PATH) {
            e.path[i] = path_byte<false>(a0, a1);
            e.path[ib] = path_byte<false>(b0, b1);
        }
    }
}

// The upper half of the states is +Inf after every pruning and is not stored then: the
// first sweep of a block either takes it as +Inf without loading it (its partner distances
// have the top vector bit, as for every full block) or stores it first.
inline void fill_upper(float *costs, int64_t vectors, bool *upper_unstored) {
    if (!*upper_unstored) return;
    const __m256 inf = _mm256_set1_ps(INFINITY);
    for (int64_t q = vectors / 2; q < vectors; q++) _mm256_store_ps(costs + 8 * q, inf);
    *upper_unstored = false;
}

template <bool PATH, bool FIRST>
void sweep_one_shape(float *costs, int64_t vectors, const RealElement &e) {
    switch (e.shape) {
#define QUILL_CASE(S)                                                                              \
    case S:                                                                                        \
        sweep_one<S, PATH, FIRST>(costs, vectors, e);                                              \
        break;
        QUILL_CASE(0)
        QUILL_CASE(1)
        QUILL_CASE(2)
        QUILL_CASE(3)
        QUILL_CASE(4)
        QUILL_CASE(5)
        QUILL_CASE(6)
    default:
        sweep_one<7, PATH, FIRST>(costs, vectors, e);
        break;
#undef QUILL_CASE
    }
}

template <bool PATH>
void sweep_one_any(float *costs, int64_t vectors, const RealElement &e, bool *upper_unstored) {
    if (*upper_unstored && !e.even && (e.partner & (vectors / 2))) {
        *upper_unstored = false;
        sweep_one_shape<PATH, true>(costs, vectors, e);
        return;
    }
    fill_upper(costs, vectors, upper_unstored);
    if (e.even)
        sweep_generic<PATH>(costs, vectors, e);
    else
        sweep_one_shape<PATH, false>(costs, vectors, e);
}

// Elements e then f in one sweep over groups of four distinct vectors: a, b = a ^ pe,
// c = a ^ pf, d = b ^ pf. Held normal: a; swapped: b when e crosses the halves, c when f
// does, d when exactly one does. So e's pairs (a, b), (c, d) and f's pairs (a, c), (b, d)
// face each other within halves.
// FIRST: as for sweep_one, with both partner distances having the top vector bit, so b
// and c are the upper-half vectors of every group.
template <int SE, int SF, bool PATH, bool FIRST>
void sweep_two(float *costs, int64_t vectors, const RealElement &ee, const RealElement &ff) {
    const __m256 inf = _mm256_set1_ps(INFINITY);
    constexpr bool XE = (SE & CROSS_HALVES) != 0, XF = (SF & CROSS_HALVES) != 0;
    const int64_t pe = ee.partner, pf = ff.partner;
    const Step e = {ee.price, ee.path}, f = {ff.price, ff.path};
    const int64_t pivots = span_pivots(pe, pf);
    for (int64_t i = 0; i < vectors; i = next_free(i, pivots)) {
        const int64_t ib = i ^ pe, ic = i ^ pf, id = ib ^ pf;
        __m256 a = load<false>(costs, i), b = FIRST ? inf : load<XE>(costs, ib);
        __m256 c = FIRST ? inf : load<XF>(costs, ic), d = load<XE != XF>(costs, id);
        butterfly<SE, false, XE, PATH>(a, b, e, i, ib);
        butterfly<SE, XF, XE != XF, PATH>(c, d, e, ic, id);
        butterfly<SF, false, XF, PATH>(a, c, f, i, ic);
        butterfly<SF, XE, XE != XF, PATH>(b, d, f, ib, id);
        store<false>(costs, i, a);
        store<XE>(costs, ib, b);
        store<XF>(costs, ic, c);
        store<XE != XF>(costs, id, d);
    }
}

template <bool PATH, bool FIRST>
void sweep_two_shape(float *costs, int64_t vectors, const RealElement &e, const RealElement &f) {
    switch (8 * e.shape + f.shape) {
#define QUILL_CASE(SE, SF)                                                                         \
    case 8 * SE + SF:                                                                              \
        sweep_two<SE, SF, PATH, FIRST>(costs, vectors, e, f);                                      \
        break;
#define QUILL_ROW(SE)                                                                              \
    QUILL_CASE(SE, 0)                                                                              \
    QUILL_CASE(SE, 1)                                                                              \
    QUILL_CASE(SE, 2)                                                                              \
    QUILL_CASE(SE, 3)                                                                              \
    QUILL_CASE(SE, 4)                                                                              \
    QUILL_CASE(SE, 5)                                                                              \
    QUILL_CASE(SE, 6)                                                                              \
    QUILL_CASE(SE, 7)
        QUILL_ROW(0)
        QUILL_ROW(1)
        QUILL_ROW(2)
        QUILL_ROW(3)
        QUILL_ROW(4)
        QUILL_ROW(5)
        QUILL_ROW(6)
        QUILL_ROW(7)
#undef QUILL_ROW
#undef QUILL_CASE
    }
}

template <bool PATH>
void sweep_two_any(float *costs, int64_t vectors, const RealElement &e, const RealElement &f,
                   bool *upper_unstored) {
    const int64_t pe = e.partner, pf = f.partner;
    if (pe == 0 || pf == 0 || pe == pf || e.even || f.even) {
        sweep_one_any<PATH>(costs, vectors, e, upper_unstored);
        sweep_one_any<PATH>(costs, vectors, f, upper_unstored);
        return;
    }
    const int64_t top = vectors / 2;
    if (*upper_unstored && (pe & top) && (pf & top)) {
        *upper_unstored = false;
        sweep_two_shape<PATH, true>(costs, vectors, e, f);
        return;
    }
    fill_upper(costs, vectors, upper_unstored);
    sweep_two_shape<PATH, false>(costs, vectors, e, f);
}

// A range may start or end anywhere: pairing its elements two by two from its first one
// gives the same costs and path bits as any other pairing.
template <bool PATH> void run(const PassInput *in, float *costs) {
    const int64_t states = in->state_count, vectors = states / 8;
    const int64_t column_bytes = states / 8;
    bool upper_unstored = false;
    int64_t k = in->first;
    const bool poll_each = element_polls(in);
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return;
        int32_t t = blk.t0;
        for (; t + 1 < blk.end; t += 2, k += 2) {
            if (poll_each && element_cancelled(in)) return;
            const RealElement e = real_element(in, k, blk.columns[t] & blk.mask, column_bytes);
            const RealElement f =
                real_element(in, k + 1, blk.columns[t + 1] & blk.mask, column_bytes);
            sweep_two_any<PATH>(costs, vectors, e, f, &upper_unstored);
        }
        if (t < blk.end) {
            sweep_one_any<PATH>(costs, vectors,
                                real_element(in, k, blk.columns[t] & blk.mask, column_bytes),
                                &upper_unstored);
            k++;
        }
        if (blk.end < blk.width) break; // the range ends inside the block
        // Keep the states whose bit 0 is the message bit: lanes b, 2 + b, 4 + b, 6 + b of
        // vectors 2q and 2q + 1 become vector q, in 128-bit halves (no shuffle across them).
        const bool odd = blk.odd;
        fill_upper(costs, vectors, &upper_unstored); // only for a block without elements
        for (int64_t q = 0; q < vectors / 2; q++) {
            const float *from = costs + 16 * q;
            const __m128 a = _mm_load_ps(from), b = _mm_load_ps(from + 4);
            const __m128 c = _mm_load_ps(from + 8), d = _mm_load_ps(from + 12);
            __m128 lo, hi;
            if (odd) {
                lo = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                hi = _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1));
            } else {
                lo = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                hi = _mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0));
            }
            _mm_store_ps(costs + 8 * q, lo);
            _mm_store_ps(costs + 8 * q + 4, hi);
        }
        // The upper half is +Inf from here on; it is stored only when a sweep needs it.
        upper_unstored = true;
    }
    // The next range, and the caller, read every state.
    fill_upper(costs, vectors, &upper_unstored);
}

} // namespace

void forward_real_avx2(const PassInput *in, float *costs) {
    if (in->path_store)
        run<true>(in, costs);
    else
        run<false>(in, costs);
}

} // namespace quill

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
