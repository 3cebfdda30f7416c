// 8-bit forward pass with 128-bit vectors: 16 states per vector, saturating sums, running
// minimum and maximum per element, renormalisation after every element.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cstring>
#include <emmintrin.h>

#include "kernel_common.h"

namespace quill {

// Lane l of the result is lane l ^ L of v, as up to four fixed swaps.
template <int L> static inline __m128i permute_lanes(__m128i v) {
    // Each set bit of L swaps neighbouring groups of 8, 4, 2 or 1 bytes. With L = 5 the 4-byte and
    // the 1-byte swaps run, and lane 0 ends up with lane 5. L is a template argument because the
    // shuffles take immediates and SSE2 has no byte shuffle with a variable pattern.
    if (L & 8) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    if (L & 4) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    if (L & 2) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    if (L & 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// Folds 16 lanes to 8, then to 4, and finishes in scalar code. The shifts bring zeros into the
// upper lanes, which would spoil a minimum there, but only the low 32 bits are read.
static inline uint8_t reduce_min(__m128i v) {
    v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
    const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
    uint8_t r = uint8_t(x);
    for (int b = 8; b < 32; b += 8)
        if (uint8_t(x >> b) < r) r = uint8_t(x >> b);
    return r;
}

// The same folding as reduce_min. The caller has turned 255s into 0, so they cannot win, and a
// vector with no finite cost gives 0.
static inline uint8_t reduce_max(__m128i v) {
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
    uint8_t r = uint8_t(x);
    for (int b = 8; b < 32; b += 8)
        if (uint8_t(x >> b) > r) r = uint8_t(x >> b);
    return r;
}

// One element: butterflies over all vector pairs, then the element's minimum and maximum
// of the costs that are not 255, then renormalisation. Returns the minimum; *hi gets the
// maximum.
template <int L, bool PATH>
static unsigned element_step(uint8_t *costs, int64_t vectors, int64_t partner, __m128i cost0,
                             __m128i cost1, uint8_t *path, unsigned *hi) {
    const __m128i inf = _mm_set1_epi8(char(0xFF));
    __m128i lo_run = inf, hi_run = _mm_setzero_si128();
    // Each pair once, from its vector without the partner's top bit (every vector alone for
    // partner 0).
    const int64_t pivot = partner ? top_bit(partner) : 0;
    for (int64_t i = 0; i < vectors; i = next_free(i, pivot)) {
        // State 16 * i + l pairs with state 16 * p + (l ^ L). For partner 0, p equals i, so v and
        // w are the same vector and both stores write the same result.
        const int64_t p = i ^ partner;
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(costs) + i);
        const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i *>(costs) + p);
        // Both 1-candidates come from the old v and w, which is why the two vectors are loaded
        // before either is stored.
        const __m128i v1 = _mm_adds_epu8(permute_lanes<L>(w), cost1);
        const __m128i w1 = _mm_adds_epu8(permute_lanes<L>(v), cost1);
        const __m128i nv = _mm_min_epu8(_mm_adds_epu8(v, cost0), v1);
        const __m128i nw = _mm_min_epu8(_mm_adds_epu8(w, cost0), w1);
        lo_run = _mm_min_epu8(lo_run, _mm_min_epu8(nv, nw));
        // A 255 would win every maximum, so those lanes are cleared first. The minimum needs no
        // mask, since 255 cannot lower it.
        hi_run = _mm_max_epu8(hi_run, _mm_andnot_si128(_mm_cmpeq_epi8(nv, inf), nv));
        hi_run = _mm_max_epu8(hi_run, _mm_andnot_si128(_mm_cmpeq_epi8(nw, inf), nw));
        _mm_store_si128(reinterpret_cast<__m128i *>(costs) + i, nv);
        _mm_store_si128(reinterpret_cast<__m128i *>(costs) + p, nw);
        if (PATH) {
            // The new cost equals the 1-candidate exactly when that candidate is not larger, so
            // ties set the bit, as in the scalar form. Bit l of the mask belongs to lane l, which
            // places vector i's 16 bits at byte 2 * i of the column.
            const uint16_t bv = uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(nv, v1)));
            const uint16_t bw = uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(nw, w1)));
            std::memcpy(path + 2 * i, &bv, 2);
            std::memcpy(path + 2 * p, &bw, 2);
        }
    }
    *hi = reduce_max(hi_run);
    const unsigned lo = reduce_min(lo_run);
    const __m128i sub = _mm_set1_epi8(char(lo));
    // The minimum is known only after all butterflies, so the subtraction takes a second pass.
    // Lanes at 255 subtract 0 and stay unreachable: with lo = 3, 10 becomes 7 and 255 stays.
    for (int64_t i = 0; i < vectors; i++) {
        __m128i *v = reinterpret_cast<__m128i *>(costs) + i;
        const __m128i x = _mm_load_si128(v);
        _mm_store_si128(v, _mm_sub_epi8(x, _mm_andnot_si128(_mm_cmpeq_epi8(x, inf), sub)));
    }
    return lo;
}

template <bool PATH>
static unsigned element_step_any(uint8_t *costs, int64_t vectors, uint32_t c, __m128i cost0,
                                 __m128i cost1, uint8_t *path, unsigned *hi) {
    // Splits c into a distance in vectors and a lane permutation: c = 37 gives partner 2 and L =
    // 5. The switch turns the run-time low bits into the template argument that permute_lanes
    // needs.
    const int64_t partner = c >> 4;
    switch (c & 15) {
#define QUILL_CASE(L)                                                                              \
    case L:                                                                                        \
        return element_step<L, PATH>(costs, vectors, partner, cost0, cost1, path, hi);
        QUILL_CASE(0)
        QUILL_CASE(1)
        QUILL_CASE(2)
        QUILL_CASE(3)
        QUILL_CASE(4)
        QUILL_CASE(5)
        QUILL_CASE(6)
        QUILL_CASE(7)
        QUILL_CASE(8)
        QUILL_CASE(9)
        QUILL_CASE(10)
        QUILL_CASE(11)
        QUILL_CASE(12)
        QUILL_CASE(13)
        QUILL_CASE(14)
    default:
        return element_step<15, PATH>(costs, vectors, partner, cost0, cost1, path, hi);
#undef QUILL_CASE
    }
}

// PATH is fixed at compile time, so the inner loop carries no test for the path store. costs must
// be 16-byte aligned for the loads and stores used here.
template <bool PATH> static int run(const PassInput *in, ByteState *state) {
    const int64_t states = in->state_count, vectors = states / 16;
    const int64_t column_bytes = states / 8;
    const uint8_t *prices = static_cast<const uint8_t *>(in->prices);
    uint8_t *costs = state->costs;
    int64_t offset = state->offset;
    unsigned spread = state->spread;
    int64_t k = in->first;
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const bool poll_each = element_polls(in);
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return 0; // the driver reports it
        // The block's first price must fit beside the spread its last element left.
        if (blk.t0 == 0 && unsigned(prices[k]) + spread >= 254) return 1;
        for (int32_t t = blk.t0; t < blk.end; t++, k++) {
            if (poll_each && element_cancelled(in)) return 0;
            const uint8_t price = prices[k];
            // One of the two costs is the price and the other 0: a set cover entry charges the
            // 0-candidate, a clear one the 1-candidate.
            const __m128i cost0 = _mm_set1_epi8(char(in->cover[k] ? price : 0));
            const __m128i cost1 = _mm_set1_epi8(char(in->cover[k] ? 0 : price));
            uint8_t *path = PATH ? in->path_store + (k - in->first) * column_bytes : nullptr;
            unsigned hi;
            const unsigned lo = element_step_any<PATH>(costs, vectors, blk.columns[t] & blk.mask,
                                                       cost0, cost1, path, &hi);
            // lo and hi are taken before the subtraction, so their difference is the largest
            // finite cost left in the buffer. The check at the next block's start relies on it.
            spread = hi - lo;
            offset += lo;
        }
        // A block cut short is not pruned, so the costs stay at full width for the elements still
        // to come.
        if (blk.end < blk.width) break; // the range ends inside the block
        // Keep the states whose bit 0 is the message bit: the even or the odd bytes.
        const bool odd = blk.odd;
        __m128i *v = reinterpret_cast<__m128i *>(costs);
        for (int64_t q = 0; q < vectors / 2; q++) {
            // Both vectors are loaded before the store, because for q = 0 the store overwrites the
            // first of them. Later stores land on vectors already read.
            __m128i a = _mm_load_si128(v + 2 * q), b = _mm_load_si128(v + 2 * q + 1);
            if (odd) {
                // Either branch leaves the kept byte in the low half of each 16-bit word with zero
                // above it, so the pack sees values up to 255 and does not saturate. For q = 1 and
                // odd, states 33, 35, ... 63 become states 16 to 31.
                a = _mm_srli_epi16(a, 8);
                b = _mm_srli_epi16(b, 8);
            } else {
                a = _mm_and_si128(a, low_bytes);
                b = _mm_and_si128(b, low_bytes);
            }
            _mm_store_si128(v + q, _mm_packus_epi16(a, b));
        }
        std::memset(costs + states / 2, INFINITE_COST8, size_t(states / 2));
    }
    // Reached only when no early return was taken. Pruning may have dropped the smallest or
    // largest cost, so after it spread is an upper bound, not an exact value.
    state->offset = offset;
    state->spread = spread;
    return 0;
}

int forward_byte_sse2(const PassInput *in, ByteState *state) {
    return in->path_store ? run<true>(in, state) : run<false>(in, state);
}

} // namespace quill

#endif
