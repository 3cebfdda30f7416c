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

// Private copy of the C library's default rand() after srand(1) (the additive feedback
// generator), kept in local state so that no process-wide state is touched.
struct RandState {
    uint32_t r[32];
    uint32_t i;
};
void rand_seed_one(RandState *state);
int32_t rand_next(RandState *state);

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

// Heights 1 to 31 pass; returns 1 with the status set otherwise.
int height_check(int32_t h, Status *status);

// Band truncation: the rows of block j that lie inside the matrix, as a column mask.
inline uint32_t block_row_mask(int32_t h, int32_t m, int32_t j) {
    int32_t a = m - j < h ? m - j : h;
    return a >= 32 ? 0xffffffffu : (uint32_t(1) << a) - 1;
}

// The narrow and wide submatrices and the block plan of one call, built in the calling
// order shared by embedder and extractor. release() frees whatever was made.
struct MatrixPlan {
    int32_t *kinds;
    int32_t *widths;
    uint32_t *narrow;
    uint32_t *wide;
    double alpha;
    int32_t w_lo;
    int32_t w_hi;
};

// Allocates the kinds and widths (unless with_blocks is false), checks n >= m and builds
// both submatrices and, with the arrays, the plan. m must be at least 1. If payload_warning
// is given it is set when n < 2m. Returns 0, or 1 with the status set and nothing left
// allocated.
int matrix_plan_build(MatrixPlan *plan, int32_t n, int32_t m, int32_t h, int *payload_warning,
                      Status *status, bool with_blocks = true);
void matrix_plan_release(MatrixPlan *plan);

// The checks of matrix_plan_build that need no memory (n >= m, both submatrices can be
// made), in its order, so that a caller can settle them before it allocates anything.
// m must be at least 1. Returns 0, or 1 with the status set.
int matrix_plan_check(int32_t n, int32_t m, int32_t h, Status *status);

} // namespace quill

#endif
