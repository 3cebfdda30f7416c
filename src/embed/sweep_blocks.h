// What the forms on the sweep schedule (sweep.h) keep across blocks, and their entry
// points, written once over a lane-operations type L. Included after sweep.h, inside the
// form's instruction-set region; everything here is static to that file.
//
// The 8-bit forms: the minimum of an element's new costs is always the minimum of its old
// costs (one of cost0 and cost1 is 0, so the cheapest old state passes its cost on
// unchanged, and a saturating sum never falls below its inputs). After an element's
// renormalisation the minimum is 0, so within a block only the first element has a
// non-zero minimum, and that minimum is the smallest cost that the previous pruning kept.
// The price-limit test keeps every finite sum of a block's first element below 255, so
// subtracting that minimum before the element instead of after it gives the same costs and
// path bits. These forms therefore renormalise while pruning, and only a block's last
// element gathers the maximum (for the spread) and the minimum of the states that the
// pruning keeps. The state between ranges (spread, start_min) means the same in all of them.
//
// L provides, for the 8-bit forms: block_acc(odd): the statistics' start of a block;
// acc_max(acc): the largest gathered cost + 1 (0 for none); acc_kept_min(acc): the smallest
// kept cost (255 for none); prune_of(odd, sub): the pruning that keeps parity odd and
// subtracts sub.
#ifndef QUILL_EMBED_SWEEP_BLOCKS_H
#define QUILL_EMBED_SWEEP_BLOCKS_H

#include "sweep.h"

namespace quill {
namespace {

// The real pass keeps nothing across blocks but the state.
template <class L> struct RealBlocks {
    int begin(const PassInput *, const PassBlock &, int64_t) { return 0; }
    typename L::Acc acc(const PassBlock &) { return typename L::Acc{}; }
    typename L::Prune end(const PassBlock &blk, const typename L::Acc &) {
        return L::prune_of(blk.odd);
    }
};

// The spread and smallest kept cost of the last block, and the offset of the costs.
template <class L> struct ByteBlocks {
    const uint8_t *prices;
    int64_t offset;
    unsigned spread, start_min;
    bool all_infinite;

    int begin(const PassInput *, const PassBlock &blk, int64_t k) {
        // With no finite state left every element has minimum 255 and maximum 0.
        all_infinite = start_min == 255;
        if (blk.t0 == 0) {
            // The block's first price must fit beside the spread its last element left.
            if (unsigned(prices[k]) + spread >= 254) return 1;
            offset += all_infinite ? int64_t(255) * blk.width : int64_t(start_min);
        }
        return 0;
    }

    typename L::Acc acc(const PassBlock &blk) { return L::block_acc(blk.odd); }

    typename L::Prune end(const PassBlock &blk, const typename L::Acc &s) {
        const unsigned hi_plus = L::acc_max(s);
        const unsigned hi = hi_plus ? hi_plus - 1 : 0;
        spread = hi - (all_infinite ? 255u : 0u);
        start_min = L::acc_kept_min(s);
        return L::prune_of(blk.odd, start_min);
    }
};

template <class L> void run_real_range(const PassInput *in, float *costs) {
    RealBlocks<L> blocks;
    if (in->path_store)
        sweep_range<L, true>(in, costs, &blocks);
    else
        sweep_range<L, false>(in, costs, &blocks);
}

template <class L> int run_byte_range(const PassInput *in, ByteState *state) {
    ByteBlocks<L> blocks;
    blocks.prices = static_cast<const uint8_t *>(in->prices);
    blocks.offset = state->offset;
    blocks.spread = state->spread;
    blocks.start_min = state->start_min;
    blocks.all_infinite = false;
    const int failed = in->path_store ? sweep_range<L, true>(in, state->costs, &blocks)
                                      : sweep_range<L, false>(in, state->costs, &blocks);
    state->offset = blocks.offset;
    state->spread = blocks.spread;
    state->start_min = blocks.start_min;
    return failed;
}

} // namespace
} // namespace quill

#endif
