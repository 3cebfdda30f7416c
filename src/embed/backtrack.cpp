// Backward walk: reads the stego vector out of the path store, from state 0 after the last
// block back to the first element, or over one range of elements at a time.
#include "forward.h"

namespace quill {

// The walk reads one byte of each column, at an address that the previous byte decides,
// so every cache miss stalls it. Columns of a cache line or more are fetched this many
// elements ahead: whole columns of up to PREFETCH_WHOLE bytes, of longer ones the line that
// the current state falls on (the state moves between lines too fast to guess better).
// Shorter columns are read in order, which the hardware prefetcher follows on its own.
constexpr int64_t PREFETCH_AHEAD = 32;
constexpr int64_t PREFETCH_WHOLE = 256;
constexpr int64_t CACHE_LINE = 64;

template <bool PREFETCH>
static void walk_range(const PassInput *in, const uint8_t *path_store, int32_t last_block,
                       int32_t last_offset, uint64_t *state_io, uint8_t *stego) {
    const int64_t column_bytes = 4 * in->words_per_column;
    const int64_t whole_lines = column_bytes <= PREFETCH_WHOLE ? column_bytes / CACHE_LINE : 0;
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
            if (PREFETCH && k - in->first >= PREFETCH_AHEAD) {
                const uint8_t *ahead = column - PREFETCH_AHEAD * column_bytes;
                if (whole_lines > 0) {
                    for (int64_t l = 0; l < whole_lines; l++)
                        __builtin_prefetch(ahead + l * CACHE_LINE);
                } else {
                    __builtin_prefetch(ahead + (state >> 3));
                }
            }
            const unsigned bit = (column[state >> 3] >> (state & 7)) & 1;
            stego[k] = uint8_t(bit);
            if (bit) state ^= blk.columns[t] & blk.mask;
        }
        t0 = -1;
    }
    *state_io = state;
}

void backtrack_range(const PassInput *in, const uint8_t *path_store, int32_t last_block,
                     int32_t last_offset, uint64_t *state_io, uint8_t *stego) {
    if (4 * in->words_per_column >= CACHE_LINE)
        walk_range<true>(in, path_store, last_block, last_offset, state_io, stego);
    else
        walk_range<false>(in, path_store, last_block, last_offset, state_io, stego);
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
