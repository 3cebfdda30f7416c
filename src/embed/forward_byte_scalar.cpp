// 8-bit forward pass, plain form: saturating byte costs renormalised after every element.
#include <cstring>

#include "forward.h"
#include "quill/matrix.h"

namespace quill {

// Clamps at 255, the mark of an unreachable state, so 255 plus a price stays 255, and 200 + 100
// gives 255 where a plain byte would wrap to 44.
static inline uint8_t add_sat(uint8_t a, uint8_t b) {
    unsigned s = unsigned(a) + unsigned(b);
    return s > 255 ? uint8_t(255) : uint8_t(s);
}

// Updates state->costs in place, but writes offset and spread back only when the range runs to its
// end. Returns 1 when a block's first price does not fit, otherwise 0, also on cancellation.
int forward_byte_scalar(const PassInput *in, ByteState *state) {
    const int64_t states = in->state_count;
    const int64_t column_bytes = states / 8;
    const uint8_t *prices = static_cast<const uint8_t *>(in->prices);
    uint8_t *costs = state->costs;
    int64_t offset = state->offset;
    unsigned spread = state->spread;
    int64_t k = in->first;
    const bool poll_each = element_polls(in);
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return 0; // the driver reports it
        // The block's first price must fit beside the spread its last element left.
        if (blk.t0 == 0 && unsigned(prices[k]) + spread >= 254) return 1;
        for (int32_t t = blk.t0; t < blk.end; t++, k++) {
            if (poll_each && element_cancelled(in)) return 0;
            const int64_t c = blk.columns[t] & blk.mask;
            const uint8_t price = prices[k];
            const uint8_t cost0 = in->cover[k] ? price : 0;
            const uint8_t cost1 = in->cover[k] ? 0 : price;
            uint8_t *path =
                in->path_store ? in->path_store + (k - in->first) * column_bytes : nullptr;
            // The bits are ORed in below, so the column must start at zero.
            if (path) std::memset(path, 0, size_t(column_bytes));
            for (int64_t s = 0; s < states; s++) {
                // States s and s ^ c feed each other, so a pair is done once, from its smaller
                // state: with c = 5, s = 2 updates 2 and 7, and s = 7 is skipped.
                const int64_t p = s ^ c;
                if (p < s) continue;
                const uint8_t a = costs[s], b = costs[p];
                const uint8_t s0 = add_sat(a, cost0), s1 = add_sat(b, cost1);
                const uint8_t p0 = add_sat(b, cost0), p1 = add_sat(a, cost1);
                // A tie takes the 1-candidate and sets the path bit, also when both are 255.
                costs[s] = s1 <= s0 ? s1 : s0;
                costs[p] = p1 <= p0 ? p1 : p0;
                if (path) {
                    path[s >> 3] |= uint8_t((s1 <= s0) << (s & 7));
                    path[p >> 3] |= uint8_t((p1 <= p0) << (p & 7));
                }
            }
            unsigned lo = 255, hi = 0;
            for (int64_t s = 0; s < states; s++) {
                const unsigned v = costs[s];
                if (v == 255) continue;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
            // Costs 3, 10 and 255 give spread 7, add 3 to offset and become 0, 7 and 255.
            spread = hi - lo;
            offset += lo;
            for (int64_t s = 0; s < states; s++)
                if (costs[s] != 255) costs[s] = uint8_t(costs[s] - lo);
        }
        if (blk.end < blk.width) break; // the range ends inside the block
        const int64_t bit = blk.odd ? 1 : 0;
        // The read index is never below s, so compacting in place overwrites nothing still to be
        // read.
        for (int64_t s = 0; s < states / 2; s++) costs[s] = costs[2 * s + bit];
        std::memset(costs + states / 2, INFINITE_COST8, size_t(states / 2));
    }
    state->offset = offset;
    state->spread = spread;
    return 0;
}

} // namespace quill
