// The db8 filter bank and its separable residuals.
#include "jpeg_wavelet.h"

namespace quill {

const double DB8_LOW[WAVELET_TAPS] = {
    -0.00011747678412476953, 0.00067544940645056933, -0.00039174037337694705,
    -0.0048703529934515741,  0.0087460940474057766,  0.013981027917398282,
    -0.044088253930794755,   -0.017369301001807547,  0.12874742662047847,
    0.00047248457391328279,  -0.28401554296154691,   -0.015829105256349306,
    0.58535468365420673,     0.67563073629728976,    0.31287159091429995,
    0.054415842243104008};
const double DB8_HIGH[WAVELET_TAPS] = {
    -0.054415842243104008,   0.31287159091429995,     -0.67563073629728976,
    0.58535468365420673,     0.015829105256349306,    -0.28401554296154691,
    -0.00047248457391328279, 0.12874742662047847,     0.017369301001807547,
    -0.044088253930794755,   -0.013981027917398282,   0.0087460940474057766,
    0.0048703529934515741,   -0.00039174037337694705, -0.00067544940645056933,
    -0.00011747678412476953};

// Row y of length cols filtered with f1 (and f2 unless null), mirror padded: ext holds the
// row with 7 samples before and 8 after, so that out[v] = sum_a f[a] ext[v + 15 - a].
static void filter_row(FilterLines filter_lines, const double *f1, const double *f2,
                       const double *line, int64_t cols, double *ext, double *out1, double *out2) {
    for (int64_t t = 0; t < 7; t++) ext[t] = line[mirror_index(t - 7, cols)];
    for (int64_t v = 0; v < cols; v++) ext[v + 7] = line[v];
    for (int64_t t = cols + 7; t < cols + 15; t++) ext[t] = line[mirror_index(t - 7, cols)];
    const double *src[WAVELET_TAPS];
    for (int a = 0; a < WAVELET_TAPS; a++) src[a] = ext + (WAVELET_ORIGIN + 7 - a);
    filter_lines(f1, f2, src, cols, out1, out2);
}

void wavelet_residuals(const double *x, int64_t rows, int64_t cols, double *w1, double *w2,
                       double *w3, double *scratch, FilterLines filter_lines) {
    // Row by row: the columns filtered with h and g at row u (from 16 rows of x, mirror
    // padded), then those two rows along the row.
    double *low = scratch, *high = scratch + cols, *ext = scratch + 2 * cols;
    for (int64_t u = 0; u < rows; u++) {
        const double *src[WAVELET_TAPS];
        for (int a = 0; a < WAVELET_TAPS; a++)
            src[a] = x + mirror_index(u - a + WAVELET_ORIGIN, rows) * cols;
        filter_lines(DB8_LOW, DB8_HIGH, src, cols, low, high);
        const int64_t at = u * cols;
        filter_row(filter_lines, DB8_HIGH, nullptr, low, cols, ext, w1 + at, nullptr);
        filter_row(filter_lines, DB8_LOW, DB8_HIGH, high, cols, ext, w2 + at, w3 + at);
    }
}

} // namespace quill
