// MiPOD: prices from a model of the picture's noise. The residual of an adaptive Wiener
// filter over 2 x 2 windows, its variance in each p x p block once its projection on the
// smooth 2-D DCT patterns (frequencies a + b < degree) is taken out, the Fisher information
// I = 2 / var^2 of a +-1 change, and the change rates beta that minimise the detectability
// sum beta^2 I for the payload: beta I = (1 / lambda) ln((1 - 2 beta) / beta) with lambda
// such that sum H3(beta) = m bits. The prices rho = ln(1 / beta - 2), which the +-1 senders
// turn back into beta at their lambda = 1.
//
// In prices the equations are simpler: beta = 1 / (e^rho + 2), and the condition on beta is
// rho (e^rho + 2) = lambda I, one increasing equation per pixel (cost_kernel.h solves it).
// With q = e^-rho, H3 = ln(1 + 2q) + 2 rho q / (1 + 2q) nats, and its derivative in
// ln lambda is -2 rho^2 q / ((1 + 2q) (1 + 2q + rho)), which Newton's method on ln lambda
// uses.
//
// The DCT patterns of a block form an orthonormal basis, so the part of a block outside the
// smooth patterns' span is the projection on the other p^2 - q patterns: its squared norm is
// their squared coefficients summed, without the subtraction of |y|^2 and |Py|^2. Each
// coefficient is a separable correlation: 9-tap correlations along the rows with each 1-D
// DCT vector, then along the columns.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "costs_internal.h"

namespace quill {

MipodOptions mipod_defaults() {
    return MipodOptions{9, 9, 0.01};
}

constexpr int MIPOD_MAX_BLOCK = 63;
constexpr double MIPOD_MIN_FLOOR = 1e-10, MIPOD_MAX_FLOOR = 1e10;
// Elements per call of the change-rate kernel between cancel polls (a multiple of 32).
constexpr int64_t SOLVE_CHUNK = int64_t(1) << 16;
constexpr int MAX_EVALUATIONS = 100;
// The search stops when the payload is within this share of m.
constexpr double PAYLOAD_TOLERANCE = 1e-10;
constexpr double LN2 = 0.69314718055994530942;
constexpr double LOG2_3 = 1.58496250072115618146;

// Patterns with a + b < degree among the p^2.
static int64_t smooth_patterns(int32_t block, int32_t degree) {
    int64_t q = 0;
    for (int32_t a = 0; a < block; a++)
        for (int32_t b = 0; b < block; b++) q += a + b < degree;
    return q;
}

static const char *options_error(const MipodOptions *o) {
    if (o->block < 1 || o->block > MIPOD_MAX_BLOCK || o->block % 2 == 0) return MSG_MIPOD_BLOCK;
    if (o->degree < 0 || smooth_patterns(o->block, o->degree) >= int64_t(o->block) * o->block)
        return MSG_MIPOD_DEGREE;
    if (!(o->floor >= MIPOD_MIN_FLOOR && o->floor <= MIPOD_MAX_FLOOR)) return MSG_MIPOD_FLOOR;
    return nullptr;
}

// r = X - F(X) into r: the Wiener filter over the window rows u..u+1, columns v..v+1 of
// pixel (u, v), mirror padded.
static int wiener_residual(const uint8_t *x, int64_t rows, int64_t cols, double *r, CostPoll *poll,
                           Status *status) {
    // The window variances (exact: multiples of 1/64) and their sum, exact too below 2^53.
    double total = 0.0;
    for (int pass = 0; pass < 2; pass++) {
        const double nu = total / double(rows * cols);
        for (int64_t u = 0; u < rows; u++) {
            if (u % 64 == 0 && cost_cancelled(poll, status)) return 1;
            const uint8_t *row0 = x + u * cols, *row1 = x + mirror_index(u + 1, rows) * cols;
            for (int64_t v = 0; v < cols; v++) {
                const int64_t v1 = mirror_index(v + 1, cols);
                const double a = row0[v], b = row0[v1], c = row1[v], d = row1[v1];
                const double mean = (a + b + c + d) * 0.25;
                const double var = ((a - mean) * (a - mean) + (b - mean) * (b - mean) +
                                    (c - mean) * (c - mean) + (d - mean) * (d - mean)) *
                                   0.25;
                if (pass == 0) {
                    total += var;
                    continue;
                }
                // Where var and nu are both 0 the window is flat and F = mean = x.
                const double top = var - nu > 0.0 ? var - nu : 0.0;
                const double bottom = var > nu ? var : nu;
                const double gain = bottom > 0.0 ? top / bottom : 0.0;
                r[u * cols + v] = a - (mean + gain * (a - mean));
            }
        }
    }
    return 0;
}

// The Fisher information of each pixel into fisher: 2 / var^2 with var the floored
// variance of the block's part outside the smooth patterns. `heap`: the ring of
// horizontal correlations (p x p rows of cache_stride(cols)), a line and a row.
static int mipod_fisher(const double *r, int64_t rows, int64_t cols, const MipodOptions *o,
                        const CostKernels *k, double *fisher, double *heap, CostPoll *poll,
                        Status *status) {
    const int p = o->block, h = p / 2;
    // 1-D DCT-II vectors, orthonormal: u_a[t] = c_a sqrt(2/p) cos((2t + 1) a pi / (2p)).
    double dct[MIPOD_MAX_BLOCK * MIPOD_MAX_BLOCK];
    const double pi = 3.14159265358979323846;
    for (int a = 0; a < p; a++)
        for (int t = 0; t < p; t++)
            dct[a * p + t] = (a ? 1.0 : std::sqrt(0.5)) * std::sqrt(2.0 / p) *
                             std::cos((2 * t + 1) * a * pi / (2.0 * p));
    const int64_t stride = cache_stride(cols);
    double *ring = heap;                           // ring[(b * p + slot) * stride + j]
    double *line = ring + int64_t(p) * p * stride; // cols + p - 1
    double *acc = line + cols + p - 1;             // cols
    // The patterns outside the smooth span, b-major: their column vectors u_a and the rows
    // of correlations with u_b that they read.
    const int count = int(int64_t(p) * p - smooth_patterns(p, o->degree));
    const Owned<double> held_basis =
        owned_malloc(static_cast<double *>(std::malloc(size_t(count) * p * sizeof(double))));
    const Owned<const double *> held_rowp = owned_malloc(
        static_cast<const double **>(std::malloc(size_t(count) * p * sizeof(const double *))));
    const Owned<int> held_b =
        owned_malloc(static_cast<int *>(std::malloc(size_t(count) * sizeof(int))));
    if (!held_basis || !held_rowp || !held_b) {
        status_no_memory(status, uint64_t(count) * p * 16);
        return 1;
    }
    double *basis = held_basis.get();
    const double **rowp = held_rowp.get();
    int *pattern_b = held_b.get();
    int n = 0;
    for (int b = 0; b < p; b++)
        for (int a = 0; a < p; a++)
            if (a + b >= o->degree) {
                std::memcpy(basis + n * p, dct + a * p, size_t(p) * sizeof(double));
                pattern_b[n++] = b;
            }
    const double scale = 1.0 / double(count);
    int64_t ready = 0; // rows of r correlated so far
    int failed = 0;
    for (int64_t u = 0; u < rows && !failed; u++) {
        if (u % 16 == 0 && cost_cancelled(poll, status)) {
            failed = 1;
            break;
        }
        const int64_t need = u + h + 1 < rows ? u + h + 1 : rows;
        for (; ready < need; ready++) {
            for (int64_t j = 0; j < cols + p - 1; j++)
                line[j] = r[ready * cols + mirror_index(j - h, cols)];
            const int64_t slot = ready % p;
            for (int b = 0; b < p; b++)
                k->correlate_row(dct + b * p, p, line, cols, ring + (b * p + slot) * stride);
        }
        for (int i = 0; i < count; i++)
            for (int t = 0; t < p; t++)
                rowp[i * p + t] =
                    ring + (pattern_b[i] * p + mirror_index(u - h + t, rows) % p) * stride;
        std::memset(acc, 0, size_t(cols) * sizeof(double));
        k->project_columns(rowp, p, basis, count, cols, acc);
        for (int64_t j = 0; j < cols; j++) {
            double var = acc[j] * scale;
            if (!(var >= o->floor)) var = o->floor;
            fisher[u * cols + j] = 2.0 / (var * var);
        }
    }
    return failed;
}

// Sum of H3 (nats) over all pixels at lambda = e^t, and its derivative in t; rho holds the
// prices at the previous lambda and receives those at this one.
static int payload_at(const CostKernels *k, const double *fisher, int64_t n, double t, double *rho,
                      double *h, double *dh, CostPoll *poll, Status *status) {
    double sums[16] = {};
    for (int64_t i = 0; i < n; i += SOLVE_CHUNK) {
        if (cost_cancelled(poll, status)) return 1;
        const int64_t len = n - i < SOLVE_CHUNK ? n - i : SOLVE_CHUNK;
        k->mipod_solve(fisher + i, len, std::exp(t), rho + i, sums);
    }
    *h = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    *dh = ((sums[8] + sums[9]) + (sums[10] + sums[11])) +
          ((sums[12] + sums[13]) + (sums[14] + sums[15]));
    return 0;
}

// ln lambda with sum H3 = target (nats): Newton's method on t = ln lambda, kept inside the
// bracket of the values seen (bisection when a step leaves it), steps at most 4 (a factor
// of 55 in lambda) until the bracket closes.
static int solve_lambda(const CostKernels *k, const double *fisher, int64_t n, double target,
                        double *rho, double *lambda, CostPoll *poll, Status *status) {
    // Start at the lambda that gives a pixel of typical information (the geometric mean of
    // a sample) the mean payload: its price rho* from H3(rho*) = target / n by bisection,
    // lambda = rho* (e^rho* + 2) / I.
    const int64_t step = n > 4096 ? n / 4096 : 1;
    double log_sum = 0.0;
    int64_t samples = 0;
    for (int64_t i = 0; i < n; i += step, samples++) log_sum += std::log(fisher[i]);
    const double share = target / double(n);
    double a = 0.0, b = 800.0;
    for (int it = 0; it < 100; it++) {
        const double mid = 0.5 * (a + b), q = std::exp(-mid);
        const double h = std::log1p(2.0 * q) + 2.0 * mid * q / (1.0 + 2.0 * q);
        (h > share ? a : b) = mid;
    }
    const double guess = 0.5 * (a + b);
    double t = std::log(guess) + std::log(std::exp(guess) + 2.0) - log_sum / double(samples);
    double lo = -HUGE_VAL, hi = HUGE_VAL; // payload above target at lo, below at hi
    for (int it = 0; it < MAX_EVALUATIONS; it++) {
        double h, dh;
        if (payload_at(k, fisher, n, t, rho, &h, &dh, poll, status)) return 1;
        const double miss = h - target;
        if (std::fabs(miss) <= PAYLOAD_TOLERANCE * target) break;
        if (miss > 0) {
            lo = t;
        } else {
            hi = t;
        }
        double next = dh < 0.0 ? t - miss / dh : (miss > 0 ? t + 4.0 : t - 4.0);
        if (next > t + 4.0) next = t + 4.0;
        if (next < t - 4.0) next = t - 4.0;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (next == t || next == lo || next == hi) break; // the bracket has closed
        t = next;
    }
    *lambda = std::exp(t);
    return 0;
}

int mipod_with(const uint8_t *pixels, int32_t rows, int32_t cols, double payload,
               const MipodOptions *options, CostForm form, double *rho_plus, double *rho_minus,
               double *lambda, const CostCall *call, Status *status) {
    status_ok(status);
    if (rows < 0 || cols < 0) {
        status_fail(status, MSG_PICTURE_SIZE);
        return 1;
    }
    if (!(payload >= 0.0) || !std::isfinite(payload)) {
        status_fail(status, MSG_PAYLOAD_VALUE);
        return 1;
    }
    const MipodOptions defaults = mipod_defaults();
    const MipodOptions *o = options ? options : &defaults;
    if (const char *error = options_error(o)) {
        status_fail(status, error);
        return 1;
    }
    const int64_t count = int64_t(rows) * cols;
    const double m = std::round(payload * double(count));
    if (count > 0 && !(m < LOG2_3 * double(count))) {
        status_fail(status, MSG_MIPOD_CAPACITY);
        return 1;
    }
    double lambda_found = HUGE_VAL;
    if (lambda) *lambda = lambda_found;
    if (count == 0) return 0;
    const CostCall none{};
    if (!call) call = &none;
    const int64_t p = o->block;
    const uint64_t heap_doubles =
        uint64_t(count) + uint64_t(p * p) * uint64_t(cache_stride(cols)) + 2 * uint64_t(cols) + p;
    Owned<double> held = cost_heap(heap_doubles, call, status);
    if (!held) return 1;
    double *heap = held.get();
    CostPoll poll = {call->cancel, call->cancel_context};
    const CostKernels *k = cost_kernels(form);
    double *r = heap;
    // The Fisher information in rho_minus, the prices' state in rho_plus.
    int failed = wiener_residual(pixels, rows, cols, r, &poll, status);
    if (!failed) failed = mipod_fisher(r, rows, cols, o, k, rho_minus, heap + count, &poll, status);
    if (!failed) {
        if (m == 0.0) {
            // No payload: every change rate 0.
            for (int64_t i = 0; i < count; i++) rho_plus[i] = HUGE_VAL;
        } else {
            for (int64_t i = 0; i < count; i++) rho_plus[i] = 0.0;
            failed =
                solve_lambda(k, rho_minus, count, m * LN2, rho_plus, &lambda_found, &poll, status);
        }
    }
    held.reset(); // given back before the prices are finished
    if (failed) return 1;
    forbid_out_of_range(pixels, count, rho_plus, rho_minus);
    if (lambda) *lambda = lambda_found;
    return 0;
}

int mipod(const uint8_t *pixels, int32_t rows, int32_t cols, double payload,
          const MipodOptions *options, double *rho_plus, double *rho_minus, const CostCall *call,
          Status *status) {
    return mipod_with(pixels, rows, cols, payload, options, COST_FORM_BEST, rho_plus, rho_minus,
                      nullptr, call, status);
}

} // namespace quill
