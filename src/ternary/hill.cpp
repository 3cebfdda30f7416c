// HILL prices of an 8-bit grey picture: a high-pass residual, its local mean, and the
// local mean of the inverse. Borders repeat the edge sample (d c b a | a b c d).
#include <cmath>
#include <cstdlib>

#include "quill/ternary.h"

namespace quill {

// Index i of a line of length len, mirrored at both ends with the edge sample repeated.
static inline int64_t mirror(int64_t i, int64_t len) {
    const int64_t period = 2 * len;
    i %= period;
    if (i < 0) i += period;
    return i < len ? i : period - 1 - i;
}

// out = in convolved with a (2r+1) x (2r+1) mean, as two passes of sums over lines.
static void box_mean(const double *in, double *tmp, double *out, int64_t rows, int64_t cols,
                     int64_t r) {
    const double scale = 1.0 / double((2 * r + 1) * (2 * r + 1));
    for (int64_t y = 0; y < rows; y++) {
        const double *line = in + y * cols;
        for (int64_t x = 0; x < cols; x++) {
            double s = 0.0;
            for (int64_t d = -r; d <= r; d++) s += line[mirror(x + d, cols)];
            tmp[y * cols + x] = s;
        }
    }
    for (int64_t y = 0; y < rows; y++) {
        for (int64_t x = 0; x < cols; x++) {
            double s = 0.0;
            for (int64_t d = -r; d <= r; d++) s += tmp[mirror(y + d, rows) * cols + x];
            out[y * cols + x] = s * scale;
        }
    }
}

int hill_prices(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho, Status *status) {
    status_ok(status);
    if (rows < 0 || cols < 0) {
        status_fail(status, MSG_PICTURE_SIZE);
        return 1;
    }
    const int64_t count = int64_t(rows) * int64_t(cols);
    if (count == 0) return 0;
    // Two pictures of doubles; a count whose byte size does not fit is reported as the
    // largest size.
    const uint64_t bytes = uint64_t(count) <= UINT64_MAX / 16 ? 16 * uint64_t(count) : UINT64_MAX;
    double *a = bytes <= SIZE_MAX / 2 ? static_cast<double *>(std::malloc(size_t(bytes))) : nullptr;
    if (!a) {
        status_no_memory(status, bytes);
        return 1;
    }
    double *tmp = a + count;
    static const double K[3][3] = {{-1, 2, -1}, {2, -4, 2}, {-1, 2, -1}};
    for (int64_t y = 0; y < rows; y++) {
        for (int64_t x = 0; x < cols; x++) {
            double s = 0.0;
            for (int dy = -1; dy <= 1; dy++) {
                const uint8_t *line = pixels + mirror(y + dy, rows) * cols;
                for (int dx = -1; dx <= 1; dx++)
                    s += K[dy + 1][dx + 1] * double(line[mirror(x + dx, cols)]);
            }
            rho[y * cols + x] = std::fabs(s);
        }
    }
    box_mean(rho, tmp, a, rows, cols, 1);
    for (int64_t i = 0; i < count; i++) a[i] = 1.0 / (a[i] + 1e-10);
    box_mean(a, tmp, rho, rows, cols, 7);
    std::free(a);
    return 0;
}

} // namespace quill
