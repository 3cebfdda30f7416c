// Backward walk: reads the stego vector out of the path store, from state 0 after the last
// block back to the first element, or over one range of elements at a time.
#include "forward.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace quill {

// The walk reads one byte of each column, at an address that the previous byte decides.
// Columns of a cache line or more are fetched this many elements ahead: whole columns of
// up to PREFETCH_WHOLE bytes, of longer ones the line that the current state falls on (the
// state moves between lines too fast to guess better). Shorter columns are read in order,
// which the hardware prefetcher follows on its own.
//
// Where the reads hit the cache (columns of up to BRANCH_FREE_MAX bytes), the step is
// branch-free, and two elements of a block are read at once, so that their loads overlap:
// the cost of a pair is one load's latency and a few operations. Beyond, the store is
// read from memory at its bandwidth, and a branch on the path bit pays: a predicted one
// lets the next elements' loads start before this one is back.
constexpr int64_t PREFETCH_AHEAD = 32;

// A hint to fetch the cache line of p (none where the compiler has no such builtin).
static inline void prefetch(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#elif defined(_MSC_VER) && defined(_M_X64)
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#elif defined(_MSC_VER) && defined(_M_ARM64)
    __prefetch(p);
#else
    (void)p;
#endif
}
constexpr int64_t PREFETCH_WHOLE = 1024;
constexpr int64_t BRANCH_FREE_MAX = 128;
constexpr int64_t CACHE_LINE = 64;

enum WalkPrefetch { FETCH_NONE, FETCH_WHOLE_COLUMNS, FETCH_STATE_LINE };

template <WalkPrefetch FETCH, bool BRANCH>
static void walk_range(const PassInput *in, const uint8_t *path_store, int32_t last_block,
                       int32_t last_offset, uint64_t *state_io, uint8_t *stego) {
    const int64_t column_bytes = 4 * in->words_per_column;
    const int64_t whole_lines = column_bytes / CACHE_LINE;
    // A state at or above state_count can only come from NaN costs, which the entry
    // rejects; the mask keeps every read inside the column all the same.
    const uint64_t state_limit = uint64_t(32 * in->words_per_column) - 1;
    // The stego stores may alias any field of in: what the inner loop reads is local.
    const int64_t first = in->first;
    uint64_t state = *state_io;
    int64_t k = in->last - 1;
    int64_t at = (k - first) * column_bytes; // element k's column in the path store
    for (int32_t j = last_block, t0 = last_offset; k >= first; j--) {
        const PassBlock blk = pass_block(in, j);
        if (t0 < 0) t0 = blk.width - 1;
        // Entering a block at its last element undoes its pruning.
        if (t0 == blk.width - 1) state = (2 * state + (blk.odd ? 1 : 0)) & state_limit;
        // The range may start inside the block.
        const int32_t stop = k - first < t0 ? int32_t(t0 - (k - first)) : 0;
        for (int32_t t = t0; t >= stop; t--, k--, at -= column_bytes) {
            const bool two = !BRANCH && t > stop;
            if (FETCH != FETCH_NONE && k - first >= PREFETCH_AHEAD + 1) {
                const uint8_t *ahead = path_store + (at - PREFETCH_AHEAD * column_bytes);
                if (FETCH == FETCH_WHOLE_COLUMNS) {
                    for (int64_t l = 0; l < (two ? 2 : 1) * whole_lines; l++)
                        prefetch(ahead - (two ? column_bytes : 0) + l * CACHE_LINE);
                } else {
                    prefetch(ahead + (state >> 3));
                }
            }
            if (two) {
                // Two elements at once: element t - 1's bit is read for both states that
                // element t may lead to, beside element t's own, so that the three loads
                // overlap; element t's bit then picks one.
                const uint64_t c = blk.columns[t] & blk.mask, flipped = state ^ c;
                const uint8_t *below = path_store + (at - column_bytes);
                const uint32_t bit = (path_store[at + int64_t(state >> 3)] >> (state & 7)) & 1;
                const uint32_t stay = (below[state >> 3] >> (state & 7)) & 1;
                const uint32_t flip = (below[flipped >> 3] >> (flipped & 7)) & 1;
                const uint32_t next = stay ^ ((stay ^ flip) & bit);
                stego[k] = uint8_t(bit);
                stego[k - 1] = uint8_t(next);
                state ^= (c & (0u - uint64_t(bit))) ^
                         (blk.columns[t - 1] & blk.mask & (0u - uint64_t(next)));
                t--, k--, at -= column_bytes;
                continue;
            }
            const uint32_t bit = (path_store[at + int64_t(state >> 3)] >> (state & 7)) & 1;
            stego[k] = uint8_t(bit);
            if (BRANCH) {
                if (bit) state ^= blk.columns[t] & blk.mask;
            } else {
                state ^= blk.columns[t] & blk.mask & (0u - bit);
            }
        }
        t0 = -1;
    }
    *state_io = state;
}

void backtrack_range(const PassInput *in, const uint8_t *path_store, int32_t last_block,
                     int32_t last_offset, uint64_t *state_io, uint8_t *stego) {
    const int64_t column_bytes = 4 * in->words_per_column;
    if (column_bytes < CACHE_LINE)
        walk_range<FETCH_NONE, false>(in, path_store, last_block, last_offset, state_io, stego);
    else if (column_bytes <= BRANCH_FREE_MAX)
        walk_range<FETCH_WHOLE_COLUMNS, false>(in, path_store, last_block, last_offset, state_io,
                                               stego);
    else if (column_bytes <= PREFETCH_WHOLE)
        walk_range<FETCH_WHOLE_COLUMNS, true>(in, path_store, last_block, last_offset, state_io,
                                              stego);
    else
        walk_range<FETCH_STATE_LINE, true>(in, path_store, last_block, last_offset, state_io,
                                           stego);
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
