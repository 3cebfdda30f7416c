// Input checks and the exact block DCT of the JPEG cost functions.
#include <cmath>

#include "jpeg.h"
#include "wavelet.h"

namespace quill {

// Builds one 8 x 8 cosine matrix and uses it three ways: to turn quantised coefficients into
// pixels, pixels into unrounded coefficients, and a coefficient's unit change into its filtered
// trace along a line. Both transforms and patterns are separable, so the same line patterns serve
// rows and columns. The checks stop at the first failure, set the status and return 1. They belong
// before the arithmetic, which tests neither ranges nor zero steps itself.
const double *dct_matrix() {
    // Built once, on the first call; later calls return the same pointer, so callers must not free
    // it.
    static const struct Table {
        double t[64];
        Table() {
            const double pi = 3.14159265358979323846;
            // Row 0 is sqrt(0.5) / 2 = 0.3536 throughout, and 8 * 0.125 = 1 gives it unit length
            // like the others; hence the transpose is the inverse.
            for (int k = 0; k < 8; k++)
                for (int m = 0; m < 8; m++)
                    t[k * 8 + m] = (k == 0 ? std::sqrt(0.5) : 1.0) / 2.0 *
                                   std::cos(double((2 * m + 1) * k) * pi / 16.0);
        }
    } table;
    return table.t;
}

// Zero counts pass, so callers must handle an empty picture themselves.
int block_counts_check(int32_t blocks_y, int32_t blocks_x, Status *status) {
    if (blocks_y < 0 || blocks_x < 0) {
        status_fail(status, MSG_BLOCKS_SIZE);
        return 1;
    }
    if (blocks_y > MAX_BLOCKS || blocks_x > MAX_BLOCKS) {
        status_fail(status, MSG_BLOCKS_TOO_MANY);
        return 1;
    }
    return 0;
}

int table_check(const uint16_t *table, Status *status) {
    for (int i = 0; i < 64; i++) {
        if (table[i] == 0) {
            status_fail(status, MSG_TABLE_VALUE);
            return 1;
        }
    }
    return 0;
}

int jpeg_check(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
               const uint16_t *table, Status *status) {
    if (block_counts_check(blocks_y, blocks_x, status) || table_check(table, status)) return 1;
    // Widened before multiplying, as two permitted counts can have a product beyond int32.
    const int64_t blocks = int64_t(blocks_y) * blocks_x;
    for (int64_t b = 0; b < blocks; b++) {
        const int16_t *c = coefficients + 64 * b;
        if (c[0] < DC_MIN || c[0] > DC_MAX) {
            status_fail(status, MSG_DC_RANGE);
            return 1;
        }
        // Index 0 was tested apart because the ranges differ: -1024 passes there but fails at
        // 1..63.
        for (int i = 1; i < 64; i++) {
            if (c[i] < AC_MIN || c[i] > AC_MAX) {
                status_fail(status, MSG_AC_RANGE);
                return 1;
            }
        }
    }
    return 0;
}

// Nothing is rounded or clipped to 0..255. A lone DC of 10 with step 16 scales to 160 and gives
// 160 / 8 + 128 = 148 in all 64 pixels.
void block_decompress(const int16_t *c, const uint16_t *table, const CostKernels *kernels,
                      double *out, int64_t stride) {
    double scaled[64];
    for (int i = 0; i < 64; i++) scaled[i] = double(table[i]) * c[i];
    kernels->jpeg_idct(scaled, dct_matrix(), out, stride);
}

// When cancelled, the block rows already done stay written and the rest of the picture is
// untouched.
int plane_decompress(const int16_t *coefficients, int64_t blocks_y, int64_t blocks_x,
                     const uint16_t *table, const CostKernels *kernels, double *picture,
                     CostPoll *poll, Status *status) {
    const int64_t cols = 8 * blocks_x;
    for (int64_t b1 = 0; b1 < blocks_y; b1++) {
        if (cost_cancelled(poll, status)) return 1;
        // Coefficients lie block after block, pixels row by row: with 3 blocks across, block (1,
        // 2) reads from 64 * 5 = 320 and writes from 8 * 24 + 16 = 208.
        for (int64_t b2 = 0; b2 < blocks_x; b2++)
            block_decompress(coefficients + 64 * (b1 * blocks_x + b2), table, kernels,
                             picture + 8 * b1 * cols + 8 * b2, cols);
    }
    return 0;
}

void block_compress(const double *pixels, int64_t stride, const uint16_t *table, double *d) {
    const double *t = dct_matrix();
    double tmp[64]; // T (P - 128)
    for (int k = 0; k < 8; k++) {
        for (int j = 0; j < 8; j++) {
            double s = 0.0;
            for (int m = 0; m < 8; m++) s += t[k * 8 + m] * (pixels[m * stride + j] - 128.0);
            tmp[k * 8 + j] = s;
        }
    }
    // The second pass transforms along the rows, then divides by the step without rounding; a zero
    // step would divide by zero.
    for (int k = 0; k < 8; k++) {
        for (int l = 0; l < 8; l++) {
            double s = 0.0;
            for (int j = 0; j < 8; j++) s += tmp[k * 8 + j] * t[l * 8 + j];
            d[k * 8 + l] = s / double(table[k * 8 + l]);
        }
    }
}

// One block's patterns by the definition: the change's samples and their mirror copies.
static void block_patterns(const double *f, int64_t b, int64_t len, int origin, double *patterns) {
    const double *t = dct_matrix();
    for (int k = 0; k < 8; k++) {
        double *p = patterns + k * WINDOW;
        for (int i = 0; i < WINDOW; i++) {
            // Entry i stands for line position u; those outside the line keep 0.
            const int64_t u = 8 * b - origin + i;
            double s = 0.0;
            if (u >= 0 && u < len) {
                for (int a = 0; a < WAVELET_TAPS; a++) {
                    // Tap a reads sample u - a + origin, folded back into the line; it counts only
                    // if it lands in this block. Several taps may hit one sample through
                    // mirroring, and their shares add up.
                    const int64_t m = mirror_index(u - a + origin, len) - 8 * b;
                    if (m >= 0 && m < 8) s += f[a] * t[k * 8 + m];
                }
            }
            p[i] = s;
        }
    }
}

void line_patterns(const double *f, int64_t blocks, int origin, double *patterns) {
    // With an origin of -1..8 only the first and the last two blocks' windows reach the
    // line's ends; the others have block 1's patterns.
    const int64_t len = 8 * blocks;
    const bool copy = origin >= -1 && origin <= WAVELET_ORIGIN;
    for (int64_t b = 0; b < blocks; b++) {
        double *p = patterns + b * 8 * WINDOW;
        // Ascending order matters: block 1 must be computed before it is copied. Of 10 blocks, 0,
        // 1, 8 and 9 are computed and 2..7 copied; up to 4 blocks, or another origin, computes
        // them all.
        if (!copy || b < 2 || b >= blocks - 2)
            block_patterns(f, b, len, origin, p);
        else
            for (int i = 0; i < 8 * WINDOW; i++) p[i] = patterns[8 * WINDOW + i];
    }
}

int64_t nzac(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x) {
    if (blocks_y <= 0 || blocks_x <= 0) return 0;
    const int64_t count = int64_t(blocks_y) * blocks_x * 64;
    int64_t n = 0;
    // The mask skips each block's DC, at indices 0, 64, 128 and so on.
    for (int64_t i = 0; i < count; i++) n += (i & 63) != 0 && coefficients[i] != 0;
    return n;
}

} // namespace quill
