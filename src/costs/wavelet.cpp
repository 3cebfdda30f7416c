// The db8 filter bank and the separable operators of the wavelet costs.
#include "wavelet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quill {

const double WAVELET_LOW[WAVELET_TAPS] = {
    -0.00011747678412476953, 0.00067544940645056933, -0.00039174037337694705,
    -0.0048703529934515741,  0.0087460940474057766,  0.013981027917398282,
    -0.044088253930794755,   -0.017369301001807547,  0.12874742662047847,
    0.00047248457391328279,  -0.28401554296154691,   -0.015829105256349306,
    0.58535468365420673,     0.67563073629728976,    0.31287159091429995,
    0.054415842243104008};

// g[n] = (-1)^(n+1) h[15 - n]
const double WAVELET_HIGH[WAVELET_TAPS] = {
    -0.054415842243104008,   0.31287159091429995,     -0.67563073629728976,
    0.58535468365420673,     0.015829105256349306,    -0.28401554296154691,
    -0.00047248457391328279, 0.12874742662047847,     0.017369301001807547,
    -0.044088253930794755,   -0.013981027917398282,   0.0087460940474057766,
    0.0048703529934515741,   -0.00039174037337694705, -0.00067544940645056933,
    -0.00011747678412476953};

void band_build(const double *filter, int taps, int origin, int64_t n, bool magnitude_transposed,
                double *storage, Band *band) {
    const int64_t frame = BAND_FRAME * n;
    double *m = storage, *t = storage + frame;
    std::memset(m, 0, size_t(magnitude_transposed ? 2 * frame : frame) * sizeof(double));
    bool used[BAND_FRAME] = {};
    // m[(i - u + 15) * n + u] = M[u][i]
    for (int64_t u = 0; u < n; u++) {
        for (int a = 0; a < taps; a++) {
            const int64_t e = mirror_index(u - a + origin, n) - u + BAND_FRAME / 2;
            m[e * n + u] += filter[a];
            used[e] = true;
        }
    }
    if (magnitude_transposed) {
        // t[(u - i + 15) * n + i] = |M[u][i]|
        for (int e = 0; e < BAND_FRAME; e++) {
            if (!used[e]) continue;
            const int64_t shift = e - BAND_FRAME / 2; // i - u
            for (int64_t u = 0; u < n; u++) {
                const int64_t i = u + shift;
                if (i >= 0 && i < n) t[(BAND_FRAME - 1 - e) * n + i] = std::fabs(m[e * n + u]);
            }
        }
        bool flipped[BAND_FRAME];
        for (int e = 0; e < BAND_FRAME; e++) flipped[e] = used[BAND_FRAME - 1 - e];
        std::memcpy(used, flipped, sizeof used);
        std::memmove(m, t, size_t(frame) * sizeof(double));
    }
    int first = 0, last = BAND_FRAME - 1;
    while (first < last && !used[first]) first++;
    while (last > first && !used[last]) last--;
    std::memmove(storage, m + first * n, size_t((last - first + 1) * n) * sizeof(double));
    band->n = n;
    band->lo = first - BAND_FRAME / 2;
    band->width = last - first + 1;
    band->w = storage;
    // The outputs around the middle whose weights are those of the middle one.
    const int64_t mid = n / 2;
    for (int d = 0; d < band->width; d++) band->inner[d] = storage[d * n + mid];
    auto same = [&](int64_t u) {
        for (int d = 0; d < band->width; d++)
            if (storage[d * n + u] != band->inner[d]) return false;
        return true;
    };
    band->first = mid;
    band->last = mid + 1;
    while (band->first > 0 && same(band->first - 1)) band->first--;
    while (band->last < n && same(band->last)) band->last++;
}

void wavelet_bands_build(int64_t rows, int64_t cols, int origin, double *storage,
                         WaveletBands *bands) {
    struct Item {
        Band *band;
        const double *filter;
        int64_t n;
        bool mt;
    };
    const Item items[8] = {{&bands->low_row, WAVELET_LOW, cols, false},
                           {&bands->high_row, WAVELET_HIGH, cols, false},
                           {&bands->low_col, WAVELET_LOW, rows, false},
                           {&bands->high_col, WAVELET_HIGH, rows, false},
                           {&bands->low_row_mt, WAVELET_LOW, cols, true},
                           {&bands->high_row_mt, WAVELET_HIGH, cols, true},
                           {&bands->low_col_mt, WAVELET_LOW, rows, true},
                           {&bands->high_col_mt, WAVELET_HIGH, rows, true}};
    for (int i = 0; i < 8; i++) {
        // A square picture's column bands are its row bands.
        const int row_band = i - (i % 4 >= 2 ? 2 : 0);
        if (rows == cols && i % 4 >= 2) {
            *items[i].band = *items[row_band].band;
            continue;
        }
        band_build(items[i].filter, WAVELET_TAPS, origin, items[i].n, items[i].mt, storage,
                   items[i].band);
        storage += band_doubles(items[i].n);
    }
}

// A column pass of one band into one picture, and what is done to each output row while it
// is in the cache: one of the residual steps, or a line pass of `row_band` (the second factor
// of a sandwich) whose result goes in as `line_step` says.
struct ColumnJob {
    const Band *band;
    double *out;
    ResidualStep step;
    double parameter;
    const Band *row_band; // null: no line pass
    LineStep line_step;
};

// Column passes run over strips of RING_STRIP columns; the rows of a strip that the bands
// read are copied into a ring whose rows lie on different cache sets (cache_stride), so
// that they stay in the first-level cache from one output row to the next whatever the
// picture's width. A strip followed by line passes also reads the STRIP_MARGIN columns on each
// side, whose column outputs those line passes need.
constexpr int64_t RING_STRIP = 256;
constexpr int RING_ROWS = 32; // more than the widest band (31)
// At least the BAND_PAD columns that a line pass reads beyond its outputs, and whole vectors.
constexpr int64_t STRIP_MARGIN = 16;
constexpr int64_t RING_STRIDE = RING_STRIP + 2 * STRIP_MARGIN + 8;
static_assert(RING_STRIDE % 16 == 8, "an odd number of cache lines");
// A column output row with its margins and the zeros of a line (at least BAND_PAD) beyond
// them, with the vectors of the outputs aligned.
constexpr int64_t STRIP_LINE = RING_STRIP + 4 * STRIP_MARGIN;

// The column passes of `count` bands (each of length rows) over the rows x cols picture in,
// into their pictures (rows x cols). The jobs all have a row band or none have.
static int column_passes(const double *in, int64_t rows, int64_t cols, const ColumnJob *jobs,
                         int count, const CostKernels *kernels, CostPoll *poll, Status *status) {
    int lo = 0, hi = 0;
    for (int b = 0; b < count; b++) {
        lo = b == 0 || jobs[b].band->lo < lo ? jobs[b].band->lo : lo;
        const int top = jobs[b].band->lo + jobs[b].band->width - 1;
        hi = b == 0 || top > hi ? top : hi;
    }
    const int64_t margin = jobs[0].row_band ? STRIP_MARGIN : 0;
    alignas(64) double ring[RING_ROWS * RING_STRIDE];
    alignas(64) double strip[STRIP_LINE];
    const double *rowp[RING_ROWS];
    double w[RING_ROWS];
    for (int64_t j0 = 0; j0 < cols; j0 += RING_STRIP) {
        if (cost_cancelled(poll, status)) return 1;
        const int64_t width = cols - j0 < RING_STRIP ? cols - j0 : RING_STRIP;
        // Columns c0..c1-1 are read; strip[STRIP_MARGIN + margin + j - j0] holds column j.
        const int64_t c0 = j0 - margin > 0 ? j0 - margin : 0;
        const int64_t c1 = j0 + width + margin < cols ? j0 + width + margin : cols;
        double *const x = strip + STRIP_MARGIN + margin - j0;
        if (margin) std::memset(strip, 0, sizeof strip);
        int64_t loaded = 0; // rows of the strip in the ring: those below it
        for (int64_t u = 0; u < rows; u++) {
            const int64_t need = u + hi + 1 < rows ? u + hi + 1 : rows;
            for (; loaded < need; loaded++)
                std::memcpy(ring + (loaded % RING_ROWS) * RING_STRIDE, in + loaded * cols + c0,
                            size_t(c1 - c0) * sizeof(double));
            for (int b = 0; b < count; b++) {
                const ColumnJob *job = jobs + b;
                const Band *band = job->band;
                int n = 0;
                for (int d = 0; d < band->width; d++) {
                    const int64_t r = u + band->lo + d;
                    if (r < 0 || r >= rows) continue;
                    rowp[n] = ring + (r % RING_ROWS) * RING_STRIDE;
                    w[n++] = band->w[d * rows + u];
                }
                double *out = job->out + u * cols;
                if (job->row_band) {
                    kernels->column_pass(rowp, w, n, c1 - c0, x + c0);
                    kernels->line_pass(job->row_band, x, j0, j0 + width, job->line_step, out);
                    continue;
                }
                out += j0;
                kernels->column_pass(rowp, w, n, width, out);
                if (job->step == RESIDUAL_RELATIVE) {
                    kernels->relative_weights(out, width, job->parameter);
                } else if (job->step == RESIDUAL_MAGNITUDE) {
                    for (int64_t j = 0; j < width; j++) {
                        const double a = std::fabs(out[j]);
                        out[j] = a < job->parameter ? 0.0 : a;
                    }
                }
            }
        }
    }
    return 0;
}

int wavelet_residuals(const uint8_t *pixels, const double *values, int64_t rows, int64_t cols,
                      const WaveletBands *bands, const CostKernels *kernels, ResidualStep step,
                      double parameter, double *w1, double *w2, double *w3, double *tmp1,
                      double *tmp2, double *line, CostPoll *poll, Status *status) {
    std::memset(line, 0, size_t(band_line_doubles(cols)) * sizeof(double));
    double *x = line + BAND_PAD;
    for (int64_t y = 0; y < rows; y++) {
        if (cost_cancelled_at(y, poll, status)) return 1;
        if (pixels) {
            for (int64_t j = 0; j < cols; j++) x[j] = double(pixels[y * cols + j]);
        } else {
            std::memcpy(x, values + y * cols, size_t(cols) * sizeof(double));
        }
        kernels->line_pass(&bands->low_row, x, 0, cols, LINE_SET, tmp1 + y * cols);  // X M_h^T
        kernels->line_pass(&bands->high_row, x, 0, cols, LINE_SET, tmp2 + y * cols); // X M_g^T
    }
    const ColumnJob from_g[2] = {{&bands->low_col, w1, step, parameter, nullptr, LINE_SET},
                                 {&bands->high_col, w3, step, parameter, nullptr, LINE_SET}};
    const ColumnJob from_h[1] = {{&bands->high_col, w2, step, parameter, nullptr, LINE_SET}};
    if (column_passes(tmp2, rows, cols, from_g, 2, kernels, poll, status)) return 1;
    return column_passes(tmp1, rows, cols, from_h, 1, kernels, poll, status);
}

int band_sandwich(const double *y, int64_t rows, int64_t cols, const Band *a, const Band *b,
                  LineStep step, const CostKernels *kernels, double *out, CostPoll *poll,
                  Status *status) {
    const ColumnJob job[1] = {{a, out, RESIDUAL_AS_IS, 0.0, b, step}};
    return column_passes(y, rows, cols, job, 1, kernels, poll, status);
}

int wavelet_start(const uint8_t *pixels, int32_t rows, int32_t cols, int origin, CostForm form,
                  ResidualStep step, double parameter, double *rho_plus, double *rho_minus,
                  const CostCall *call, WaveletStart *start, Status *status) {
    start->heap = nullptr;
    if (rows < 0 || cols < 0) {
        status_fail(status, MSG_PICTURE_SIZE);
        return 1;
    }
    const int64_t count = int64_t(rows) * cols;
    if (count == 0) return 0;
    const CostCall none{};
    if (!call) call = &none;
    const uint64_t band_size = uint64_t(wavelet_bands_doubles(rows, cols));
    const uint64_t line_size = uint64_t(band_line_doubles(cols));
    const uint64_t heap_doubles = 3 * uint64_t(count) + band_size + line_size;
    Owned<double> held = cost_heap(heap_doubles, call, status);
    if (!held) return 1;
    double *heap = held.get();
    for (int m = 0; m < 3; m++) start->w[m] = heap + m * count;
    start->line = heap + 3 * count;
    WaveletBands *b = &start->bands;
    wavelet_bands_build(rows, cols, origin, start->line + line_size, b);
    const Band *col_mt[3] = {&b->low_col_mt, &b->high_col_mt, &b->high_col_mt};
    const Band *row_mt[3] = {&b->high_row_mt, &b->low_row_mt, &b->high_row_mt};
    for (int m = 0; m < 3; m++) {
        start->col_mt[m] = col_mt[m];
        start->row_mt[m] = row_mt[m];
    }
    start->kernels = cost_kernels(form);
    start->poll = CostPoll{call->cancel, call->cancel_context};
    if (wavelet_residuals(pixels, nullptr, rows, cols, &start->bands, start->kernels, step,
                          parameter, start->w[0], start->w[1], start->w[2], rho_plus, rho_minus,
                          start->line, &start->poll, status))
        return 1;
    start->heap = held.take(); // wavelet_finish frees it
    start->heap_doubles = heap_doubles;
    return 0;
}

int wavelet_finish(WaveletStart *start, const uint8_t *pixels, int32_t rows, int32_t cols,
                   LineStep first, LineStep rest, double *rho_plus, double *rho_minus,
                   Status *status) {
    int failed = 0;
    for (int m = 0; m < 3 && !failed; m++)
        failed =
            band_sandwich(start->w[m], rows, cols, start->col_mt[m], start->row_mt[m],
                          m > 0 ? rest : first, start->kernels, rho_plus, &start->poll, status);
    if (!failed) forbid_out_of_range(pixels, int64_t(rows) * cols, rho_plus, rho_minus);
    cost_free(start->heap, start->heap_doubles);
    return failed;
}

} // namespace quill
