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

// out[v] = sum_a f[a] in[v - a + origin] along one line, `in` mirror padded by the caller:
// ext[t] holds the sample at t - 7, t = 0..len + 14.
static void filter_line(const double *f, const double *ext, int64_t len, double *out) {
    for (int64_t v = 0; v < len; v++) out[v] = 0.0;
    for (int a = 0; a < WAVELET_TAPS; a++) {
        const double fa = f[a];
        const double *src = ext + (WAVELET_ORIGIN + 7 - a);
        for (int64_t v = 0; v < len; v++) out[v] += fa * src[v];
    }
}

// out = f along the columns of x, mirror padded: out[u] = sum_a f[a] x[mirror(u - a + 8)].
static void filter_columns(const double *f, const double *x, int64_t rows, int64_t cols,
                           double *out) {
    for (int64_t u = 0; u < rows; u++) {
        double *o = out + u * cols;
        for (int64_t v = 0; v < cols; v++) o[v] = 0.0;
        for (int a = 0; a < WAVELET_TAPS; a++) {
            const double fa = f[a];
            const double *src = x + mirror_index(u - a + WAVELET_ORIGIN, rows) * cols;
            for (int64_t v = 0; v < cols; v++) o[v] += fa * src[v];
        }
    }
}

// Each row of y filtered with f, mirror padded.
static void filter_rows(const double *f, const double *y, int64_t rows, int64_t cols, double *ext,
                        double *out) {
    for (int64_t u = 0; u < rows; u++) {
        const double *line = y + u * cols;
        for (int64_t t = 0; t < 7; t++) ext[t] = line[mirror_index(t - 7, cols)];
        for (int64_t v = 0; v < cols; v++) ext[v + 7] = line[v];
        for (int64_t t = cols + 7; t < cols + 15; t++) ext[t] = line[mirror_index(t - 7, cols)];
        filter_line(f, ext, cols, out + u * cols);
    }
}

void wavelet_residuals(const double *x, int64_t rows, int64_t cols, double *w1, double *w2,
                       double *w3, double *scratch) {
    const int64_t count = rows * cols;
    double *low = scratch, *high = scratch + count, *ext = scratch + 2 * count;
    filter_columns(DB8_LOW, x, rows, cols, low);
    filter_columns(DB8_HIGH, x, rows, cols, high);
    filter_rows(DB8_HIGH, low, rows, cols, ext, w1);
    filter_rows(DB8_LOW, high, rows, cols, ext, w2);
    filter_rows(DB8_HIGH, high, rows, cols, ext, w3);
}

} // namespace quill
