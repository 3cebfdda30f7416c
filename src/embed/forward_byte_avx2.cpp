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
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace quill {
namespace {

// One cover element: its costs, the in-lane byte shuffle of c & 15 (bit 4 of c swaps the
// 128-bit halves, chosen by the template flag), the partner distance c >> 5 in vectors,
// and its path column (one 32-bit word per vector).
struct ByteElement {
    __m256i cost0, cost1, shuffle;
    int64_t partner;
    bool swap;
    uint32_t *path;
};

inline ByteElement byte_element(const PassInput *in, int64_t k, uint32_t c) {
    const uint8_t price = static_cast<const uint8_t *>(in->prices)[k];
    ByteElement e;
    e.cost0 = _mm256_set1_epi8(char(in->cover[k] ? price : 0));
    e.cost1 = _mm256_set1_epi8(char(in->cover[k] ? 0 : price));
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    e.shuffle = _mm256_xor_si256(lane, _mm256_set1_epi8(char(c & 15)));
    e.partner = c >> 5;
    e.swap = (c & 16) != 0;
    e.path = in->path_store
                 ? reinterpret_cast<uint32_t *>(in->path_store) + k * in->words_per_column
                 : nullptr;
    return e;
}

// Running maximum of the costs that are not 255 (kept as cost + 1, so 255 enters as 0)
// and minimum of the costs of the states whose bit 0 the pruning keeps.
struct Spread {
    __m256i hi, lo, drop;
};

template <bool SWAP> inline __m256i permute_lanes(__m256i v, const ByteElement &e) {
    if (SWAP) v = _mm256_permute2x128_si256(v, v, 0x01);
    return _mm256_shuffle_epi8(v, e.shuffle);
}

template <bool STATS> inline void gather(Spread &s, __m256i v) {
    if (!STATS) return;
    s.hi = _mm256_max_epu8(s.hi, _mm256_sub_epi8(v, _mm256_set1_epi8(-1)));
    s.lo = _mm256_min_epu8(s.lo, _mm256_or_si256(v, s.drop));
}

inline void put_bits(uint32_t *path, int64_t i, __m256i cost, __m256i cand1) {
    path[i] = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(cost, cand1)));
}

template <bool SWAP, bool PATH, bool STATS>
inline void butterfly(__m256i &a, __m256i &b, const ByteElement &e, int64_t ia, int64_t ib,
                      Spread &s) {
    const __m256i a1 = _mm256_adds_epu8(permute_lanes<SWAP>(b, e), e.cost1);
    const __m256i b1 = _mm256_adds_epu8(permute_lanes<SWAP>(a, e), e.cost1);
    a = _mm256_min_epu8(_mm256_adds_epu8(a, e.cost0), a1);
    b = _mm256_min_epu8(_mm256_adds_epu8(b, e.cost0), b1);
    if (PATH) {
        put_bits(e.path, ia, a, a1);
        put_bits(e.path, ib, b, b1);
    }
    gather<STATS>(s, a);
    gather<STATS>(s, b);
}

template <bool SWAP, bool PATH, bool STATS>
inline void butterfly_self(__m256i &a, const ByteElement &e, int64_t ia, Spread &s) {
    const __m256i a1 = _mm256_adds_epu8(permute_lanes<SWAP>(a, e), e.cost1);
    a = _mm256_min_epu8(_mm256_adds_epu8(a, e.cost0), a1);
    if (PATH) put_bits(e.path, ia, a, a1);
    gather<STATS>(s, a);
}

inline __m256i load(const uint8_t *costs, int64_t i) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(costs) + i);
}
inline void store(uint8_t *costs, int64_t i, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(costs) + i, v);
}

template <bool SWAP, bool PATH, bool STATS>
void sweep_one(uint8_t *costs, int64_t vectors, const ByteElement &e, Spread &s) {
    if (e.partner == 0) {
        for (int64_t i = 0; i < vectors; i++) {
            __m256i a = load(costs, i);
            butterfly_self<SWAP, PATH, STATS>(a, e, i, s);
            store(costs, i, a);
        }
        return;
    }
    const int64_t pivot = top_bit(e.partner);
    for (int64_t i = 0; i < vectors; i = next_free(i, pivot)) {
        const int64_t ib = i ^ e.partner;
        __m256i a = load(costs, i), b = load(costs, ib);
        butterfly<SWAP, PATH, STATS>(a, b, e, i, ib, s);
        store(costs, i, a);
        store(costs, ib, b);
    }
}

template <bool PATH, bool STATS>
void sweep_one_any(uint8_t *costs, int64_t vectors, const ByteElement &e, Spread &s) {
    if (e.swap)
        sweep_one<true, PATH, STATS>(costs, vectors, e, s);
    else
        sweep_one<false, PATH, STATS>(costs, vectors, e, s);
}

// Elements e then f in one sweep over groups of four distinct vectors; STATS gathers the
// spread of f's new costs.
template <bool SE, bool SF, bool PATH, bool STATS>
void sweep_two(uint8_t *costs, int64_t vectors, const ByteElement &e, const ByteElement &f,
               Spread &s) {
    const int64_t pe = e.partner, pf = f.partner;
    const int64_t pivots = span_pivots(pe, pf);
    Spread none = s;
    for (int64_t i = 0; i < vectors; i = next_free(i, pivots)) {
        const int64_t ib = i ^ pe, ic = i ^ pf, id = ib ^ pf;
        __m256i a = load(costs, i), b = load(costs, ib), c = load(costs, ic), d = load(costs, id);
        butterfly<SE, PATH, false>(a, b, e, i, ib, none);
        butterfly<SE, PATH, false>(c, d, e, ic, id, none);
        butterfly<SF, PATH, STATS>(a, c, f, i, ic, s);
        butterfly<SF, PATH, STATS>(b, d, f, ib, id, s);
        store(costs, i, a);
        store(costs, ib, b);
        store(costs, ic, c);
        store(costs, id, d);
    }
}

template <bool PATH, bool STATS>
void sweep_two_any(uint8_t *costs, int64_t vectors, const ByteElement &e, const ByteElement &f,
                   Spread &s) {
    const int64_t pe = e.partner, pf = f.partner;
    if (pe == 0 || pf == 0 || pe == pf) {
        Spread none = s;
        sweep_one_any<PATH, false>(costs, vectors, e, none);
        sweep_one_any<PATH, STATS>(costs, vectors, f, s);
        return;
    }
    const int which = (e.swap ? 2 : 0) + (f.swap ? 1 : 0);
    switch (which) {
    case 0:
        sweep_two<false, false, PATH, STATS>(costs, vectors, e, f, s);
        break;
    case 1:
        sweep_two<false, true, PATH, STATS>(costs, vectors, e, f, s);
        break;
    case 2:
        sweep_two<true, false, PATH, STATS>(costs, vectors, e, f, s);
        break;
    default:
        sweep_two<true, true, PATH, STATS>(costs, vectors, e, f, s);
        break;
    }
}

inline unsigned reduce(__m256i v, bool want_max) {
    alignas(32) uint8_t b[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(b), v);
    unsigned r = b[0];
    for (int l = 1; l < 32; l++)
        if (want_max ? b[l] > r : b[l] < r) r = b[l];
    return r;
}

template <bool PATH> int run(const PassInput *in, uint8_t *costs, int64_t *cost) {
    const int64_t states = in->state_count, vectors = states / 32;
    const uint8_t *prices = static_cast<const uint8_t *>(in->prices);
    const __m256i inf = _mm256_set1_epi8(-1), low_bytes = _mm256_set1_epi16(0x00FF);
    std::memset(costs, INFINITE_COST8, size_t(states));
    costs[0] = 0;
    int64_t offset = 0;
    unsigned spread = 0;
    unsigned start_min = 0; // smallest cost before the block's first element, subtracted
    int64_t k = 0;
    for (int32_t j = 0; j < in->m; j++) {
        // The block's first price must fit beside the spread its last element left.
        if (unsigned(prices[k]) + spread >= 254) return 1;
        const uint32_t mask = block_row_mask(in->h, in->m, j);
        const uint32_t *columns = in->kinds[j] ? in->wide : in->narrow;
        const int32_t width = in->widths[j];
        const bool odd = in->message[j] != 0;
        // With no finite state left every element has minimum 255 and maximum 0.
        const bool all_infinite = start_min == 255;
        offset += all_infinite ? int64_t(255) * width : int64_t(start_min);
        Spread s;
        s.hi = _mm256_setzero_si256();
        s.lo = inf;
        s.drop = odd ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi16(int16_t(0xFF00));
        int32_t t = 0;
        for (; t + 1 < width; t += 2, k += 2) {
            const ByteElement e = byte_element(in, k, columns[t] & mask);
            const ByteElement f = byte_element(in, k + 1, columns[t + 1] & mask);
            if (t + 2 == width)
                sweep_two_any<PATH, true>(costs, vectors, e, f, s);
            else
                sweep_two_any<PATH, false>(costs, vectors, e, f, s);
        }
        if (t < width) {
            sweep_one_any<PATH, true>(costs, vectors, byte_element(in, k, columns[t] & mask), s);
            k++;
        }
        const unsigned hi_plus = reduce(s.hi, true);
        const unsigned hi = hi_plus ? hi_plus - 1 : 0;
        spread = hi - (all_infinite ? 255u : 0u);
        start_min = reduce(s.lo, false);
        // Keep the states whose bit 0 is the message bit (the even or the odd bytes of
        // vectors 2q and 2q + 1 become vector q) and subtract the smallest kept cost from
        // every kept cost that is not 255.
        const __m256i sub = _mm256_set1_epi8(char(start_min));
        const int64_t halves = vectors > 1 ? vectors / 2 : 1;
        for (int64_t q = 0; q < halves; q++) {
            __m256i a = load(costs, 2 * q), b = vectors > 1 ? load(costs, 2 * q + 1) : inf;
            if (odd) {
                a = _mm256_srli_epi16(a, 8);
                b = _mm256_srli_epi16(b, 8);
            } else {
                a = _mm256_and_si256(a, low_bytes);
                b = _mm256_and_si256(b, low_bytes);
            }
            __m256i r =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
            r = _mm256_sub_epi8(r, _mm256_andnot_si256(_mm256_cmpeq_epi8(r, inf), sub));
            store(costs, q, r);
        }
        for (int64_t q = halves; q < vectors; q++) store(costs, q, inf);
    }
    // The last pruning subtracted start_min, which no later element adds to the offset.
    *cost = offset + (costs[0] == INFINITE_COST8 ? 255 : costs[0] + int64_t(start_min));
    return 0;
}

} // namespace

int forward_byte_avx2(const PassInput *in, uint8_t *costs, uint8_t *pair_done, int64_t *cost) {
    (void)pair_done;
    return in->path_store ? run<true>(in, costs, cost) : run<false>(in, costs, cost);
}

} // namespace quill

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
