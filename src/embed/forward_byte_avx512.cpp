// 8-bit forward pass with 512-bit vectors: 64 states per vector, on the shared sweep
// schedule (sweep.h) with the 8-bit forms' block statistics (sweep_blocks.h). This file
// holds the lane operations. A state of fewer than 64 states (h < 6) is left to the
// 256-bit form, whose state between ranges means the same.
//
// A full-width byte permutation (vpermb) serves every column, so a vector is never held
// with swapped halves; the compares go into mask registers, which are the vector's 64
// path bits as stored.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cstring>
#include <immintrin.h>
#include <utility>

#include "kernel_common.h"
#include "quill/matrix.h"

#include "avx512_begin.h"

#include "sweep.h"
#include "sweep_blocks.h"

namespace quill {
namespace {

// The price goes to the 1-candidate (cover bit 0) or to the 0-candidate; the other
// candidate gets cost 0, and a saturating sum with 0 is left out.
enum { PRICE_ON_1 = 1 };

struct ByteLanes {
    using V = __m512i;
    using Cost = uint8_t;
    static constexpr int STATES = 64;
    static constexpr int SHAPES = 2;
    static constexpr bool HAS_STATS = true;

    // One cover element: its price, the byte permutation lane ^ (c & 63), the partner
    // distance c >> 6 in vectors, and its path column (64 bits per vector).
    struct Element {
        __m512i price, lanes;
        int64_t partner;
        int shape;
        bool generic; // never: vpermb takes every lane permutation
        uint64_t *path;
    };
    struct Step {
        __m512i price, lanes;
        uint64_t *path;
    };
    // Running maximum of the new costs that are not 255 (kept as cost + 1, so 255 enters as
    // 0) and running minimum per lane; the lanes of the states that the pruning drops are
    // set to 255 (drop) only at the block's end, which gives the same minimum.
    struct Acc {
        __m512i hi, lo, drop;
    };
    // The loads stay aligned and the permute picks the kept parity, so the buffer is not
    // moved (odd 0); sub is the smallest kept cost, which every kept cost that is not 255
    // loses.
    struct Prune {
        int odd;
        __m512i pick, sub;
    };

    static constexpr bool crosses(int) { return false; }

    static Element element(const PassInput *in, int64_t k, uint32_t c) {
        const uint8_t price = static_cast<const uint8_t *>(in->prices)[k];
        Element e;
        e.price = _mm512_set1_epi8(char(price));
        e.lanes = _mm512_xor_si512(lane_index(), _mm512_set1_epi8(char(c & 63)));
        e.partner = c >> 6;
        e.shape = in->cover[k] ? 0 : PRICE_ON_1;
        e.generic = false;
        e.path = in->path_store ? reinterpret_cast<uint64_t *>(
                                      in->path_store + (k - in->first) * (in->state_count / 8))
                                : nullptr;
        return e;
    }

    static __m512i lane_index() {
        return _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                0x0F0E0D0C0B0A0908, 0x0706050403020100);
    }

    static Step step(const Element &e) { return Step{e.price, e.lanes, e.path}; }

    template <bool SWAP> static __m512i load(const uint8_t *costs, int64_t i) {
        static_assert(!SWAP, "");
        return _mm512_load_si512(costs + 64 * i);
    }

    template <bool SWAP> static void store(uint8_t *costs, int64_t i, __m512i v) {
        static_assert(!SWAP, "");
        _mm512_store_si512(costs + 64 * i, v);
    }

    static __m512i renormalise(__m512i r, __m512i sub) {
        return _mm512_mask_sub_epi8(r, _mm512_cmpneq_epi8_mask(r, _mm512_set1_epi8(-1)), r, sub);
    }

    // Vector q after the pruning: the kept bytes of vectors 2q and 2q + 1, by one permute,
    // then renormalised.
    template <bool SWAP>
    static __m512i load_pruned(const uint8_t *from, int64_t q, const Prune &p) {
        static_assert(!SWAP, "");
        return renormalise(_mm512_permutex2var_epi8(load<false>(from, 2 * q), p.pick,
                                                    load<false>(from, 2 * q + 1)),
                           p.sub);
    }

    static void prune_into(const uint8_t *from, uint8_t *to, int64_t vectors, const Prune &p) {
        const __m512i inf = _mm512_set1_epi8(-1);
        if (vectors == 1) {
            // One vector: the kept bytes fill its lower half, the upper half picks 255s.
            store<false>(
                to, 0,
                renormalise(_mm512_permutex2var_epi8(load<false>(from, 0), p.pick, inf), p.sub));
            return;
        }
        for (int64_t q = 0; q < vectors / 2; q++)
            store<false>(to, q, load_pruned<false>(from, q, p));
        for (int64_t q = vectors / 2; q < vectors; q++) store<false>(to, q, inf);
    }

    template <bool STATS> static void gather(Acc &s, __m512i v) {
        if (!STATS) return;
        s.hi = _mm512_max_epu8(s.hi, _mm512_sub_epi8(v, _mm512_set1_epi8(-1)));
        s.lo = _mm512_min_epu8(s.lo, v);
    }

    // Butterfly of vectors a (index ia) and b (ib).
    template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
    static void butterfly(__m512i &a, __m512i &b, const Step e, int64_t ia, int64_t ib, Acc &s) {
        __m512i a1 = _mm512_permutexvar_epi8(e.lanes, b), b1 = _mm512_permutexvar_epi8(e.lanes, a);
        if (SHAPE & PRICE_ON_1) {
            a1 = _mm512_adds_epu8(a1, e.price);
            b1 = _mm512_adds_epu8(b1, e.price);
            a = _mm512_min_epu8(a, a1);
            b = _mm512_min_epu8(b, b1);
        } else {
            a = _mm512_min_epu8(_mm512_adds_epu8(a, e.price), a1);
            b = _mm512_min_epu8(_mm512_adds_epu8(b, e.price), b1);
        }
        if (PATH) {
            e.path[ia] = _mm512_cmpeq_epi8_mask(a, a1);
            e.path[ib] = _mm512_cmpeq_epi8_mask(b, b1);
        }
        gather<STATS>(s, a);
        gather<STATS>(s, b);
    }

    // The butterfly when y is 255: x's 1-candidate is 255, so x keeps its 0-candidate and
    // its path bit says whether that is 255; y's 0-candidate is 255, so y is its
    // 1-candidate, path bits all 1.
    template <int SHAPE, bool SX, bool SY, bool PATH, bool STATS>
    static void butterfly_inf(__m512i &x, __m512i &y, const Step e, int64_t ix, int64_t iy,
                              Acc &s) {
        __m512i y1 = _mm512_permutexvar_epi8(e.lanes, x);
        if (SHAPE & PRICE_ON_1)
            y1 = _mm512_adds_epu8(y1, e.price);
        else
            x = _mm512_adds_epu8(x, e.price);
        y = y1;
        if (PATH) {
            e.path[ix] = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(-1));
            e.path[iy] = ~uint64_t(0);
        }
        gather<STATS>(s, x);
        gather<STATS>(s, y);
    }

    template <bool PATH> static void sweep_generic(uint8_t *, int64_t, const Element &) {}

    static Acc block_acc(bool odd) {
        Acc s;
        s.hi = _mm512_setzero_si512();
        s.lo = _mm512_set1_epi8(-1);
        s.drop = odd ? _mm512_set1_epi16(0x00FF) : _mm512_set1_epi16(int16_t(0xFF00));
        return s;
    }

    static unsigned acc_max(const Acc &s) { return reduce_max(s.hi); }
    static unsigned acc_kept_min(const Acc &s) { return reduce_min(_mm512_or_si512(s.lo, s.drop)); }
    static Prune prune_of(bool odd, unsigned sub) {
        const __m512i even = _mm512_add_epi8(lane_index(), lane_index());
        return Prune{0, _mm512_add_epi8(even, _mm512_set1_epi8(odd ? 1 : 0)),
                     _mm512_set1_epi8(char(sub))};
    }

    // Largest and smallest byte of v: halved down to 128 bits, the pairs of bytes of each
    // 16-bit word reduced to its low byte, then phminposuw over the eight words (the
    // largest as the smallest complement).
    static unsigned reduce_max(__m512i v) {
        const __m256i w =
            _mm256_max_epu8(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
        __m128i x = _mm_max_epu8(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        x = _mm_max_epu8(x, _mm_srli_epi16(x, 8));
        x = _mm_andnot_si128(x, _mm_set1_epi16(0x00FF));
        return 255u - (unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(x))) & 0xFFFF);
    }

    static unsigned reduce_min(__m512i v) {
        const __m256i w =
            _mm256_min_epu8(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
        __m128i x = _mm_min_epu8(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        x = _mm_min_epu8(x, _mm_srli_epi16(x, 8));
        return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(x))) & 0xFFFF;
    }
};

} // namespace

int forward_byte_avx512(const PassInput *in, ByteState *state) {
    if (in->state_count < ByteLanes::STATES) return forward_byte_avx2(in, state);
    return run_byte_range<ByteLanes>(in, state);
}

} // namespace quill

#include "avx512_end.h"

#endif
