// Real-cost forward pass with 512-bit vectors: 16 states per vector, on the shared sweep
// schedule (sweep.h, sweep_blocks.h). This file holds the lane operations.
//
// A full-width lane permutation (vpermps) serves every column, so a vector is never held
// with swapped halves and no column needs the generic sweep; the compares go into mask
// registers, which are the vector's 16 path bits as stored.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cmath>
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
// candidate gets cost 0 and its addition is left out (a state cost is never -0.0, so
// adding +0 changes no cost, NaN included).
enum { PRICE_ON_1 = 1 };

struct RealLanes {
    using V = __m512;
    using Cost = float;
    static constexpr int STATES = 16;
    static constexpr int SHAPES = 2;
    static constexpr bool HAS_STATS = false;

    // One cover element: its price, the lane permutation lane ^ (c & 15), the partner
    // distance c >> 4 in vectors, and its path column (16 bits per vector).
    struct Element {
        __m512 price;
        __m512i lanes;
        int64_t partner;
        int shape;
        bool generic; // never: vpermps takes every lane permutation
        uint16_t *path;
    };
    struct Step {
        __m512 price;
        __m512i lanes;
        uint16_t *path;
    };
    struct Acc {};
    // The loads stay aligned and the permute picks the kept parity, so the buffer is not
    // moved (odd 0).
    struct Prune {
        int odd;
        __m512i pick;
    };

    static constexpr bool crosses(int) { return false; }

    static Element element(const PassInput *in, int64_t k, uint32_t c) {
        const double *prices = static_cast<const double *>(in->prices);
        Element e;
        e.price = _mm512_set1_ps(float(prices[k]));
        e.lanes = _mm512_xor_si512(
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            _mm512_set1_epi32(int(c & 15)));
        e.partner = c >> 4;
        e.shape = in->cover[k] ? 0 : PRICE_ON_1;
        e.generic = false;
        e.path = in->path_store ? reinterpret_cast<uint16_t *>(
                                      in->path_store + (k - in->first) * (in->state_count / 8))
                                : nullptr;
        return e;
    }

    static Step step(const Element &e) { return Step{e.price, e.lanes, e.path}; }

    template <bool SWAP> static __m512 load(const float *costs, int64_t i) {
        static_assert(!SWAP, "");
        return _mm512_load_ps(costs + 16 * i);
    }

    template <bool SWAP> static void store(float *costs, int64_t i, __m512 v) {
        static_assert(!SWAP, "");
        _mm512_store_ps(costs + 16 * i, v);
    }

    // Vector q after the pruning: the kept lanes of vectors 2q and 2q + 1, by one permute.
    template <bool SWAP> static __m512 load_pruned(const float *from, int64_t q, const Prune &p) {
        static_assert(!SWAP, "");
        return _mm512_permutex2var_ps(load<false>(from, 2 * q), p.pick,
                                      load<false>(from, 2 * q + 1));
    }

    static void prune_into(const float *from, float *to, int64_t vectors, const Prune &p) {
        for (int64_t q = 0; q < vectors / 2; q++)
            store<false>(to, q, load_pruned<false>(from, q, p));
        const __m512 inf = _mm512_set1_ps(INFINITY);
        for (int64_t q = vectors / 2; q < vectors; q++) store<false>(to, q, inf);
    }

    template <bool STATS> static void gather(Acc &, __m512) {}

    // Butterfly of vectors a (index ia) and b (ib). minps keeps its first operand only when
    // it is smaller, so ties go to the 1-candidate, and cmpnlt is that same choice as a bit
    // (also for NaN).
    template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
    static void butterfly(__m512 &a, __m512 &b, const Step e, int64_t ia, int64_t ib, Acc &) {
        __m512 a0 = a, b0 = b;
        __m512 a1 = _mm512_permutexvar_ps(e.lanes, b), b1 = _mm512_permutexvar_ps(e.lanes, a);
        if (SHAPE & PRICE_ON_1) {
            a1 = _mm512_add_ps(a1, e.price);
            b1 = _mm512_add_ps(b1, e.price);
        } else {
            a0 = _mm512_add_ps(a0, e.price);
            b0 = _mm512_add_ps(b0, e.price);
        }
        a = _mm512_min_ps(a0, a1);
        b = _mm512_min_ps(b0, b1);
        if (PATH) {
            e.path[ia] = uint16_t(_mm512_cmp_ps_mask(a0, a1, _CMP_NLT_UQ));
            e.path[ib] = uint16_t(_mm512_cmp_ps_mask(b0, b1, _CMP_NLT_UQ));
        }
    }

    // The butterfly when y is +Inf: x's 1-candidate is +Inf (a price added to +Inf leaves
    // it, as no price is -Inf or NaN), and y's 0-candidate is +Inf, which minps never keeps
    // and cmpnlt always passes over, NaN included: y is its 1-candidate, path bits all 1.
    template <int SHAPE, bool SX, bool SY, bool PATH, bool STATS>
    static void butterfly_inf(__m512 &x, __m512 &y, const Step e, int64_t ix, int64_t iy, Acc &) {
        const __m512 inf = _mm512_set1_ps(INFINITY);
        __m512 x0 = x, y1 = _mm512_permutexvar_ps(e.lanes, x);
        if (SHAPE & PRICE_ON_1)
            y1 = _mm512_add_ps(y1, e.price);
        else
            x0 = _mm512_add_ps(x0, e.price);
        x = _mm512_min_ps(x0, inf);
        y = y1;
        if (PATH) {
            e.path[ix] = uint16_t(_mm512_cmp_ps_mask(x0, inf, _CMP_NLT_UQ));
            e.path[iy] = 0xFFFF;
        }
    }

    template <bool PATH> static void sweep_generic(float *, int64_t, const Element &) {}

    static Prune prune_of(bool odd) {
        const __m512i even =
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        return Prune{0, _mm512_add_epi32(even, _mm512_set1_epi32(odd ? 1 : 0))};
    }
};

} // namespace

void forward_real_avx512(const PassInput *in, float *costs) {
    run_real_range<RealLanes>(in, costs);
}

} // namespace quill

#include "avx512_end.h"

#endif
