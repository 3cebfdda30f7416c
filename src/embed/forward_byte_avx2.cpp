// 8-bit forward pass with 256-bit vectors: 32 states per vector, two elements per sweep.
//
// The minimum of an element's new costs is always the minimum of its old costs: one of
// cost0 and cost1 is 0, so the cheapest old state passes its cost on unchanged, and a
// saturating sum never falls below its inputs. After an element's renormalisation the
// minimum is 0, so within a block only the first element has a non-zero minimum, and that
// minimum is the smallest cost that the previous pruning kept. The price-limit test keeps
// every finite sum of a block's first element below 255, so subtracting that minimum
// before the element instead of after it gives the same costs and path bits. This form
// therefore renormalises while pruning, and only a block's last element gathers the
// maximum (for the spread) and the minimum of the states that the pruning keeps.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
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

// One cover element: its price, the in-half byte shuffle of c & 15, the partner distance
// c >> 5 in vectors, and its path column (one 32-bit word per vector). Its shape (a
// template argument below) says whether the price goes to the 1-candidate (cover bit 0)
// or to the 0-candidate, and whether the lane permutation crosses the 128-bit halves
// (bit 4 of c). The other candidate gets cost 0, and a saturating sum with 0 is left out.
//
// Shuffles across the 128-bit halves are slow on some cores, so none is used: a vector may
// be held in registers with its halves swapped (loaded and stored as two halves), chosen so
// that the two vectors of every butterfly face each other within halves.
struct ByteElement {
    __m256i price, shuffle;
    int64_t partner;
    int shape;
    uint32_t *path;
};

enum { PRICE_ON_1 = 1, CROSS_HALVES = 2 };

inline ByteElement byte_element(const PassInput *in, int64_t k, uint32_t c) {
    const uint8_t price = static_cast<const uint8_t *>(in->prices)[k];
    ByteElement e;
    e.price = _mm256_set1_epi8(char(price));
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    e.shuffle = _mm256_xor_si256(lane, _mm256_set1_epi8(char(c & 15)));
    e.partner = c >> 5;
    e.shape = (in->cover[k] ? 0 : PRICE_ON_1) | (c & 16 ? CROSS_HALVES : 0);
    e.path = in->path_store ? reinterpret_cast<uint32_t *>(in->path_store) +
                                  (k - in->first) * in->words_per_column
                            : nullptr;
    return e;
}

// What a sweep reads of an element, copied into locals so that the compiler keeps them in
// registers across the path stores.
struct Step {
    __m256i price, shuffle;
    uint32_t *path;
};

inline Step step_of(const ByteElement &e) {
    return Step{e.price, e.shuffle, e.path};
}

// Running maximum of the new costs that are not 255 (kept as cost + 1, so 255 enters as
// 0) and minimum of the costs of the states whose bit 0 the pruning keeps (drop is 255 in
// the other lanes). Swapping halves keeps every lane's parity, so both work on vectors
// held either way.
struct Spread {
    __m256i hi, lo, drop;
};

template <bool STATS> inline void gather(Spread &s, __m256i v) {
    if (!STATS) return;
    s.hi = _mm256_max_epu8(s.hi, _mm256_sub_epi8(v, _mm256_set1_epi8(-1)));
    s.lo = _mm256_min_epu8(s.lo, _mm256_or_si256(v, s.drop));
}

// Vector i, halves swapped when SWAP.
template <bool SWAP> inline __m256i load(const uint8_t *costs, int64_t i) {
    const __m128i *p = reinterpret_cast<const __m128i *>(costs) + 2 * i;
    if (!SWAP) return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(p + 1)), _mm_load_si128(p),
                                   1);
}

template <bool SWAP> inline void store(uint8_t *costs, int64_t i, __m256i v) {
    __m128i *p = reinterpret_cast<__m128i *>(costs) + 2 * i;
    if (!SWAP) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(p), v);
        return;
    }
    _mm_store_si128(p, _mm256_extracti128_si256(v, 1));
    _mm_store_si128(p + 1, _mm256_castsi256_si128(v));
}

// Path bits of a vector as stored: a vector held swapped has its 16-bit halves swapped.
template <bool SWAP> inline uint32_t path_word(__m256i cost, __m256i cand1) {
    const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(cost, cand1)));
    return SWAP ? m >> 16 | m << 16 : m;
}

// Butterfly of vectors a (index ia, held swapped when SA) and b (ib, SB).
template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
inline void butterfly(__m256i &a, __m256i &b, const Step e, int64_t ia, int64_t ib, Spread &s) {
    static_assert(SA != SB ? (SHAPE & CROSS_HALVES) != 0 : (SHAPE & CROSS_HALVES) == 0, "");
    __m256i a1 = _mm256_shuffle_epi8(b, e.shuffle), b1 = _mm256_shuffle_epi8(a, e.shuffle);
    if (SHAPE & PRICE_ON_1) {
        a1 = _mm256_adds_epu8(a1, e.price);
        b1 = _mm256_adds_epu8(b1, e.price);
        a = _mm256_min_epu8(a, a1);
        b = _mm256_min_epu8(b, b1);
    } else {
        a = _mm256_min_epu8(_mm256_adds_epu8(a, e.price), a1);
        b = _mm256_min_epu8(_mm256_adds_epu8(b, e.price), b1);
    }
    if (PATH) {
        e.path[ia] = path_word<SA>(a, a1);
        e.path[ib] = path_word<SB>(b, b1);
    }
    gather<STATS>(s, a);
    gather<STATS>(s, b);
}

// FIRST: the upper half of the states is 255 and not stored (see fill_upper), and the
// partner distance has the top vector bit, so every b below is an upper-half vector.
template <int SHAPE, bool PATH, bool STATS, bool FIRST>
void sweep_one(uint8_t *costs, int64_t vectors, const ByteElement &element, Spread &s) {
    constexpr bool CROSS = (SHAPE & CROSS_HALVES) != 0;
    const Step e = step_of(element);
    const int64_t partner = element.partner;
    const __m256i inf = _mm256_set1_epi8(-1);
    Spread acc = s; // a local, which the path stores cannot alias
    if (partner == 0) {
        // Lanes pair within the vector: the partner is the vector itself, reloaded.
        for (int64_t i = 0; i < vectors; i++) {
            __m256i a = load<false>(costs, i), b = load<CROSS>(costs, i);
            butterfly<SHAPE, false, CROSS, PATH, false>(a, b, e, i, i, acc);
            gather<STATS>(acc, a);
            store<false>(costs, i, a);
        }
        s = acc;
        return;
    }
    const int64_t pivot = top_bit(partner);
    for (int64_t i = 0; i < vectors; i = next_free(i, pivot)) {
        const int64_t ib = i ^ partner;
        __m256i a = load<false>(costs, i), b = FIRST ? inf : load<CROSS>(costs, ib);
        butterfly<SHAPE, false, CROSS, PATH, STATS>(a, b, e, i, ib, acc);
        store<false>(costs, i, a);
        store<CROSS>(costs, ib, b);
    }
    s = acc;
}

// After every pruning the upper half of the states is 255 and is not stored: the first
// sweep of a block either takes it as 255 without loading it (its partner distances have
// the top vector bit, as for every full block) or stores it first.
inline void fill_upper(uint8_t *costs, int64_t vectors, bool *upper_unstored) {
    if (!*upper_unstored) return;
    std::memset(costs + 16 * vectors, INFINITE_COST8, size_t(16 * vectors));
    *upper_unstored = false;
}

template <bool PATH, bool STATS, bool FIRST>
void sweep_one_shape(uint8_t *costs, int64_t vectors, const ByteElement &e, Spread &s) {
    switch (e.shape) {
    case 0:
        sweep_one<0, PATH, STATS, FIRST>(costs, vectors, e, s);
        break;
    case 1:
        sweep_one<1, PATH, STATS, FIRST>(costs, vectors, e, s);
        break;
    case 2:
        sweep_one<2, PATH, STATS, FIRST>(costs, vectors, e, s);
        break;
    default:
        sweep_one<3, PATH, STATS, FIRST>(costs, vectors, e, s);
        break;
    }
}

template <bool PATH, bool STATS>
void sweep_one_any(uint8_t *costs, int64_t vectors, const ByteElement &e, Spread &s,
                   bool *upper_unstored) {
    if (*upper_unstored && (e.partner & (vectors / 2))) {
        *upper_unstored = false;
        sweep_one_shape<PATH, STATS, true>(costs, vectors, e, s);
        return;
    }
    fill_upper(costs, vectors, upper_unstored);
    sweep_one_shape<PATH, STATS, false>(costs, vectors, e, s);
}

// Elements e then f in one sweep over groups of four distinct vectors: a, b = a ^ pe,
// c = a ^ pf, d = b ^ pf. Held normal: a; swapped: b when e crosses the halves, c when f
// does, d when exactly one does. STATS gathers the spread of f's new costs. FIRST: as for
// sweep_one, with both partner distances having the top vector bit, so b and c are the
// upper-half vectors of every group.
template <int SE, int SF, bool PATH, bool STATS, bool FIRST>
void sweep_two(uint8_t *costs, int64_t vectors, const ByteElement &ee, const ByteElement &ff,
               Spread &s) {
    constexpr bool XE = (SE & CROSS_HALVES) != 0, XF = (SF & CROSS_HALVES) != 0;
    const int64_t pe = ee.partner, pf = ff.partner;
    const Step e = step_of(ee), f = step_of(ff);
    const int64_t pivots = span_pivots(pe, pf);
    const __m256i inf = _mm256_set1_epi8(-1);
    Spread acc = s; // a local, which the path stores cannot alias
    for (int64_t i = 0; i < vectors; i = next_free(i, pivots)) {
        const int64_t ib = i ^ pe, ic = i ^ pf, id = ib ^ pf;
        __m256i a = load<false>(costs, i), b = FIRST ? inf : load<XE>(costs, ib);
        __m256i c = FIRST ? inf : load<XF>(costs, ic), d = load<XE != XF>(costs, id);
        butterfly<SE, false, XE, PATH, false>(a, b, e, i, ib, acc);
        butterfly<SE, XF, XE != XF, PATH, false>(c, d, e, ic, id, acc);
        butterfly<SF, false, XF, PATH, STATS>(a, c, f, i, ic, acc);
        butterfly<SF, XE, XE != XF, PATH, STATS>(b, d, f, ib, id, acc);
        store<false>(costs, i, a);
        store<XE>(costs, ib, b);
        store<XF>(costs, ic, c);
        store<XE != XF>(costs, id, d);
    }
    s = acc;
}

template <bool PATH, bool STATS, bool FIRST>
void sweep_two_shape(uint8_t *costs, int64_t vectors, const ByteElement &e, const ByteElement &f,
                     Spread &s) {
    switch (4 * e.shape + f.shape) {
#define QUILL_CASE(SE, SF)                                                                         \
    case 4 * SE + SF:                                                                              \
        sweep_two<SE, SF, PATH, STATS, FIRST>(costs, vectors, e, f, s);                            \
        break;
        QUILL_CASE(0, 0)
        QUILL_CASE(0, 1)
        QUILL_CASE(0, 2)
        QUILL_CASE(0, 3)
        QUILL_CASE(1, 0)
        QUILL_CASE(1, 1)
        QUILL_CASE(1, 2)
        QUILL_CASE(1, 3)
        QUILL_CASE(2, 0)
        QUILL_CASE(2, 1)
        QUILL_CASE(2, 2)
        QUILL_CASE(2, 3)
        QUILL_CASE(3, 0)
        QUILL_CASE(3, 1)
        QUILL_CASE(3, 2)
    default:
        sweep_two<3, 3, PATH, STATS, FIRST>(costs, vectors, e, f, s);
        break;
#undef QUILL_CASE
    }
}

template <bool PATH, bool STATS>
void sweep_two_any(uint8_t *costs, int64_t vectors, const ByteElement &e, const ByteElement &f,
                   Spread &s, bool *upper_unstored) {
    const int64_t pe = e.partner, pf = f.partner;
    if (pe == 0 || pf == 0 || pe == pf) {
        Spread none = s;
        sweep_one_any<PATH, false>(costs, vectors, e, none, upper_unstored);
        sweep_one_any<PATH, STATS>(costs, vectors, f, s, upper_unstored);
        return;
    }
    const int64_t top = vectors / 2;
    if (*upper_unstored && (pe & top) && (pf & top)) {
        *upper_unstored = false;
        sweep_two_shape<PATH, STATS, true>(costs, vectors, e, f, s);
        return;
    }
    fill_upper(costs, vectors, upper_unstored);
    sweep_two_shape<PATH, STATS, false>(costs, vectors, e, f, s);
}

inline unsigned reduce_max(__m256i v) {
    __m128i x = _mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
    x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
    return unsigned(_mm_cvtsi128_si32(x)) & 0xFF;
}

inline unsigned reduce_min(__m256i v) {
    __m128i x = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 8));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 4));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 2));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 1));
    return unsigned(_mm_cvtsi128_si32(x)) & 0xFF;
}

// Keeps the states whose bit 0 is the message bit (ODD): the even or the odd bytes of
// vectors 2q and 2q + 1 become vector q. Every kept cost that is not 255 loses sub; the
// upper half is left to fill_upper (a single vector gets its 255 half here). Works in 16-byte
// units, so no shuffle crosses 128-bit halves.
template <bool ODD> inline __m128i kept_bytes(__m128i x) {
    return ODD ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, _mm_set1_epi16(0x00FF));
}

template <bool ODD> void prune(uint8_t *costs, int64_t vectors, unsigned sub_by) {
    const __m128i sub = _mm_set1_epi8(char(sub_by)), inf = _mm_set1_epi8(-1);
    __m128i *v = reinterpret_cast<__m128i *>(costs);
    auto renormalise = [&](__m128i r) {
        return _mm_sub_epi8(r, _mm_andnot_si128(_mm_cmpeq_epi8(r, inf), sub));
    };
    if (vectors == 1) {
        const __m128i r = _mm_packus_epi16(kept_bytes<ODD>(_mm_load_si128(v)),
                                           kept_bytes<ODD>(_mm_load_si128(v + 1)));
        _mm_store_si128(v, renormalise(r));
        _mm_store_si128(v + 1, inf);
        return;
    }
    for (int64_t q = 0; q < vectors / 2; q++) {
        const __m128i *from = v + 4 * q;
        const __m128i lo = _mm_packus_epi16(kept_bytes<ODD>(_mm_load_si128(from)),
                                            kept_bytes<ODD>(_mm_load_si128(from + 1)));
        const __m128i hi = _mm_packus_epi16(kept_bytes<ODD>(_mm_load_si128(from + 2)),
                                            kept_bytes<ODD>(_mm_load_si128(from + 3)));
        _mm_store_si128(v + 2 * q, renormalise(lo));
        _mm_store_si128(v + 2 * q + 1, renormalise(hi));
    }
}

// A range may start or end anywhere: pairing its elements two by two from its first one
// gives the same costs and path bits as any other pairing, and only a block's last element
// gathers the spread. The state keeps the spread and the smallest cost of the last pruning
// (start_min), which the offset takes at the next block's start.
template <bool PATH> int run(const PassInput *in, ByteState *state) {
    const int64_t states = in->state_count, vectors = states / 32;
    const uint8_t *prices = static_cast<const uint8_t *>(in->prices);
    const __m256i inf = _mm256_set1_epi8(-1);
    uint8_t *costs = state->costs;
    int64_t offset = state->offset;
    unsigned spread = state->spread;
    unsigned start_min = state->start_min;
    bool upper_unstored = false;
    int64_t k = in->first;
    const bool poll_each = element_polls(in);
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return 0; // the driver reports it
        const bool odd = blk.odd;
        // With no finite state left every element has minimum 255 and maximum 0.
        const bool all_infinite = start_min == 255;
        if (blk.t0 == 0) {
            // The block's first price must fit beside the spread its last element left.
            if (unsigned(prices[k]) + spread >= 254) return 1;
            offset += all_infinite ? int64_t(255) * blk.width : int64_t(start_min);
        }
        Spread s;
        s.hi = _mm256_setzero_si256();
        s.lo = inf;
        s.drop = odd ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi16(int16_t(0xFF00));
        int32_t t = blk.t0;
        for (; t + 1 < blk.end; t += 2, k += 2) {
            if (poll_each && element_cancelled(in)) return 0;
            const ByteElement e = byte_element(in, k, blk.columns[t] & blk.mask);
            const ByteElement f = byte_element(in, k + 1, blk.columns[t + 1] & blk.mask);
            if (t + 2 == blk.width)
                sweep_two_any<PATH, true>(costs, vectors, e, f, s, &upper_unstored);
            else
                sweep_two_any<PATH, false>(costs, vectors, e, f, s, &upper_unstored);
        }
        if (t < blk.end) {
            const ByteElement e = byte_element(in, k, blk.columns[t] & blk.mask);
            if (t + 1 == blk.width)
                sweep_one_any<PATH, true>(costs, vectors, e, s, &upper_unstored);
            else
                sweep_one_any<PATH, false>(costs, vectors, e, s, &upper_unstored);
            k++;
        }
        if (blk.end < blk.width) break; // the range ends inside the block
        const unsigned hi_plus = reduce_max(s.hi);
        const unsigned hi = hi_plus ? hi_plus - 1 : 0;
        spread = hi - (all_infinite ? 255u : 0u);
        start_min = reduce_min(s.lo);
        // Keep the states whose bit 0 is the message bit (the even or the odd bytes of
        // vectors 2q and 2q + 1 become vector q) and subtract the smallest kept cost from
        // every kept cost that is not 255.
        fill_upper(costs, vectors, &upper_unstored); // only for a block without elements
        if (odd)
            prune<true>(costs, vectors, start_min);
        else
            prune<false>(costs, vectors, start_min);
        upper_unstored = vectors > 1;
    }
    // The next range, and the caller, read every state.
    fill_upper(costs, vectors, &upper_unstored);
    state->offset = offset;
    state->spread = spread;
    state->start_min = start_min;
    return 0;
}

} // namespace

int forward_byte_avx2(const PassInput *in, ByteState *state) {
    return in->path_store ? run<true>(in, state) : run<false>(in, state);
}

} // namespace quill

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
