// HILL prices of an 8-bit grey picture: a high-pass residual, its local mean, and the
// local mean of the inverse. Borders repeat the edge sample (d c b a | a b c d).
#include <cmath>
#include <cstdlib>

#include "costs_internal.h"
#include "quill/ternary.h"

namespace quill {

// out = in convolved with a (2r+1) x (2r+1) mean, as two passes of sums over lines; 1 when
// the call is to stop.
static int box_mean(const double *in, double *tmp, double *out, int64_t rows, int64_t cols,
                    int64_t r, CostPoll *poll, Status *status) {
    const double scale = 1.0 / double((2 * r + 1) * (2 * r + 1));
    for (int64_t y = 0; y < rows; y++) {
        if (cost_cancelled_at(y, poll, status)) return 1;
        const double *line = in + y * cols;
        for (int64_t x = 0; x < cols; x++) {
            double s = 0.0;
            for (int64_t d = -r; d <= r; d++) s += line[mirror_index(x + d, cols)];
            tmp[y * cols + x] = s;
        }
    }
    for (int64_t y = 0; y < rows; y++) {
        if (cost_cancelled_at(y, poll, status)) return 1;
        for (int64_t x = 0; x < cols; x++) {
            double s = 0.0;
            for (int64_t d = -r; d <= r; d++) s += tmp[mirror_index(y + d, rows) * cols + x];
            out[y * cols + x] = s * scale;
        }
    }
    return 0;
}

// The prices into rho (one per pixel, the same for both changes).
static int hill_core(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho,
                     const CostCall *call, Status *status) {
    status_ok(status);
    if (rows < 0 || cols < 0) {
        status_fail(status, MSG_PICTURE_SIZE);
        return 1;
    }
    const int64_t count = int64_t(rows) * int64_t(cols);
    if (count == 0) return 0;
    // Two pictures of doubles.
    const Owned<double> heap = cost_heap(2 * uint64_t(count), call, status);
    if (!heap) return 1;
    double *a = heap.get();
    CostPoll poll = {call->cancel, call->cancel_context};
    double *tmp = a + count;
    static const double K[3][3] = {{-1, 2, -1}, {2, -4, 2}, {-1, 2, -1}};
    int failed = 0;
    for (int64_t y = 0; y < rows; y++) {
        if (cost_cancelled_at(y, &poll, status)) {
            failed = 1;
            break;
        }
        for (int64_t x = 0; x < cols; x++) {
            double s = 0.0;
            for (int dy = -1; dy <= 1; dy++) {
                const uint8_t *line = pixels + mirror_index(y + dy, rows) * cols;
                for (int dx = -1; dx <= 1; dx++)
                    s += K[dy + 1][dx + 1] * double(line[mirror_index(x + dx, cols)]);
            }
            rho[y * cols + x] = std::fabs(s);
        }
    }
    if (!failed) failed = box_mean(rho, tmp, a, rows, cols, 1, &poll, status);
    if (!failed) {
        for (int64_t i = 0; i < count; i++) a[i] = 1.0 / (a[i] + 1e-10);
        failed = box_mean(a, tmp, rho, rows, cols, 7, &poll, status);
    }
    return failed;
}

int hill_prices(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho, Status *status) {
    const CostCall call{};
    return hill_core(pixels, rows, cols, rho, &call, status);
}

int hill(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho_plus, double *rho_minus,
         const CostCall *call, Status *status) {
    const CostCall none{};
    if (hill_core(pixels, rows, cols, rho_plus, call ? call : &none, status)) return 1;
    forbid_out_of_range(pixels, int64_t(rows) * cols, rho_plus, rho_minus);
    return 0;
}

} // namespace quill
