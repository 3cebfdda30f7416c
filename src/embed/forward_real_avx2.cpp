// Real-cost forward pass with 256-bit vectors: 8 states per vector, on the shared sweep
// schedule (sweep.h, sweep_blocks.h). This file holds the lane operations.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cmath>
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
// 0-candidate, which in-half permutation it needs (lane ^ 1 or lane ^ 3), and whether the
// permutation crosses the 128-bit halves (bit 2 of c).
//
// The other candidate gets cost 0, and its addition is left out: a state cost is never
// -0.0 (costs start at +0 and +Inf, and a sum is -0 only when both terms are), so adding
// +0 changes no cost, NaN included.
//
// Shuffles across the 128-bit halves are slow on some cores, so none is used in a sweep: a
// vector may be held in registers with its halves swapped (loaded and stored as two
// halves), chosen so that the two vectors of every butterfly face each other within halves.
enum { PRICE_ON_1 = 1, LANE_XOR_3 = 2, CROSS_HALVES = 4 };

struct RealLanes {
    using V = __m256;
    using Cost = float;
    static constexpr int STATES = 8;
    static constexpr int SHAPES = 8;
    static constexpr bool HAS_STATS = false;

    // One cover element: its price, its lane permutation c & 7 (for the generic sweep), the
    // partner distance c >> 3 in vectors, and its path column (one byte per vector).
    struct Element {
        __m256 price;
        int lanes;
        int64_t partner;
        int shape;
        bool generic; // c even: no fixed in-half permutation, see sweep_generic
        uint8_t *path;
    };
    // What a sweep reads of an element, copied into locals so that the compiler keeps them
    // in registers across the path stores.
    struct Step {
        __m256 price;
        uint8_t *path;
    };
    struct Acc {};
    struct Prune {
        int odd;
    };

    static constexpr bool crosses(int shape) { return (shape & CROSS_HALVES) != 0; }

    static Element element(const PassInput *in, int64_t k, uint32_t c) {
        const double *prices = static_cast<const double *>(in->prices);
        Element e;
        e.price = _mm256_set1_ps(float(prices[k]));
        const int l = int(c & 7);
        e.lanes = l;
        e.partner = c >> 3;
        e.shape = (in->cover[k] ? 0 : PRICE_ON_1) | ((l & 3) == 3 ? LANE_XOR_3 : 0) |
                  (l & 4 ? CROSS_HALVES : 0);
        e.generic = (c & 1) == 0;
        e.path =
            in->path_store ? in->path_store + (k - in->first) * (in->state_count / 8) : nullptr;
        return e;
    }

    static Step step(const Element &e) { return Step{e.price, e.path}; }

    template <bool SWAP> static __m256 load(const float *costs, int64_t i) {
        const float *p = costs + 8 * i;
        if (!SWAP) return _mm256_load_ps(p);
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(p + 4)), _mm_load_ps(p), 1);
    }

    template <bool SWAP> static void store(float *costs, int64_t i, __m256 v) {
        float *p = costs + 8 * i;
        if (!SWAP) {
            _mm256_store_ps(p, v);
            return;
        }
        _mm_store_ps(p, _mm256_extractf128_ps(v, 1));
        _mm_store_ps(p + 4, _mm256_castps256_ps128(v));
    }

    // Vector q after the pruning: lanes 0, 2, 4 and 6 of vectors 2q and 2q + 1 of the moved
    // buffer, put side by side as halves and picked by one in-half shuffle.
    template <bool SWAP> static __m256 load_pruned(const float *from, int64_t q, Prune) {
        const float *p = from + 16 * q, *lo = SWAP ? p + 8 : p, *hi = SWAP ? p : p + 8;
        const __m256 x =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
        const __m256 y = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo + 4)),
                                              _mm_loadu_ps(hi + 4), 1);
        return _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    }

    static void prune_into(const float *from, float *to, int64_t vectors, Prune prune) {
        for (int64_t q = 0; q < vectors / 2; q++)
            store<false>(to, q, load_pruned<false>(from, q, prune));
        const __m256 inf = _mm256_set1_ps(INFINITY);
        for (int64_t q = vectors / 2; q < vectors; q++) _mm256_store_ps(to + 8 * q, inf);
    }

    // Path bits of a vector as stored: a vector held swapped has its nibbles swapped.
    template <bool SWAP> static uint8_t path_byte(__m256 cand0, __m256 cand1) {
        const uint8_t m = uint8_t(_mm256_movemask_ps(_mm256_cmp_ps(cand0, cand1, _CMP_NLT_UQ)));
        return SWAP ? uint8_t(m >> 4 | m << 4) : m;
    }

    template <int SHAPE> static __m256 permute_in_halves(__m256 v) {
        if (SHAPE & LANE_XOR_3) return _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
        return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
    }

    template <bool STATS> static void gather(Acc &, __m256) {}

    // Butterfly of vectors a (index ia, held swapped when SA) and b (ib, SB). minps keeps
    // its first operand only when it is smaller, so ties go to the 1-candidate, and cmpnlt
    // is that same choice as a bit (also for NaN).
    template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
    static void butterfly(__m256 &a, __m256 &b, const Step e, int64_t ia, int64_t ib, Acc &) {
        static_assert(SA != SB ? crosses(SHAPE) : !crosses(SHAPE), "");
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

    // The butterfly when y is +Inf: x's 1-candidate is +Inf (a price added to +Inf leaves
    // it, as no price is -Inf or NaN), and y's 0-candidate is +Inf, which minps never keeps
    // and cmpnlt always passes over, NaN included: y is its 1-candidate, path bits all 1.
    template <int SHAPE, bool SX, bool SY, bool PATH, bool STATS>
    static void butterfly_inf(__m256 &x, __m256 &y, const Step e, int64_t ix, int64_t iy, Acc &) {
        static_assert(SX != SY ? crosses(SHAPE) : !crosses(SHAPE), "");
        const __m256 inf = _mm256_set1_ps(INFINITY);
        __m256 x0 = x, y1 = permute_in_halves<SHAPE>(x);
        if (SHAPE & PRICE_ON_1)
            y1 = _mm256_add_ps(y1, e.price);
        else
            x0 = _mm256_add_ps(x0, e.price);
        x = _mm256_min_ps(x0, inf);
        y = y1;
        if (PATH) {
            e.path[ix] = path_byte<SX>(x0, inf);
            e.path[iy] = 0xFF;
        }
    }

    // Any column, even ones included, with full-width permutations.
    template <bool PATH>
    static void sweep_generic(float *costs, int64_t vectors, const Element &e) {
        const __m256 zero = _mm256_setzero_ps();
        const bool on_1 = (e.shape & PRICE_ON_1) != 0;
        const __m256 cost0 = on_1 ? zero : e.price, cost1 = on_1 ? e.price : zero;
        const __m256i lanes =
            _mm256_xor_si256(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(e.lanes));
        for (int64_t i = 0; i < vectors; i++) {
            const int64_t ib = i ^ e.partner;
            if (ib < i) continue;
            const __m256 a = load<false>(costs, i), b = load<false>(costs, ib);
            const __m256 a0 = _mm256_add_ps(a, cost0), b0 = _mm256_add_ps(b, cost0);
            const __m256 a1 = _mm256_add_ps(_mm256_permutevar8x32_ps(b, lanes), cost1);
            const __m256 b1 = _mm256_add_ps(_mm256_permutevar8x32_ps(a, lanes), cost1);
            store<false>(costs, i, _mm256_min_ps(a0, a1));
            if (ib != i) store<false>(costs, ib, _mm256_min_ps(b0, b1));
            if (PATH) {
                e.path[i] = path_byte<false>(a0, a1);
                e.path[ib] = path_byte<false>(b0, b1);
            }
        }
    }

    static Prune prune_of(bool odd) { return Prune{odd ? 1 : 0}; }
};

} // namespace

void forward_real_avx2(const PassInput *in, float *costs) {
    run_real_range<RealLanes>(in, costs);
}

} // namespace quill

#include "avx2_end.h"

#endif
