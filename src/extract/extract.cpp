// Syndrome of a stego vector in one pass.
//
// Bit r of `window` is the parity so far of message row j + r while block j is read; every
// non-zero element XORs its column into it, and after each block bit 0 is row j's final
// parity. Rows past the bottom edge collect bits that are never emitted, which is exactly
// band truncation, so the columns need no masking.
#include <cstring>

#include "quill/extract.h"
#include "quill/matrix.h"

namespace quill {

int extract_message(const uint8_t *stego, int32_t n, int32_t m, int32_t h, OutputProvider output,
                    void *output_context, Status *status) {
    status_ok(status);
    if (h > 31) {
        status_fail(status, MSG_HEIGHT_MAX);
        return 1;
    }
    if (h < 1) {
        status_fail(status, MSG_HEIGHT_MIN);
        return 1;
    }
    if (m < 0 || n < 0 || n < m) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (m == 0) {
        uint8_t *out = output(output_context, 0);
        (void)out;
        return 0;
    }
    MatrixPlan plan;
    if (matrix_plan_build(&plan, n, m, h, nullptr, status)) return 1;

    uint8_t *out = output(output_context, m);
    if (!out) {
        matrix_plan_release(&plan);
        status_no_memory(status, uint64_t(m));
        return 1;
    }
    uint64_t window = 0;
    int64_t k = 0;
    for (int32_t j = 0; j < m; j++) {
        const uint32_t *columns = plan.kinds[j] ? plan.wide : plan.narrow;
        const int32_t width = plan.widths[j];
        for (int32_t t = 0; t < width; t++, k++)
            window ^= columns[t] & (0u - uint32_t(stego[k] != 0));
        out[j] = uint8_t(window & 1);
        window >>= 1;
    }
    matrix_plan_release(&plan);
    return 0;
}

} // namespace quill
