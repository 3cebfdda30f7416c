// Real-cost forward pass with 128-bit NEON vectors (AArch64): 4 states per vector, on the
// shared sweep schedule (sweep.h, sweep_blocks.h). This file holds the lane operations.
#include "forward.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <cmath>
#include <cstring>
#include <utility>

#include <arm_neon.h>

#include "kernel_common.h"
#include "quill/matrix.h"

#include "sweep.h"
#include "sweep_blocks.h"

// The lane operations are small, but GCC leaves some out of line in the larger sweeps,
// where a call costs more than the operation.
#if defined(_MSC_VER) && !defined(__clang__)
#define QUILL_ALWAYS_INLINE __forceinline
#else
#define QUILL_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace quill {
namespace {

// An element's shape says whether the price goes to the 1-candidate (cover bit 0) or to the
// 0-candidate, and which lane permutation it needs (lane ^ (c & 3)); every permutation of 4
// lanes is one or two instructions, so no column needs the generic sweep and no vector is
// held with its halves swapped.
//
// The other candidate gets cost 0, and its addition is left out: a state cost is never
// -0.0 (costs start at +0 and +Inf, and a sum is -0 only when both terms are), so adding
// +0 changes no cost, NaN included.
//
// The new cost is picked by a compare and a bit select, not vminq (which gives NaN for a
// NaN operand and either zero for ±0): the 0-candidate only when it is smaller, so ties
// and NaN go to the 1-candidate and its path bit 1, as in the plain form.
enum { PRICE_ON_1 = 1, LANE_SHIFT = 1 };

struct RealLanes {
    using V = float32x4_t;
    using Cost = float;
    static constexpr int STATES = 4;
    static constexpr int SHAPES = 8;
    static constexpr bool HAS_STATS = false;

    // One cover element: its price, the partner distance c >> 2 in vectors, and its path
    // column (4 bits per vector, two vectors a byte, the even one in the low half).
    struct Element {
        float32x4_t price;
        int64_t partner;
        int shape;
        bool generic; // never
        uint8_t *path;
    };
    // What a sweep reads of an element, copied into locals so that the compiler keeps them
    // in registers across the path stores.
    struct Step {
        float32x4_t price;
        uint8_t *path;
    };
    struct Acc {};
    struct Prune {
        int odd;
    };

    static constexpr bool crosses(int) { return false; }

    static Element element(const PassInput *in, int64_t k, uint32_t c) {
        const double *prices = static_cast<const double *>(in->prices);
        Element e;
        e.price = vdupq_n_f32(float(prices[k]));
        e.partner = c >> 2;
        e.shape = (in->cover[k] ? 0 : PRICE_ON_1) | int(c & 3) << LANE_SHIFT;
        e.generic = false;
        e.path =
            in->path_store ? in->path_store + (k - in->first) * (in->state_count / 8) : nullptr;
        return e;
    }

    static Step step(const Element &e) { return Step{e.price, e.path}; }

    template <bool SWAP> static float32x4_t load(const float *costs, int64_t i) {
        return vld1q_f32(costs + 4 * i);
    }

    template <bool SWAP> static void store(float *costs, int64_t i, float32x4_t v) {
        vst1q_f32(costs + 4 * i, v);
    }

    // Vector q after the pruning: lanes 0 and 2 of vectors 2q and 2q + 1 of the moved
    // buffer, as one de-interleaving load.
    template <bool SWAP> static float32x4_t load_pruned(const float *from, int64_t q, Prune) {
        return vld2q_f32(from + 8 * q).val[0];
    }

    // In place allowed: vector q is written after the loads of vectors 2q and 2q + 1.
    static void prune_into(const float *from, float *to, int64_t vectors, Prune prune) {
        for (int64_t q = 0; q < vectors / 2; q++)
            store<false>(to, q, load_pruned<false>(from, q, prune));
        const float32x4_t inf = vdupq_n_f32(INFINITY);
        for (int64_t q = vectors / 2; q < vectors; q++) vst1q_f32(to + 4 * q, inf);
    }

    // Lane l of the result is lane l ^ X of v.
    template <int X> static float32x4_t permute(float32x4_t v) {
        if (X == 0) return v;
        if (X == 1) return vrev64q_f32(v);
        if (X == 2) return vextq_f32(v, v, 2);
        return vrev64q_f32(vextq_f32(v, v, 2));
    }

    // The path bits of a (mask of the lanes that keep the 0-candidate) in bits 0-3, of b in
    // bits 4-7.
    QUILL_ALWAYS_INLINE static unsigned path_bits(uint32x4_t keep0_a, uint32x4_t keep0_b) {
        static const uint32_t low[4] = {1, 2, 4, 8}, high[4] = {16, 32, 64, 128};
        const uint32x4_t bits =
            vorrq_u32(vbicq_u32(vld1q_u32(low), keep0_a), vbicq_u32(vld1q_u32(high), keep0_b));
        return vaddvq_u32(bits);
    }

    // The 4 path bits of vector i: its half of byte i / 2, the low half for even i. The
    // other half is kept, so a and b may share a byte (partner 1) or be one vector
    // (partner 0).
    QUILL_ALWAYS_INLINE static void put_bits(uint8_t *path, int64_t i, unsigned bits) {
        const unsigned shift = unsigned(i & 1) * 4;
        uint8_t *p = path + (i >> 1);
        *p = uint8_t((*p & ~(15u << shift)) | bits << shift);
    }

    QUILL_ALWAYS_INLINE static void put_pair(uint8_t *path, int64_t ia, int64_t ib, unsigned bits) {
        put_bits(path, ia, bits & 15);
        put_bits(path, ib, bits >> 4);
    }

    template <bool STATS> static void gather(Acc &, float32x4_t) {}

    // Butterfly of vectors a (index ia) and b (ib).
    template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
    QUILL_ALWAYS_INLINE static void butterfly(float32x4_t &a, float32x4_t &b, const Step e,
                                              int64_t ia, int64_t ib, Acc &) {
        constexpr int X = SHAPE >> LANE_SHIFT;
        float32x4_t a0 = a, b0 = b;
        float32x4_t a1 = permute<X>(b), b1 = permute<X>(a);
        if (SHAPE & PRICE_ON_1) {
            a1 = vaddq_f32(a1, e.price);
            b1 = vaddq_f32(b1, e.price);
        } else {
            a0 = vaddq_f32(a0, e.price);
            b0 = vaddq_f32(b0, e.price);
        }
        const uint32x4_t keep_a = vcltq_f32(a0, a1), keep_b = vcltq_f32(b0, b1);
        a = vbslq_f32(keep_a, a0, a1);
        b = vbslq_f32(keep_b, b0, b1);
        if (PATH) put_pair(e.path, ia, ib, path_bits(keep_a, keep_b));
    }

    // The butterfly when y is +Inf: x's 1-candidate is +Inf (a price added to +Inf leaves
    // it, as no price is -Inf or NaN), so x keeps its 0-candidate when that is below +Inf;
    // y's 0-candidate is +Inf, which is never below anything: y is its 1-candidate, path bits
    // all 1.
    template <int SHAPE, bool SX, bool SY, bool PATH, bool STATS>
    QUILL_ALWAYS_INLINE static void butterfly_inf(float32x4_t &x, float32x4_t &y, const Step e,
                                                  int64_t ix, int64_t iy, Acc &) {
        constexpr int X = SHAPE >> LANE_SHIFT;
        const float32x4_t inf = vdupq_n_f32(INFINITY);
        float32x4_t x0 = x, y1 = permute<X>(x);
        if (SHAPE & PRICE_ON_1)
            y1 = vaddq_f32(y1, e.price);
        else
            x0 = vaddq_f32(x0, e.price);
        const uint32x4_t keep_x = vcltq_f32(x0, inf);
        x = vbslq_f32(keep_x, x0, inf);
        y = y1;
        if (PATH) put_pair(e.path, ix, iy, path_bits(keep_x, vdupq_n_u32(0)));
    }

    template <bool PATH> static void sweep_generic(float *, int64_t, const Element &) {}

    static Prune prune_of(bool odd) { return Prune{odd ? 1 : 0}; }
};

} // namespace

void forward_real_neon(const PassInput *in, float *costs) {
    run_real_range<RealLanes>(in, costs);
}

} // namespace quill

#undef QUILL_ALWAYS_INLINE

#endif
