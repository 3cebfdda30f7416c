// J-UNIWARD prices: the relative change of the three db8 residuals of the decompressed
// picture that one coefficient's unit change makes. The change's effect on a residual is a
// 23 x 23 rank-one pattern |r| |s|' at the block's window, so a block's 64 prices are
// sum over residuals of |r|' R_window |s|, R = 1 / (sigma + |W|). The product with |r|' is
// shared by the blocks of a block row.
#include <cmath>
#include <cstdlib>

#include "jpeg.h"
#include "wavelet.h"

namespace quill {

// |patterns| of the blocks of a line for the rows of a window (down, 8 x 23 per block) and
// for its columns (across, 23 x 8 per block, transposed for the column products; tmp holds
// 8 * 23 * blocks doubles).
static void abs_line_patterns(const double *f, int64_t blocks, int origin, double *down) {
    line_patterns(f, blocks, origin, down);
    for (int64_t i = 0; i < blocks * 8 * WINDOW; i++) down[i] = std::fabs(down[i]);
}

static void across_patterns(const double *f, int64_t blocks, int origin, double *tmp,
                            double *across) {
    line_patterns(f, blocks, origin, tmp);
    for (int64_t b = 0; b < blocks; b++)
        for (int l = 0; l < 8; l++)
            for (int n = 0; n < WINDOW; n++)
                across[(b * WINDOW + n) * 8 + l] = std::fabs(tmp[(b * 8 + l) * WINDOW + n]);
}

// The rows n of a window starting at u0 that lie in 0..len-1: first and count.
static inline void window_span(int64_t u0, int64_t len, int *first, int *count) {
    const int64_t lo = u0 < 0 ? -u0 : 0;
    const int64_t hi = len - u0 < WINDOW ? len - u0 : WINDOW;
    *first = int(lo);
    *count = hi > lo ? int(hi - lo) : 0;
}

int j_uniward_form(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
                   const uint16_t *table, double sigma, double *rho_plus, double *rho_minus,
                   const CostCall *call, CostForm form, int origin, int shift, Status *status) {
    status_ok(status);
    if (jpeg_check(coefficients, blocks_y, blocks_x, table, status)) return 1;
    if (!(sigma > 0.0 && sigma < HUGE_VAL)) {
        status_fail(status, MSG_SIGMA);
        return 1;
    }
    const int64_t by = blocks_y, bx = blocks_x;
    if (by == 0 || bx == 0) return 0;
    const CostCall none{};
    if (!call) call = &none;
    const int64_t rows = 8 * by, cols = 8 * bx, count = rows * cols;
    // Picture, two more residuals (the first in place of the picture, which the residuals
    // read whole before they write any), three row products, patterns, the filters' bands
    // and a line; the price arrays are the residuals' scratch.
    const uint64_t doubles = planes(3, count) + 3 * 8 * uint64_t(cols) +
                             2 * 8 * WINDOW * uint64_t(by + bx) + 8 * WINDOW * uint64_t(bx) +
                             uint64_t(wavelet_bands_doubles(rows, cols)) +
                             uint64_t(band_line_doubles(cols));
    const Owned<double> heap = cost_heap(doubles, call, status);
    if (!heap) return 1;
    double *buffer = heap.get();
    double *picture = buffer, *w[3] = {picture, picture + count, picture + 2 * count};
    double *t[3] = {picture + 3 * count, nullptr, nullptr};
    t[1] = t[0] + 8 * cols;
    t[2] = t[1] + 8 * cols;
    double *down_low = t[2] + 8 * cols, *down_high = down_low + 8 * WINDOW * by;
    double *across_low = down_high + 8 * WINDOW * by, *across_high = across_low + 8 * WINDOW * bx;
    double *tmp = across_high + 8 * WINDOW * bx, *line = tmp + 8 * WINDOW * bx;
    WaveletBands bands;
    wavelet_bands_build(rows, cols, origin, line + band_line_doubles(cols), &bands);
    const CostKernels *kernels = cost_kernels(form);
    CostPoll poll = {call->cancel, call->cancel_context};

    if (plane_decompress(coefficients, by, bx, table, kernels, picture, &poll, status) ||
        wavelet_residuals(nullptr, picture, rows, cols, &bands, kernels, RESIDUAL_RELATIVE, sigma,
                          w[0], w[1], w[2], rho_plus, rho_minus, line, &poll, status))
        return 1;
    abs_line_patterns(WAVELET_LOW, by, origin, down_low);
    abs_line_patterns(WAVELET_HIGH, by, origin, down_high);
    across_patterns(WAVELET_LOW, bx, origin, tmp, across_low);
    across_patterns(WAVELET_HIGH, bx, origin, tmp, across_high);
    // W1 = (h g') * X, W2 = (g h') * X, W3 = (g g') * X.
    const double *down[3] = {down_low, down_high, down_high};
    const double *across[3] = {across_high, across_low, across_high};

    const int64_t start = -origin + shift; // of block 0's window
    for (int64_t b1 = 0; b1 < by; b1++) {
        if (cost_cancelled(&poll, status)) return 1;
        int first, n;
        window_span(8 * b1 + start, rows, &first, &n);
        for (int m = 0; m < 3; m++)
            kernels->jpeg_down(w[m] + (8 * b1 + start + first) * cols, cols, cols, n,
                               down[m] + b1 * 8 * WINDOW + first, t[m]);
        for (int64_t b2 = 0; b2 < bx; b2++) {
            int first2, n2;
            window_span(8 * b2 + start, cols, &first2, &n2);
            double out[3][64];
            for (int m = 0; m < 3; m++)
                kernels->jpeg_across(t[m], cols, 8 * b2 + start + first2, n2,
                                     across[m] + (b2 * WINDOW + first2) * 8, out[m]);
            const int64_t at = 64 * (b1 * bx + b2);
            for (int kl = 0; kl < 64; kl++) {
                const double rho = double(table[kl]) * ((out[0][kl] + out[1][kl]) + out[2][kl]);
                price_pair(rho, coefficients[at + kl], kl, table[kl], rho_plus + at + kl,
                           rho_minus + at + kl);
            }
        }
    }
    return 0;
}

int j_uniward(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
              const uint16_t *table, double sigma, double *rho_plus, double *rho_minus,
              const CostCall *call, Status *status) {
    return j_uniward_form(coefficients, blocks_y, blocks_x, table, sigma, rho_plus, rho_minus, call,
                          COST_FORM_BEST, WAVELET_ORIGIN, 0, status);
}

} // namespace quill
