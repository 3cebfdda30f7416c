// Internals of the parity-check matrix shared by the embedder, the extractor and the +-1
// layers: the private rand(), the height check and the per-call plan. Not installed.
#ifndef QUILL_MATRIX_PLAN_H
#define QUILL_MATRIX_PLAN_H

#include <cstdint>

#include "quill/matrix.h"
#include "quill/messages.h"

namespace quill {

// Private copy of the C library's default rand() after srand(1) (the additive feedback
// generator), kept in local state so that no process-wide state is touched.
struct RandState {
    uint32_t r[32];
    uint32_t i;
};
void rand_seed_one(RandState *state);
int32_t rand_next(RandState *state);

// Heights 1 to 31 pass; returns 1 with the status set otherwise.
int height_check(int32_t h, Status *status);

// Follows the block plan from block 0 without storing it. The test of plan_block_is_wide,
// x >= placed + w_hi with an integer right side and x > 0, is the same as
// floor(x) >= placed + w_hi, so only an integer comparison depends on the previous block.
struct PlanWalk {
    double alpha;
    int32_t w_lo, w_hi;
    int64_t placed; // cover elements in the blocks walked so far
};

// Whether block j, the next one, is wide; adds its width to placed.
inline bool plan_walk_next(PlanWalk *w, int32_t j) {
    double x = double(j + 1) * w->alpha;
    x = x + 0.5;
    const bool wide = int64_t(x) >= w->placed + w->w_hi;
    w->placed += wide ? w->w_hi : w->w_lo;
    return wide;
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

// Allocates the kinds and widths, checks n >= m and builds both submatrices and the plan.
// m must be at least 1. If payload_warning is given it is set when n < 2m. Returns 0, or 1
// with the status set and nothing left allocated.
int matrix_plan_build(MatrixPlan *plan, int32_t n, int32_t m, int32_t h, int *payload_warning,
                      Status *status);
// The same without the kinds and widths (left null), for a caller that follows the plan
// on the fly with plan_block_is_wide.
int matrix_plan_columns(MatrixPlan *plan, int32_t n, int32_t m, int32_t h, Status *status);
void matrix_plan_release(MatrixPlan *plan);

// The checks of matrix_plan_build that need no memory (n >= m, both submatrices can be
// made), in its order, so that a caller can settle them before it allocates anything.
// m must be at least 1. Returns 0, or 1 with the status set.
int matrix_plan_check(int32_t n, int32_t m, int32_t h, Status *status);

} // namespace quill

#endif
