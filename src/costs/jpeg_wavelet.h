// The db8 filter bank and the three separable residuals (mirror padding, true convolution,
// origin 8).
#ifndef QUILL_COSTS_JPEG_WAVELET_H
#define QUILL_COSTS_JPEG_WAVELET_H

#include <cstdint>

namespace quill {

constexpr int WAVELET_TAPS = 16;
constexpr int WAVELET_ORIGIN = 8;
extern const double DB8_LOW[WAVELET_TAPS];  // h
extern const double DB8_HIGH[WAVELET_TAPS]; // g[n] = (-1)^(n + 1) h[15 - n]

// Index i of a line of length len, mirrored at both ends with the edge sample repeated.
inline int64_t mirror_index(int64_t i, int64_t len) {
    if (i >= 0 && i < len) return i;
    const int64_t period = 2 * len;
    i %= period;
    if (i < 0) i += period;
    return i < len ? i : period - 1 - i;
}

// out1[v] = sum over a < 16 of f1[a] src[a][v], v < len, and out2 alike with f2 unless it
// is null (a kernel of some vector form).
typedef void (*FilterLines)(const double *f1, const double *f2, const double *const *src,
                            int64_t len, double *out1, double *out2);

// W1 = (h g') * X, W2 = (g h') * X, W3 = (g g') * X, each rows x cols, the first filter
// along the columns. scratch: 3 * cols + 15 doubles.
void wavelet_residuals(const double *x, int64_t rows, int64_t cols, double *w1, double *w2,
                       double *w3, double *scratch, FilterLines filter_lines);

} // namespace quill

#endif
