// Backward walk: reads the stego vector out of the path store, from state 0 after the last
// block back to the first element.
#include "forward.h"
#include "quill/matrix.h"

namespace quill {

void backtrack(const uint8_t *path_store, int64_t words_per_column, const uint8_t *message,
               const int32_t *widths, const int32_t *kinds, const uint32_t *narrow,
               const uint32_t *wide, int32_t m, int32_t h, int32_t n, uint8_t *stego) {
    const int64_t column_bytes = 4 * words_per_column;
    // A state at or above state_count can only come from NaN costs, which the entry
    // rejects; the mask keeps every read inside the column all the same.
    const uint64_t state_limit = uint64_t(32 * words_per_column) - 1;
    uint64_t state = 0;
    int64_t k = int64_t(n) - 1;
    for (int32_t j = m - 1; j >= 0; j--) {
        const uint32_t mask = block_row_mask(h, m, j);
        const uint32_t *columns = kinds[j] ? wide : narrow;
        state = (2 * state + (message[j] ? 1 : 0)) & state_limit;
        for (int32_t t = widths[j] - 1; t >= 0; t--, k--) {
            const uint8_t *column = path_store + k * column_bytes;
            const unsigned bit = (column[state >> 3] >> (state & 7)) & 1;
            stego[k] = uint8_t(bit);
            if (bit) state ^= columns[t] & mask;
        }
    }
}

} // namespace quill
