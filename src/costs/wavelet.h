// The db8 filter bank of the wavelet costs (S-UNIWARD, WOW, J-UNIWARD) and the separable
// "pad, convolve, crop" line operators, with the mirror folds, as bands: the operator of a
// line of n samples is the n x n matrix M with M[u][i] the weight of input i in output u,
// kept as the diagonals that can be non-zero.
#ifndef QUILL_COSTS_WAVELET_H
#define QUILL_COSTS_WAVELET_H

#include <cstdint>

#include "costs_internal.h"

namespace quill {

constexpr int WAVELET_TAPS = 16;
constexpr int WAVELET_ORIGIN = 8; // floor(taps / 2)
// Decomposition low-pass h (sums to sqrt 2) and high-pass g[n] = (-1)^(n+1) h[15 - n].
extern const double WAVELET_LOW[WAVELET_TAPS];
extern const double WAVELET_HIGH[WAVELET_TAPS];

// Widest band a 16-tap filter can make (offsets -15..15), and the doubles that
// band_build needs for a line of n.
constexpr int BAND_FRAME = 31;
inline int64_t band_doubles(int64_t n) {
    return 2 * BAND_FRAME * n;
}

// Builds in `storage` (band_doubles(n) doubles) the band of "pad half-sample symmetric,
// convolve with filter (true convolution, origin `origin`: W[u] = sum_a f[a] x[u - a +
// origin]), crop to n"; the weights of taps that fold onto the same sample are summed in the
// order of the taps. With `magnitude_transposed`, the band of |M| transposed instead, the
// magnitudes taken after the folds are summed: (|M|^T y)[i] = sum_u |M[u][i]| y[u].
void band_build(const double *filter, int taps, int origin, int64_t n, bool magnitude_transposed,
                double *storage, Band *band);

// A row for a line pass: BAND_PAD zeros on each side of the n samples.
constexpr int64_t BAND_PAD = 15;
inline int64_t band_line_doubles(int64_t n) {
    return n + 2 * BAND_PAD;
}

// The operators of the three 2-D kernels K1 = h g^T, K2 = g h^T, K3 = g g^T (K_ab =
// first[a] second[b], the first factor along columns) for a rows x cols picture: M_h and
// M_g along a row (length cols) and along a column (length rows), and the bands of |M|^T.
struct WaveletBands {
    Band low_row, high_row, low_col, high_col;
    Band low_row_mt, high_row_mt, low_col_mt, high_col_mt; // |M|^T
};
inline int64_t wavelet_bands_doubles(int64_t rows, int64_t cols) {
    return 4 * (band_doubles(rows) + band_doubles(cols));
}
void wavelet_bands_build(int64_t rows, int64_t cols, int origin, double *storage,
                         WaveletBands *bands);

// What the start below makes of each residual w: w itself, 1 / (parameter + |w|) (S-UNIWARD's
// weights), or |w| with magnitudes below `parameter` taken as 0 (WOW).
enum ResidualStep { RESIDUAL_AS_IS = 0, RESIDUAL_RELATIVE = 1, RESIDUAL_MAGNITUDE = 2 };

// The residuals W1 = M_h X M_g^T, W2 = M_g X M_h^T, W3 = M_g X M_g^T (each rows x cols) of
// the picture `pixels` or `values` (one of them null), row-major, each made into `step` of it.
// `tmp1`, `tmp2`: two pictures of scratch; `line`: band_line_doubles(cols) doubles. `values`
// is read whole before any residual is written, so w1 may be `values`. Polls the
// cancel check; returns 1 with the status set when it says stop.
int wavelet_residuals(const uint8_t *pixels, const double *values, int64_t rows, int64_t cols,
                      const WaveletBands *bands, const CostKernels *kernels, ResidualStep step,
                      double parameter, double *w1, double *w2, double *w3, double *tmp1,
                      double *tmp2, double *line, CostPoll *poll, Status *status);

// s = |M_a|^T Y |M_b| for a rows x cols picture Y, put in out (not y) element by element as
// `step` says (LINE_ADD: out + s...). `a`: the band of |M_a|^T along a column, `b` that of
// |M_b|^T along a row. Each row of the column pass is made into its line pass while it is in
// the cache.
int band_sandwich(const double *y, int64_t rows, int64_t cols, const Band *a, const Band *b,
                  LineStep step, const CostKernels *kernels, double *out, CostPoll *poll,
                  Status *status);

// The start that S-UNIWARD and WOW share: checks the picture size, allocates the three
// residuals, the bands and a line, and computes the residuals of the 8-bit picture (the
// caller's price arrays are their scratch), each made into `step` of it. Returns 0 with *start set
// (cost_free start->heap, start->heap_doubles), or 1 with the status set and nothing allocated. An
// empty picture gives 0 with start->heap null.
struct WaveletStart {
    double *heap;
    uint64_t heap_doubles;
    double *w[3];
    double *line;
    WaveletBands bands;
    // The sandwich of residual k is |M_a|^T W_k |M_b| with col_mt[k] = |M_a|^T, row_mt[k] =
    // |M_b|^T.
    const Band *col_mt[3], *row_mt[3];
    const CostKernels *kernels;
    CostPoll poll;
};
int wavelet_start(const uint8_t *pixels, int32_t rows, int32_t cols, int origin, CostForm form,
                  ResidualStep step, double parameter, double *rho_plus, double *rho_minus,
                  const CostCall *call, WaveletStart *start, Status *status);

// The end that S-UNIWARD and WOW share: rho_plus = the three sandwiches |M_a|^T W_k |M_b|,
// k = 1, 2, 3, made into it in that order (the first as `first` says, the others as `rest`),
// then the range ends forbidden; frees the start's heap. Returns 0, or 1 with the status set.
int wavelet_finish(WaveletStart *start, const uint8_t *pixels, int32_t rows, int32_t cols,
                   LineStep first, LineStep rest, double *rho_plus, double *rho_minus,
                   Status *status);

} // namespace quill

#endif
