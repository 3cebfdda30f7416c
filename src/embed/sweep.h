// The sweep schedule of the vector forms of the forward pass, written once over a
// lane-operations type L (one per cost type and instruction set). A form's file includes
// this header inside its instruction-set region, after its intrinsics headers, and defines
// L; everything here is static to that file. Standard headers (<cstring>, <utility>) must
// come before the instruction-set region.
//
// The schedule:
// - Two consecutive elements of a block touch only the states s, s^c1, s^c2 and s^c1^c2,
//   so one sweep applies both to those four vectors while they sit in registers; every state
//   sees the same additions and minima, in the same order, as in two separate sweeps.
// - A range may start or end anywhere: pairing its elements two by two from its first one
//   gives the same costs and path bits as any other pairing.
// - A block's pruning is not a sweep of its own. It is left pending and done by the next
//   block's first sweep, which reads the kept states of the other buffer as it loads them
//   and takes the upper half (unreachable after a pruning) as +Inf without loading it: every
//   column of a full block has the top state bit, so every butterfly of that sweep pairs a
//   kept state with an unreachable one, which needs half the work. A sweep that cannot (no
//   top bit, partner 0, a column L cannot pair) does the pruning in place first.
// - At large heights one sweep is up to gigabytes of state, so a sweep runs in slices of
//   SLICE_GROUPS groups with a poll of the cancel check between them (sweep_sliced).
//
// L provides:
//   V, Cost, Step, Element (fields partner, shape, generic), Acc, Prune (field odd: the costs
//   by which the pruned loads' buffer is moved, 0 for loads that pick the parity
//   themselves); STATES per vector, SHAPES; HAS_STATS;
//   crosses(shape): the lane permutation crosses the 128-bit halves;
//   element(in, k, c), step(element);
//   load<SWAP>(costs, i), store<SWAP>(costs, i, v): vector i, halves swapped when SWAP;
//   load_pruned<SWAP>(from, q, prune): vector q of the state after the pruning, from the
//     buffer moved by the kept parity;
//   butterfly<SHAPE, SA, SB, PATH, STATS>(a, b, step, ia, ib, acc): one element on the pair;
//   butterfly_inf<...>(x, y, ...): the same when y is unreachable, y's value not read;
//   gather<STATS>(acc, v): statistics of a vector of new costs;
//   prune_into(from, to, vectors, prune): the pruning as a pass (from moved by the kept
//     parity), in place allowed;
//   sweep_generic<PATH>(costs, vectors, element): an element whose generic flag is set.
#ifndef QUILL_EMBED_SWEEP_H
#define QUILL_EMBED_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "forward.h"
#include "kernel_common.h"

namespace quill {
namespace {

// How a sweep reads the state: in place, or from a pending pruning of the other buffer.
// The pruning keeps the states whose bit 0 is the block's message bit; the kept costs are
// read from the buffer moved by that bit (one cost), so that both parities are the same
// loads and shuffles. Loads are therefore unaligned, and the last one may read one cost
// past the buffer's end, into the padding after the scratch (STATE_TAIL).
enum SweepMode { MODE_FULL = 0, MODE_PRUNE = 1 };

// Element e alone. PRUNE modes: partner has the top vector bit, so i runs over the lower
// (kept) half and every ib is unreachable.
// The sweeps run the groups whose first vector i lies in [begin, end), as sweep_sliced
// hands them out.
template <class L, int SHAPE, bool PATH, bool STATS, int MODE>
void sweep_one(const typename L::Cost *from, typename L::Cost *to, int64_t begin, int64_t end,
               const typename L::Element &element, typename L::Acc &acc_io,
               const typename L::Prune &prune) {
    using V = typename L::V;
    constexpr bool CROSS = L::crosses(SHAPE);
    const typename L::Step e = L::step(element);
    const int64_t partner = element.partner;
    typename L::Acc acc = acc_io; // a local, which the path stores cannot alias
    if (MODE == MODE_FULL && partner == 0) {
        // Lanes pair within the vector: the partner is the vector itself, reloaded.
        for (int64_t i = begin; i < end; i++) {
            V a = L::template load<false>(to, i), b = L::template load<CROSS>(to, i);
            L::template butterfly<SHAPE, false, CROSS, PATH, false>(a, b, e, i, i, acc);
            L::template gather<STATS>(acc, a);
            L::template store<false>(to, i, a);
        }
        acc_io = acc;
        return;
    }
    const int64_t pivot = top_bit(partner);
    for (int64_t i = begin; i < end; i = next_free(i, pivot)) {
        const int64_t ib = i ^ partner;
        V a, b;
        if (MODE == MODE_FULL) {
            a = L::template load<false>(to, i);
            b = L::template load<CROSS>(to, ib);
            L::template butterfly<SHAPE, false, CROSS, PATH, STATS>(a, b, e, i, ib, acc);
        } else {
            a = L::template load_pruned<false>(from, i, prune);
            L::template butterfly_inf<SHAPE, false, CROSS, PATH, STATS>(a, b, e, i, ib, acc);
        }
        L::template store<false>(to, i, a);
        L::template store<CROSS>(to, ib, b);
    }
    acc_io = acc;
}

// Elements e then f over groups of four distinct vectors: a, b = a ^ pe, c = a ^ pf,
// d = b ^ pf. Held normal: a; swapped: b when e crosses the halves, c when f does, d when
// exactly one does. So e's pairs (a, b), (c, d) and f's pairs (a, c), (b, d) face each
// other within halves. STATS gathers f's new costs. PRUNE modes: both partners have the top
// vector bit, so a and d are kept states and b and c unreachable ones.
template <class L, int SE, int SF, bool PATH, bool STATS, int MODE>
void sweep_two(const typename L::Cost *from, typename L::Cost *to, int64_t begin, int64_t end,
               const typename L::Element &ee, const typename L::Element &ff,
               typename L::Acc &acc_io, const typename L::Prune &prune) {
    using V = typename L::V;
    constexpr bool XE = L::crosses(SE), XF = L::crosses(SF), XD = XE != XF;
    const int64_t pe = ee.partner, pf = ff.partner;
    const typename L::Step e = L::step(ee), f = L::step(ff);
    const int64_t pivots = span_pivots(pe, pf);
    typename L::Acc acc = acc_io;
    for (int64_t i = begin; i < end; i = next_free(i, pivots)) {
        const int64_t ib = i ^ pe, ic = i ^ pf, id = ib ^ pf;
        V a, b, c, d;
        if (MODE == MODE_FULL) {
            a = L::template load<false>(to, i);
            b = L::template load<XE>(to, ib);
            c = L::template load<XF>(to, ic);
            d = L::template load<XD>(to, id);
            L::template butterfly<SE, false, XE, PATH, false>(a, b, e, i, ib, acc);
            L::template butterfly<SE, XF, XD, PATH, false>(c, d, e, ic, id, acc);
        } else {
            a = L::template load_pruned<false>(from, i, prune);
            d = L::template load_pruned<XD>(from, id, prune);
            L::template butterfly_inf<SE, false, XE, PATH, false>(a, b, e, i, ib, acc);
            L::template butterfly_inf<SE, XD, XF, PATH, false>(d, c, e, id, ic, acc);
        }
        L::template butterfly<SF, false, XF, PATH, STATS>(a, c, f, i, ic, acc);
        L::template butterfly<SF, XE, XD, PATH, STATS>(b, d, f, ib, id, acc);
        L::template store<false>(to, i, a);
        L::template store<XE>(to, ib, b);
        L::template store<XF>(to, ic, c);
        L::template store<XD>(to, id, d);
    }
    acc_io = acc;
}

template <class L>
using OneSweep = void (*)(const typename L::Cost *, typename L::Cost *, int64_t, int64_t,
                          const typename L::Element &, typename L::Acc &,
                          const typename L::Prune &);
template <class L>
using TwoSweep = void (*)(const typename L::Cost *, typename L::Cost *, int64_t, int64_t,
                          const typename L::Element &, const typename L::Element &,
                          typename L::Acc &, const typename L::Prune &);

// The sweeps of every shape (pair of shapes), indexed by shape (SHAPES * se + sf).
template <class L, bool PATH, bool STATS, int MODE, size_t... S>
const OneSweep<L> *one_table(std::index_sequence<S...>) {
    static constexpr OneSweep<L> table[] = {&sweep_one<L, int(S), PATH, STATS, MODE>...};
    return table;
}

template <class L, bool PATH, bool STATS, int MODE, size_t... S>
const TwoSweep<L> *two_table(std::index_sequence<S...>) {
    static constexpr TwoSweep<L> table[] = {
        &sweep_two<L, int(S / L::SHAPES), int(S % L::SHAPES), PATH, STATS, MODE>...};
    return table;
}

template <class L, bool PATH, bool STATS, int MODE> OneSweep<L> one_sweep(int shape) {
    return one_table<L, PATH, STATS, MODE>(std::make_index_sequence<L::SHAPES>())[shape];
}

template <class L, bool PATH, bool STATS, int MODE> TwoSweep<L> two_sweep(int se, int sf) {
    return two_table<L, PATH, STATS, MODE>(
        std::make_index_sequence<L::SHAPES * L::SHAPES>())[L::SHAPES * se + sf];
}

// The state of a range between sweeps: cur holds the state, or with `pending` the state
// before the pruning `prune`; other is scratch of the same size. poll is the cancel check
// where sweeps poll between slices, else null.
template <class L> struct Sweeper {
    typename L::Cost *cur, *other;
    int64_t vectors;
    bool pending;
    typename L::Prune prune;
    CancelPoll *poll;
};

// Groups of a slice: about 2^22 to 2^24 state updates, a millisecond or less of work.
constexpr int64_t SLICE_GROUPS = int64_t(1) << 16;

// Runs run(begin, end) over the groups of a sweep, whose first vectors are the indices
// below `vectors` with the bits of `pivots` clear; with a poll, slice by slice, and not at
// all once the call is cancelled (the range then stops at its next element).
template <class L, class Run> void sweep_sliced(const Sweeper<L> *w, int64_t pivots, Run run) {
    CancelPoll *poll = w->poll;
    if (!poll) {
        run(0, w->vectors);
        return;
    }
    for (int64_t r = 0; !poll->cancelled; r += SLICE_GROUPS) {
        const int64_t begin = deposit_free(r, pivots);
        if (begin >= w->vectors) return;
        const int64_t end = deposit_free(r + SLICE_GROUPS, pivots);
        run(begin, end < w->vectors ? end : w->vectors);
        if (poll->check(poll->context)) poll->cancelled = 1;
    }
}

template <class L> void settle(Sweeper<L> *w) {
    if (!w->pending) return;
    L::prune_into(w->cur + w->prune.odd, w->cur, w->vectors, w->prune);
    w->pending = false;
}

template <class L, bool PATH, bool STATS>
void sweep_single(Sweeper<L> *w, const typename L::Element &e, typename L::Acc &acc) {
    constexpr bool S = STATS && L::HAS_STATS;
    if (e.generic) {
        settle(w);
        L::template sweep_generic<PATH>(w->cur, w->vectors, e);
        return;
    }
    const int64_t pivot = e.partner ? top_bit(e.partner) : 0;
    if (w->pending && (e.partner & (w->vectors / 2))) {
        const OneSweep<L> sweep = one_sweep<L, PATH, S, MODE_PRUNE>(e.shape);
        sweep_sliced(w, pivot, [&](int64_t begin, int64_t end) {
            sweep(w->cur + w->prune.odd, w->other, begin, end, e, acc, w->prune);
        });
        std::swap(w->cur, w->other);
        w->pending = false;
        return;
    }
    settle(w);
    const OneSweep<L> sweep = one_sweep<L, PATH, S, MODE_FULL>(e.shape);
    sweep_sliced(w, pivot, [&](int64_t begin, int64_t end) {
        sweep(w->cur, w->cur, begin, end, e, acc, w->prune);
    });
}

template <class L, bool PATH, bool STATS>
void sweep_pair(Sweeper<L> *w, const typename L::Element &e, const typename L::Element &f,
                typename L::Acc &acc) {
    constexpr bool S = STATS && L::HAS_STATS;
    const int64_t pe = e.partner, pf = f.partner, top = w->vectors / 2;
    if (pe == 0 || pf == 0 || pe == pf || e.generic || f.generic) {
        typename L::Acc none = acc;
        sweep_single<L, PATH, false>(w, e, none);
        sweep_single<L, PATH, STATS>(w, f, acc);
        return;
    }
    const int64_t pivots = span_pivots(pe, pf);
    if (w->pending && (pe & top) && (pf & top)) {
        const TwoSweep<L> sweep = two_sweep<L, PATH, S, MODE_PRUNE>(e.shape, f.shape);
        sweep_sliced(w, pivots, [&](int64_t begin, int64_t end) {
            sweep(w->cur + w->prune.odd, w->other, begin, end, e, f, acc, w->prune);
        });
        std::swap(w->cur, w->other);
        w->pending = false;
        return;
    }
    settle(w);
    const TwoSweep<L> sweep = two_sweep<L, PATH, S, MODE_FULL>(e.shape, f.shape);
    sweep_sliced(w, pivots, [&](int64_t begin, int64_t end) {
        sweep(w->cur, w->cur, begin, end, e, f, acc, w->prune);
    });
}

// Runs in's range on the state at costs (2 * state_count costs: the state, then scratch),
// and leaves the state there. `blocks` (sweep_blocks.h) carries what the pass keeps across
// blocks:
//   int begin(const PassInput *, const PassBlock &, int64_t k): 1 stops the range (price limit);
//   Acc acc(const PassBlock &): the statistics' start for a block;
//   Prune end(const PassBlock &, const Acc &): the block's pruning, after its last element.
// Returns 0, or 1 when begin stopped it. A cancelled range returns 0 at once (the driver
// sees the cancel flag).
template <class L, bool PATH, class B>
int sweep_range(const PassInput *in, typename L::Cost *costs, B *blocks) {
    Sweeper<L> w;
    w.cur = costs;
    w.other = costs + in->state_count;
    w.vectors = in->state_count / L::STATES;
    w.pending = false;
    int64_t k = in->first;
    const bool poll_each = element_polls(in);
    w.poll = poll_each ? in->cancel : nullptr;
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return 0;
        if (blocks->begin(in, blk, k)) return 1;
        typename L::Acc acc = blocks->acc(blk);
        int32_t t = blk.t0;
        for (; t + 1 < blk.end; t += 2, k += 2) {
            if (poll_each && element_cancelled(in)) return 0;
            const typename L::Element e = L::element(in, k, blk.columns[t] & blk.mask);
            const typename L::Element f = L::element(in, k + 1, blk.columns[t + 1] & blk.mask);
            if (t + 2 == blk.width)
                sweep_pair<L, PATH, true>(&w, e, f, acc);
            else
                sweep_pair<L, PATH, false>(&w, e, f, acc);
        }
        if (t < blk.end) {
            const typename L::Element e = L::element(in, k, blk.columns[t] & blk.mask);
            if (t + 1 == blk.width)
                sweep_single<L, PATH, true>(&w, e, acc);
            else
                sweep_single<L, PATH, false>(&w, e, acc);
            k++;
        }
        if (blk.end < blk.width) break; // the range ends inside the block
        settle(&w);                     // only for a block without elements
        w.prune = blocks->end(blk, acc);
        w.pending = true;
    }
    if (w.poll && w.poll->cancelled) return 0;
    // The next range, and the caller, read every state from costs.
    if (w.pending)
        L::prune_into(w.cur + w.prune.odd, costs, w.vectors, w.prune);
    else if (w.cur != costs) {
        std::memcpy(costs, w.cur, size_t(in->state_count) * sizeof(typename L::Cost));
    }
    return 0;
}

} // namespace
} // namespace quill

#endif
