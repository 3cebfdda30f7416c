// Backward walk: reads the stego vector out of the path store, from state 0 after the last
// block back to the first element, or over one range of elements at a time.
#include "forward.h"

namespace quill {

void backtrack_range(const PassInput *in, const uint8_t *path_store, int32_t last_block,
                     int32_t last_offset, uint64_t *state_io, uint8_t *stego) {
    const int64_t column_bytes = 4 * in->words_per_column;
    // A state at or above state_count can only come from NaN costs, which the entry
    // rejects; the mask keeps every read inside the column all the same.
    const uint64_t state_limit = uint64_t(32 * in->words_per_column) - 1;
    uint64_t state = *state_io;
    int64_t k = in->last - 1;
    for (int32_t j = last_block, t0 = last_offset; k >= in->first; j--) {
        const PassBlock blk = pass_block(in, j);
        if (t0 < 0) t0 = blk.width - 1;
        // Entering a block at its last element undoes its pruning.
        if (t0 == blk.width - 1) state = (2 * state + (blk.odd ? 1 : 0)) & state_limit;
        for (int32_t t = t0; t >= 0 && k >= in->first; t--, k--) {
            const uint8_t *column = path_store + (k - in->first) * column_bytes;
            const unsigned bit = (column[state >> 3] >> (state & 7)) & 1;
            stego[k] = uint8_t(bit);
            if (bit) state ^= blk.columns[t] & blk.mask;
        }
        t0 = -1;
    }
    *state_io = state;
}

void backtrack(const uint8_t *path_store, int64_t words_per_column, const uint8_t *message,
               const int32_t *widths, const int32_t *kinds, const uint32_t *narrow,
               const uint32_t *wide, int32_t m, int32_t h, int32_t n, uint8_t *stego) {
    if (m <= 0 || n <= 0) return;
    PassInput in = {};
    in.message = message;
    in.m = m;
    in.n = n;
    in.h = h;
    in.words_per_column = words_per_column;
    in.widths = widths;
    in.kinds = kinds;
    in.narrow = narrow;
    in.wide = wide;
    in.first = 0;
    in.last = n;
    uint64_t state = 0;
    backtrack_range(&in, path_store, m - 1, widths[m - 1] - 1, &state, stego);
}

} // namespace quill
