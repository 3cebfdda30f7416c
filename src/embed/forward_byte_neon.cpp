// 8-bit forward pass with 128-bit NEON vectors (AArch64): 16 states per vector, on the
// shared sweep schedule (sweep.h) with the 8-bit forms' block statistics (sweep_blocks.h).
// This file holds the lane operations.
#include "forward.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <cstring>
#include <utility>

#include <arm_neon.h>

#include "kernel_common.h"
#include "quill/matrix.h"

#include "sweep.h"
#include "sweep_blocks.h"

namespace quill {
namespace {

// An element's shape says whether the price goes to the 1-candidate (cover bit 0) or to the
// 0-candidate. The other candidate gets cost 0, and a saturating sum with 0 is left out.
// One table lookup takes every permutation of the 16 lanes, so no column needs the generic
// sweep and no vector is held with its halves swapped.
//
// The new cost is the smaller candidate (vminq_u8 is exact on bytes) and its path bit says
// whether it equals the 1-candidate: on equal candidates the bit is 1, as in the plain form.
enum { PRICE_ON_1 = 1 };

struct ByteLanes {
    using V = uint8x16_t;
    using Cost = uint8_t;
    static constexpr int STATES = 16;
    static constexpr int SHAPES = 2;
    static constexpr bool HAS_STATS = true;

    // One cover element: its price, the lane indices lane ^ (c & 15), the partner distance
    // c >> 4 in vectors, and its path column (16 bits per vector).
    struct Element {
        uint8x16_t price, shuffle;
        int64_t partner;
        int shape;
        bool generic; // never
        uint8_t *path;
    };
    // What a sweep reads of an element, copied into locals so that the compiler keeps them
    // in registers across the path stores.
    struct Step {
        uint8x16_t price, shuffle;
        uint8_t *path;
    };
    // Running maximum of the new costs that are not 255 (kept as cost + 1, so 255 enters as
    // 0) and running minimum per lane; the lanes of the states that the pruning drops are
    // set to 255 (drop) only at the block's end, which gives the same minimum.
    struct Acc {
        uint8x16_t hi, lo, drop;
    };
    // The kept parity, and the smallest kept cost, which every kept cost that is not 255
    // loses.
    struct Prune {
        int odd;
        uint8x16_t sub;
    };

    static constexpr bool crosses(int) { return false; }

    static Element element(const PassInput *in, int64_t k, uint32_t c) {
        static const uint8_t lanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const uint8_t price = static_cast<const uint8_t *>(in->prices)[k];
        Element e;
        e.price = vdupq_n_u8(price);
        e.shuffle = veorq_u8(vld1q_u8(lanes), vdupq_n_u8(uint8_t(c & 15)));
        e.partner = c >> 4;
        e.shape = in->cover[k] ? 0 : PRICE_ON_1;
        e.generic = false;
        e.path =
            in->path_store ? in->path_store + (k - in->first) * (in->state_count / 8) : nullptr;
        return e;
    }

    static Step step(const Element &e) { return Step{e.price, e.shuffle, e.path}; }

    template <bool SWAP> static uint8x16_t load(const uint8_t *costs, int64_t i) {
        return vld1q_u8(costs + 16 * i);
    }

    template <bool SWAP> static void store(uint8_t *costs, int64_t i, uint8x16_t v) {
        vst1q_u8(costs + 16 * i, v);
    }

    static uint8x16_t renormalise(uint8x16_t r, uint8x16_t sub) {
        return vsubq_u8(r, vbicq_u8(sub, vceqq_u8(r, vdupq_n_u8(255))));
    }

    // Vector q after the pruning: the even bytes of vectors 2q and 2q + 1 of the moved
    // buffer, as one de-interleaving load, then renormalised.
    template <bool SWAP>
    static uint8x16_t load_pruned(const uint8_t *from, int64_t q, const Prune &prune) {
        return renormalise(vld2q_u8(from + 32 * q).val[0], prune.sub);
    }

    // In place allowed: vector q is written after the loads of vectors 2q and 2q + 1.
    static void prune_into(const uint8_t *from, uint8_t *to, int64_t vectors, const Prune &prune) {
        for (int64_t q = 0; q < vectors / 2; q++)
            store<false>(to, q, load_pruned<false>(from, q, prune));
        std::memset(to + 8 * vectors, INFINITE_COST8, size_t(8 * vectors));
    }

    template <bool STATS> static void gather(Acc &s, uint8x16_t v) {
        if (!STATS) return;
        s.hi = vmaxq_u8(s.hi, vaddq_u8(v, vdupq_n_u8(1)));
        s.lo = vminq_u8(s.lo, v);
    }

    // The path bits of a and b (lanes all ones for bit 1): a's 16 in bits 0-15, b's in
    // 16-31, by three pairwise additions of the lanes' weights.
    static uint32_t path_bits(uint8x16_t a, uint8x16_t b) {
        static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                            1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(weights);
        uint8x16_t x = vpaddq_u8(vandq_u8(a, w), vandq_u8(b, w));
        x = vpaddq_u8(x, x);
        x = vpaddq_u8(x, x);
        return vgetq_lane_u32(vreinterpretq_u32_u8(x), 0);
    }

    // The bits of vector i at bytes 2i and 2i + 1, low lanes first.
    static void put_bits(uint8_t *path, int64_t i, uint32_t bits) {
        path[2 * i] = uint8_t(bits);
        path[2 * i + 1] = uint8_t(bits >> 8);
    }

    // Butterfly of vectors a (index ia) and b (ib).
    template <int SHAPE, bool SA, bool SB, bool PATH, bool STATS>
    static void butterfly(uint8x16_t &a, uint8x16_t &b, const Step e, int64_t ia, int64_t ib,
                          Acc &s) {
        uint8x16_t a1 = vqtbl1q_u8(b, e.shuffle), b1 = vqtbl1q_u8(a, e.shuffle);
        if (SHAPE & PRICE_ON_1) {
            a1 = vqaddq_u8(a1, e.price);
            b1 = vqaddq_u8(b1, e.price);
            a = vminq_u8(a, a1);
            b = vminq_u8(b, b1);
        } else {
            a = vminq_u8(vqaddq_u8(a, e.price), a1);
            b = vminq_u8(vqaddq_u8(b, e.price), b1);
        }
        if (PATH) {
            const uint32_t bits = path_bits(vceqq_u8(a, a1), vceqq_u8(b, b1));
            put_bits(e.path, ia, bits);
            put_bits(e.path, ib, bits >> 16);
        }
        gather<STATS>(s, a);
        gather<STATS>(s, b);
    }

    // The butterfly when y is 255: x's 1-candidate is 255, so x keeps its 0-candidate and
    // its path bit says whether that is 255; y's 0-candidate is 255, so y is its
    // 1-candidate, path bits all 1.
    template <int SHAPE, bool SX, bool SY, bool PATH, bool STATS>
    static void butterfly_inf(uint8x16_t &x, uint8x16_t &y, const Step e, int64_t ix, int64_t iy,
                              Acc &s) {
        uint8x16_t y1 = vqtbl1q_u8(x, e.shuffle);
        if (SHAPE & PRICE_ON_1)
            y1 = vqaddq_u8(y1, e.price);
        else
            x = vqaddq_u8(x, e.price);
        y = y1;
        if (PATH) {
            const uint32_t bits = path_bits(vceqq_u8(x, vdupq_n_u8(255)), vdupq_n_u8(0));
            put_bits(e.path, ix, bits);
            put_bits(e.path, iy, 0xFFFF);
        }
        gather<STATS>(s, x);
        gather<STATS>(s, y);
    }

    template <bool PATH> static void sweep_generic(uint8_t *, int64_t, const Element &) {}

    static Acc block_acc(bool odd) {
        Acc s;
        s.hi = vdupq_n_u8(0);
        s.lo = vdupq_n_u8(255);
        // Little-endian words: 0x00FF sets the even (dropped when odd) lanes.
        s.drop = vreinterpretq_u8_u16(vdupq_n_u16(odd ? 0x00FF : 0xFF00));
        return s;
    }

    static unsigned acc_max(const Acc &s) { return vmaxvq_u8(s.hi); }
    static unsigned acc_kept_min(const Acc &s) { return vminvq_u8(vorrq_u8(s.lo, s.drop)); }
    static Prune prune_of(bool odd, unsigned sub) {
        return Prune{odd ? 1 : 0, vdupq_n_u8(uint8_t(sub))};
    }
};

} // namespace

int forward_byte_neon(const PassInput *in, ByteState *state) {
    return run_byte_range<ByteLanes>(in, state);
}

} // namespace quill

#endif
