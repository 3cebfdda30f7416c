// 8-bit forward pass with 256-bit vectors: 32 states per vector, on the shared sweep
// schedule (sweep.h) with the 8-bit forms' block statistics (sweep_blocks.h). This file
// holds the lane operations.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cstring>
#include <immintrin.h>
#include <utility>

#include "kernel_common.h"
#include "quill/matrix.h"

#include "avx2_begin.h"

#include "sweep.h"
#include "sweep_blocks.h"

namespace quill {
namespace {

// An element's shape says whether the price goes to the 1-candidate (cover bit 0) or to the
// 0-candidate, and whether the lane permutation crosses the 128-bit halves (bit 4 of c).
// The other candidate gets cost 0, and a saturating sum with 0 is left out.
//
// Shuffles across the 128-bit halves are slow on some cores, so none is used in a sweep: a
// vector may be held in registers with its halves swapped (loaded and stored as two
// halves), chosen so that the two vectors of every butterfly face each other within halves.
enum { PRICE_ON_1 = 1, CROSS_HALVES = 2 };

struct ByteLanes {
    using V = __m256i;
    using Cost = uint8_t;
    static constexpr int STATES = 32;
    static constexpr int SHAPES = 4;
    static constexpr bool HAS_STATS = true;

    // One cover element: its price, the in-half byte shuffle of c & 15, the partner distance
    // c >> 5 in vectors, and its path column (one 32-bit word per vector).
    struct Element {
        __m256i price, shuffle;
        int64_t partner;
        int shape;
        bool generic; // never: pshufb takes every in-half permutation
        uint32_t *path;
    };
    // What a sweep reads of an element, copied into locals so that the compiler keeps them
    // in registers across the path stores.
    struct Step {
        __m256i price, shuffle;
        uint32_t *path;
    };
    // Running maximum of the new costs that are not 255 (kept as cost + 1, so 255 enters as
    // 0) and running minimum per lane; the lanes of the states that the pruning drops are
    // set to 255 (drop) only at the block's end, which gives the same minimum. Swapping
    // halves keeps every lane's parity, so both work on vectors held either way.
    struct Acc {
        __m256i hi, lo, drop;
    };
    // The kept parity, and the smallest kept cost, which every kept cost that is not 255
    // loses.
    struct Prune {
        int odd;
        __m256i sub;
    };

    static constexpr bool crosses(int shape) { return (shape & CROSS_HALVES) != 0; }

    static Element element(const PassInput *in, int64_t k, uint32_t c) {
        const uint8_t price = static_cast<const uint8_t *>(in->prices)[k];
        Element e;
        e.price = _mm256_set1_epi8(char(price));
        const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                              0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        e.shuffle = _mm256_xor_si256(lane, _mm256_set1_epi8(char(c & 15)));
        e.partner = c >> 5;
        e.shape = (in->cover[k] ? 0 : PRICE_ON_1) | (c & 16 ? CROSS_HALVES : 0);
        e.generic = false;
        e.path = in->path_store ? reinterpret_cast<uint32_t *>(in->path_store) +
                                      (k - in->first) * in->words_per_column
                                : nullptr;
        return e;
    }

    static Step step(const Element &e) { return Step{e.price, e.shuffle, e.path}; }

    template <bool SWAP> static __m256i load(const uint8_t *costs, int64_t i) {
        const __m128i *p = reinterpret_cast<const __m128i *>(costs) + 2 * i;
        if (!SWAP) return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(p + 1)),
                                       _mm_load_si128(p), 1);
    }

    template <bool SWAP> static void store(uint8_t *costs, int64_t i, __m256i v) {
        __m128i *p = reinterpret_cast<__m128i *>(costs) + 2 * i;
        if (!SWAP) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(p), v);
            return;
        }
        _mm_store_si128(p, _mm256_extracti128_si256(v, 1));
        _mm_store_si128(p + 1, _mm256_castsi256_si128(v));
    }

    static __m256i kept_bytes(__m256i x) { return _mm256_and_si256(x, _mm256_set1_epi16(0x00FF)); }

    static __m256i renormalise(__m256i r, __m256i sub) {
        const __m256i inf = _mm256_set1_epi8(-1);
        return _mm256_sub_epi8(r, _mm256_andnot_si256(_mm256_cmpeq_epi8(r, inf), sub));
    }

    static __m128i loadu(const uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    // Vector q after the pruning: the even bytes of vectors 2q and 2q + 1 of the moved
    // buffer, put side by side as halves and packed by one in-half pack, then renormalised.
    template <bool SWAP>
    static __m256i load_pruned(const uint8_t *from, int64_t q, const Prune &prune) {
        const uint8_t *p = from + 64 * q, *lo = SWAP ? p + 32 : p, *hi = SWAP ? p : p + 32;
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(lo)), loadu(hi), 1);
        const __m256i y =
            _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(lo + 16)), loadu(hi + 16), 1);
        return renormalise(_mm256_packus_epi16(kept_bytes(x), kept_bytes(y)), prune.sub);
    }

    static void prune_into(const uint8_t *from, uint8_t *to, int64_t vectors, const Prune &prune) {
        if (vectors == 1) {
            // One vector: its kept bytes are the lower half, the upper half is 255.
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
            const __m256i r =
                renormalise(_mm256_packus_epi16(kept_bytes(v), _mm256_setzero_si256()), prune.sub);
            const __m128i lo =
                _mm_unpacklo_epi64(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
            _mm_store_si128(reinterpret_cast<__m128i *>(to), lo);
            _mm_store_si128(reinterpret_cast<__m128i *>(to) + 1, _mm_set1_epi8(-1));
            return;
        }
        for (int64_t q = 0; q < vectors / 2; q++)
            store<false>(to, q, load_pruned<false>(from, q, prune));
        std::memset(to + 16 * vectors, INFINITE_COST8, size_t(16 * vectors));
    }

    template <bool STATS> static void gather(Acc &s, __m256i v) {
        if (!STATS) return;
        s.hi = _mm256_max_epu8(s.hi, _mm256_sub_epi8(v, _mm256_set1_epi8(-1)));
        s.lo = _mm256_min_epu8(s.lo, v);
    }

    // Path bits of a vector as stored: a vector held swapped has its 16-bit halves swapped.
    template <bool SWAP> static uint32_t path_word(__m256i cost, __m256i cand1) {
        const uint32_t m = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(cost, cand1)));
        return SWAP ? m >> 16 | m << 16 : m;
    }

    // Butterfly of vectors a (index ia, held swapped when SA) and b (ib, SB).
    template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
    static void butterfly(__m256i &a, __m256i &b, const Step e, int64_t ia, int64_t ib, Acc &s) {
        static_assert(SA != SB ? crosses(SHAPE) : !crosses(SHAPE), "");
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

    // The butterfly when y is 255: x's 1-candidate is 255, so x keeps its 0-candidate and
    // its path bit says whether that is 255; y's 0-candidate is 255, so y is its
    // 1-candidate, path bits all 1.
    template <int SHAPE, bool SX, bool SY, bool PATH, bool STATS>
    static void butterfly_inf(__m256i &x, __m256i &y, const Step e, int64_t ix, int64_t iy,
                              Acc &s) {
        static_assert(SX != SY ? crosses(SHAPE) : !crosses(SHAPE), "");
        __m256i y1 = _mm256_shuffle_epi8(x, e.shuffle);
        if (SHAPE & PRICE_ON_1)
            y1 = _mm256_adds_epu8(y1, e.price);
        else
            x = _mm256_adds_epu8(x, e.price);
        y = y1;
        if (PATH) {
            e.path[ix] = path_word<SX>(x, _mm256_set1_epi8(-1));
            e.path[iy] = 0xFFFFFFFFu;
        }
        gather<STATS>(s, x);
        gather<STATS>(s, y);
    }

    template <bool PATH> static void sweep_generic(uint8_t *, int64_t, const Element &) {}

    static Acc block_acc(bool odd) {
        Acc s;
        s.hi = _mm256_setzero_si256();
        s.lo = _mm256_set1_epi8(-1);
        s.drop = odd ? _mm256_set1_epi16(0x00FF) : _mm256_set1_epi16(int16_t(0xFF00));
        return s;
    }

    static unsigned acc_max(const Acc &s) { return reduce_max(s.hi); }
    static unsigned acc_kept_min(const Acc &s) { return reduce_min(_mm256_or_si256(s.lo, s.drop)); }
    static Prune prune_of(bool odd, unsigned sub) {
        return Prune{odd ? 1 : 0, _mm256_set1_epi8(char(sub))};
    }

    // Largest and smallest byte of v: the pairs of bytes of each 16-bit word reduced to its
    // low byte, then phminposuw over the eight words (the largest as the smallest
    // complement).
    static unsigned reduce_max(__m256i v) {
        __m128i x = _mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_max_epu8(x, _mm_srli_epi16(x, 8));
        x = _mm_andnot_si128(x, _mm_set1_epi16(0x00FF));
        return 255u - (unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(x))) & 0xFFFF);
    }

    static unsigned reduce_min(__m256i v) {
        __m128i x = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_min_epu8(x, _mm_srli_epi16(x, 8));
        return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(x))) & 0xFFFF;
    }
};

} // namespace

int forward_byte_avx2(const PassInput *in, ByteState *state) {
    return run_byte_range<ByteLanes>(in, state);
}

} // namespace quill

#include "avx2_end.h"

#endif
