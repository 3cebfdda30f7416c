// SI-UNIWARD: the precover compressed with the table, the cover its rounded coefficients,
// and the price of moving a coefficient one step towards the precover the change of the
// relative residual distance to the precover. The distance does not factor, so each price
// is a sum over the coefficient's three 23 x 23 windows of (|E - sign(e) q F| - |E|) R, with
// E the residuals of the rounding error's picture and R = 1 / (sigma + |W(P)|).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jpeg.h"
#include "wavelet.h"

namespace quill {

constexpr double SIDE_SIGMA = 1.0 / 64.0;
// Distances to a half or to an integer below this count as none.
constexpr double SIDE_TIE = 1e-6;

// The cover coefficient of an unquantised one: the nearest integer, halves to even, in
// the coefficient's range.
static int side_round(double d, int kl) {
    const double low = std::floor(d);
    const double f = d - low;
    // The nearest one as a selection, not a branch: the rounding errors are random.
    double x = low + (f < 0.5 ? 0.0 : 1.0);
    if (std::fabs(f - 0.5) <= SIDE_TIE) x = std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
    if (x < coefficient_min(kl)) return coefficient_min(kl);
    if (x > coefficient_max(kl)) return coefficient_max(kl);
    return int(x);
}

// Signed step sign(e) q of a move towards the precover, or 0 where it is forbidden: no
// rounding error, a tie in one of the modes where an integer precover makes them common,
// or a move to a value that an 8-bit picture cannot give.
static double side_step(double e, int x, int kl, const uint16_t *table) {
    if (std::fabs(e) < SIDE_TIE) return 0.0;
    const bool tie = std::fabs(std::fabs(e) - 0.5) <= SIDE_TIE;
    if (tie && (kl == 0 || kl == 4 || kl == 32 || kl == 36)) return 0.0;
    if (!coefficient_possible(e > 0.0 ? x + 1 : x - 1, kl, table[kl])) return 0.0;
    return std::copysign(double(table[kl]), e);
}

// Row length of the padded planes of E R and R: the picture's width and 8 zero columns on
// each side, plus 8 more when the rows would fall on fewer than 16 of the first-level
// cache's 64 sets (rows `lines` cache lines apart fall on 64 / gcd(lines, 64) sets; rows a
// multiple of 512 doubles long would all share one).
static int64_t side_stride(int64_t width) {
    const int64_t stride = width + 16;
    const int64_t lines = (stride / 8) % 64;
    return lines != 0 && (lines & -lines) <= 4 ? stride : stride + 8;
}

// A plane of `rows` x `cols` (rows of `cols` doubles from `plane`) spread in place to rows of
// `stride`, with 8 zero rows above and below and zeros left and right: element (u, v) moves
// to (u + 8) * stride + v + 8. Every window of a block then lies in the plane.
static void side_pad(double *plane, int64_t rows, int64_t cols, int64_t stride) {
    for (int64_t u = rows - 1; u >= 0; u--) // from the end: no row lands on one not yet moved
        std::memmove(plane + (u + 8) * stride + 8, plane + u * cols, cols * sizeof(double));
    std::memset(plane, 0, 8 * stride * sizeof(double));
    for (int64_t u = 8; u < rows + 8; u++) {
        std::memset(plane + u * stride, 0, 8 * sizeof(double));
        std::memset(plane + u * stride + 8 + cols, 0, (stride - 8 - cols) * sizeof(double));
    }
    std::memset(plane + (rows + 8) * stride, 0, 8 * stride * sizeof(double));
}

int si_uniward_form(const uint8_t *precover, int32_t rows, int32_t cols, const uint16_t *table,
                    int16_t *coefficients, double *rho_plus, double *rho_minus,
                    const CostCall *call, CostForm form, Status *status) {
    status_ok(status);
    if (rows < 0 || cols < 0) {
        status_fail(status, MSG_PICTURE_SIZE);
        return 1;
    }
    if (rows > 8 * MAX_BLOCKS || cols > 8 * MAX_BLOCKS) {
        status_fail(status, MSG_PRECOVER_SIZE);
        return 1;
    }
    if (table_check(table, status)) return 1;
    if (rows == 0 || cols == 0) return 0;
    const CostCall none{};
    if (!call) call = &none;
    const int64_t by = (int64_t(rows) + 7) / 8, bx = (int64_t(cols) + 7) / 8;
    const int64_t height = 8 * by, width = 8 * bx;
    const int64_t stride = side_stride(width), padded = (height + 16) * stride;
    // Picture, a residual scratch (the other is a price array), R and E (each in a padded
    // plane, first filled as a plain one; E1 in place of the picture, which the residuals
    // read whole before they write any), signed patterns (and the unpadded across ones), the
    // filters' bands, a line and the window.
    const uint64_t window_doubles = (sizeof(SideWindow) + 7) / 8;
    const uint64_t doubles = planes(7, padded) + 2 * 8 * WINDOW * uint64_t(by) +
                             2 * 8 * SIDE_COLS * uint64_t(bx) + 8 * WINDOW * uint64_t(bx) +
                             uint64_t(wavelet_bands_doubles(height, width)) +
                             uint64_t(band_line_doubles(width)) + window_doubles;
    const Owned<double> heap = cost_heap(doubles, call, status);
    if (!heap) return 1;
    double *buffer = heap.get();
    double *picture = buffer, *scratch = picture + padded;
    double *r[3] = {scratch + padded, scratch + 2 * padded, scratch + 3 * padded};
    double *e[3] = {picture, scratch + 4 * padded, scratch + 5 * padded};
    double *down_low = e[2] + padded, *down_high = down_low + 8 * WINDOW * by;
    double *across_low = down_high + 8 * WINDOW * by,
           *across_high = across_low + 8 * SIDE_COLS * bx;
    double *unpadded = across_high + 8 * SIDE_COLS * bx;
    SideWindow *window = reinterpret_cast<SideWindow *>(unpadded + 8 * WINDOW * bx);
    double *line = unpadded + 8 * WINDOW * bx + window_doubles;
    WaveletBands bands;
    wavelet_bands_build(height, width, WAVELET_ORIGIN, line + band_line_doubles(width), &bands);
    const CostKernels *kernels = cost_kernels(form);
    CostPoll poll = {call->cancel, call->cancel_context};

    // The precover extended to whole blocks by its last row and column.
    for (int64_t u = 0; u < height; u++) {
        const uint8_t *from = precover + (u < rows ? u : rows - 1) * int64_t(cols);
        for (int64_t v = 0; v < width; v++) picture[u * width + v] = from[v < cols ? v : cols - 1];
    }
    if (wavelet_residuals(nullptr, picture, height, width, &bands, kernels, RESIDUAL_RELATIVE,
                          SIDE_SIGMA, r[0], r[1], r[2], rho_plus, rho_minus, line, &poll, status))
        return 1;
    // Compression, rounding, and the picture of the rounding error in place of the precover;
    // the errors wait in rho_plus.
    for (int64_t b1 = 0; b1 < by; b1++) {
        for (int64_t b2 = 0; b2 < bx; b2++) {
            double *pixels = picture + 8 * b1 * width + 8 * b2;
            const int64_t at = 64 * (b1 * bx + b2);
            double d[64], back[64];
            block_compress(pixels, width, table, d);
            for (int kl = 0; kl < 64; kl++) {
                const int x = side_round(d[kl], kl);
                coefficients[at + kl] = int16_t(x);
                rho_plus[at + kl] = d[kl] - x;
            }
            block_decompress(coefficients + at, table, kernels, back, 8);
            for (int i = 0; i < 8; i++)
                for (int j = 0; j < 8; j++) pixels[i * width + j] -= back[i * 8 + j];
        }
    }
    if (wavelet_residuals(nullptr, picture, height, width, &bands, kernels, RESIDUAL_AS_IS, 0.0,
                          e[0], e[1], e[2], scratch, rho_minus, line, &poll, status))
        return 1;
    // R and E padded, and E R in place of E.
    for (int m = 0; m < 3; m++) {
        side_pad(r[m], height, width, stride);
        side_pad(e[m], height, width, stride);
        for (int64_t i = 0; i < padded; i++) e[m][i] = e[m][i] * r[m][i];
    }
    line_patterns(WAVELET_LOW, by, WAVELET_ORIGIN, down_low);
    line_patterns(WAVELET_HIGH, by, WAVELET_ORIGIN, down_high);
    // Across patterns padded to SIDE_COLS.
    for (int f = 0; f < 2; f++) {
        line_patterns(f ? WAVELET_HIGH : WAVELET_LOW, bx, WAVELET_ORIGIN, unpadded);
        double *to = f ? across_high : across_low;
        for (int64_t i = 0; i < 8 * bx; i++) {
            std::memcpy(to + i * SIDE_COLS, unpadded + i * WINDOW, WINDOW * sizeof(double));
            to[i * SIDE_COLS + WINDOW] = 0.0;
        }
    }
    const double *down[3] = {down_low, down_high, down_high};
    const double *across[3] = {across_high, across_low, across_high};

    window->stride = stride;
    for (int64_t b1 = 0; b1 < by; b1++) {
        if (cost_cancelled(&poll, status)) return 1;
        for (int m = 0; m < 3; m++) window->down[m] = down[m] + b1 * 8 * WINDOW;
        for (int64_t b2 = 0; b2 < bx; b2++) {
            const int64_t at = 64 * (b1 * bx + b2);
            for (int m = 0; m < 3; m++) window->across[m] = across[m] + b2 * 8 * SIDE_COLS;
            for (int kl = 0; kl < 64; kl++)
                window->step[kl] = side_step(rho_plus[at + kl], coefficients[at + kl], kl, table);
            // The window's rows 8 b1 - 8.., columns 8 b2 - 8.. of the picture.
            for (int m = 0; m < 3; m++) {
                window->er[m] = e[m] + 8 * b1 * stride + 8 * b2;
                window->r[m] = r[m] + 8 * b1 * stride + 8 * b2;
            }
            double prices[64];
            kernels->side_block(window, prices);
            for (int kl = 0; kl < 64; kl++) {
                const double step = window->step[kl];
                rho_plus[at + kl] = step > 0.0 ? prices[kl] : HUGE_VAL;
                rho_minus[at + kl] = step < 0.0 ? prices[kl] : HUGE_VAL;
            }
        }
    }
    return 0;
}

int si_uniward(const uint8_t *precover, int32_t rows, int32_t cols, const uint16_t *table,
               int16_t *coefficients, double *rho_plus, double *rho_minus, const CostCall *call,
               Status *status) {
    return si_uniward_form(precover, rows, cols, table, coefficients, rho_plus, rho_minus, call,
                           COST_FORM_BEST, status);
}

} // namespace quill
