// The parity-check matrix: stored submatrices, the seeded generator, the block plan.
// Everything here is part of the stego format and must never change what it produces.
#ifndef QUILL_MATRIX_H
#define QUILL_MATRIX_H

#include <cstdint>

#include "quill/messages.h"

namespace quill {

constexpr int TABLE_MIN_HEIGHT = 7;
constexpr int TABLE_MAX_HEIGHT = 12;
constexpr int TABLE_MAX_WIDTH = 20;

// 6 heights x 20 widths x 20 columns; entry (h, w) starts at ((h - 7) * 20 + (w - 1)) * 20.
extern const uint32_t SUBMATRIX_TABLE[6 * 20 * 20];

// Columns of the submatrix of the given width and height, malloc'ed, owned by the caller
// (free()). On failure returns nullptr and sets the status.
uint32_t *submatrix_columns(int32_t width, int32_t height, Status *status);

// Whether block j is wide, given the cover elements already placed in blocks 0 to j - 1.
// The test is made in double precision exactly as written: (j + 1) alpha, rounded, plus
// 0.5, rounded, against placed + w_hi.
inline bool plan_block_is_wide(double alpha, int32_t w_hi, int32_t j, int64_t placed) {
    double x = double(j + 1) * alpha;
    x = x + 0.5;
    return x >= double(placed + w_hi);
}

// Fills the block plan: widths[j] is w_lo or w_hi, kinds[j] 0 (narrow) or 1 (wide).
void plan_blocks(double alpha, int32_t w_lo, int32_t w_hi, int32_t m, int32_t *widths,
                 int32_t *kinds);

// Band truncation: the rows of block j that lie inside the matrix, as a column mask.
inline uint32_t block_row_mask(int32_t h, int32_t m, int32_t j) {
    int32_t a = m - j < h ? m - j : h;
    return a >= 32 ? 0xffffffffu : (uint32_t(1) << a) - 1;
}

} // namespace quill

#endif
