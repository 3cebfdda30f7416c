// Syndrome of a stego vector in one pass.
//
// Bit r of `window` is the parity so far of message row j + r while block j is read; every
// non-zero element XORs its column into it, and after each block bit 0 is row j's final
// parity. Rows past the bottom edge collect bits that are never emitted, which is exactly
// band truncation, so the columns need no masking.
//
// The block plan is followed on the fly (PlanWalk) instead of being stored.

#include "quill/extract.h"
#include "plan.h"

namespace quill {

int extract_message(const uint8_t *stego, int32_t n, int32_t m, int32_t h, OutputProvider output,
                    void *output_context, Status *status) {
    status_ok(status);
    if (height_check(h, status)) return 1;
    if (m < 0 || n < 0 || n < m) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (m == 0) {
        output(output_context, 0);
        return 0;
    }
    // The output is asked for before anything is allocated: a provider that fails or
    // throws leaves nothing behind. Only a failed allocation can end the call after it.
    if (matrix_plan_check(n, m, h, status)) return 1;
    uint8_t *out = output(output_context, m);
    if (!out) {
        status_no_memory(status, uint64_t(m));
        return 1;
    }
    MatrixPlan plan;
    if (matrix_plan_columns(&plan, n, m, h, status)) return 1;
    // Locals, so that the byte stores to the output cannot be taken to change them.
    PlanWalk walk = {plan.alpha, plan.w_lo, plan.w_hi, 0};
    const int32_t w_lo = plan.w_lo, w_hi = plan.w_hi;
    const uint32_t *const narrow = plan.narrow, *const wide_columns = plan.wide;
    uint64_t window = 0;
    const uint8_t *y = stego;
    for (int32_t j = 0; j < m; j++) {
        const bool wide = plan_walk_next(&walk, j);
        const uint32_t *columns = wide ? wide_columns : narrow;
        const int32_t width = wide ? w_hi : w_lo;
        // Columns taken two at a time; a block has at least one.
        uint32_t block = columns[0] & (0u - uint32_t(y[0] != 0));
        int32_t t = 1;
        for (; t + 1 < width; t += 2)
            block ^= (columns[t] & (0u - uint32_t(y[t] != 0))) ^
                     (columns[t + 1] & (0u - uint32_t(y[t + 1] != 0)));
        if (t < width) block ^= columns[t] & (0u - uint32_t(y[t] != 0));
        window ^= block;
        out[j] = uint8_t(window & 1);
        window >>= 1;
        y += width;
    }
    matrix_plan_release(&plan);
    return 0;
}

} // namespace quill
