// Embedder core: checks, sizes, matrix, one forward pass and the backward walk.
#include <cmath>
#include <cstdlib>

#include "checkpoint.h"
#include "forward.h"
#include "quill/embed.h"
#include "quill/matrix.h"

namespace quill {

// NaN prices, and prices whose single-precision value is -Inf, give NaN state costs, on
// which the walk can follow a path that does not carry the message.
static bool prices_valid(const double *prices, int32_t n) {
    for (int32_t k = 0; k < n; k++) {
        const float p = float(prices[k]);
        if (std::isnan(p) || p == -INFINITY) return false;
    }
    return true;
}

static void send_warning(const EmbedCall *call, int warn) {
    if (warn && call->warning) call->warning(call->warning_context, MSG_PAYLOAD_WARNING);
}

int embed_message(const EmbedCall *call, double *cost, Status *status) {
    status_ok(status);
    const int32_t n = call->n, m = call->m, h = call->h;
    if (height_check(h, status)) return 1;
    if (call->price_count < n) {
        status_fail(status, MSG_PRICE_LENGTH);
        return 1;
    }
    if (call->price_class == PRICES_REAL &&
        !prices_valid(static_cast<const double *>(call->prices), n)) {
        status_fail(status, MSG_PRICE_NAN);
        return 1;
    }
    if (n < 0 || m < 0) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (m == 0) {
        // No message: nothing to change.
        if (call->stego) {
            uint8_t *stego = call->stego(call->stego_context, n);
            if (!stego && n > 0) {
                status_no_memory(status, uint64_t(n));
                return 1;
            }
            for (int32_t k = 0; k < n; k++) stego[k] = call->cover[k] ? 1 : 0;
        }
        *cost = 0.0;
        return 0;
    }

    PassInput in;
    in.cover = call->cover;
    in.n = n;
    in.message = call->message;
    in.m = m;
    in.prices = call->prices;
    in.h = h;
    in.state_count = state_count_of(h);
    in.words_per_column = in.state_count / 32;
    in.row_mask = block_row_mask(h, m, 0);
    in.path_store = nullptr;

    MatrixPlan plan;
    int warn = 0;
    if (matrix_plan_build(&plan, n, m, h, &warn, status)) {
        send_warning(call, warn);
        return 1;
    }
    send_warning(call, warn);
    in.widths = plan.widths;
    in.kinds = plan.kinds;
    in.narrow = plan.narrow;
    in.wide = plan.wide;

    // The stego vector is asked for before the big buffers exist, so that no host code runs
    // while they are held.
    uint8_t *stego = nullptr;
    if (call->stego) {
        stego = call->stego(call->stego_context, n);
        if (!stego) {
            matrix_plan_release(&plan);
            status_no_memory(status, uint64_t(n));
            return 1;
        }
    }
    double result = 0.0;
    if (run_passes(&in, call->price_class == PRICES_BYTE, call->form, call->max_memory, stego,
                   &result, status)) {
        matrix_plan_release(&plan);
        return 1;
    }
    matrix_plan_release(&plan);
    *cost = result;
    return 0;
}

} // namespace quill
