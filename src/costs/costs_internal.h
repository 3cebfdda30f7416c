// Internal pieces of the cost functions, shared by their modules, the unit tests and the
// benchmarks: the vector forms and their kernels, the cancel poll, the memory guard, and
// entries that force a form or move the filters' origin.
#ifndef QUILL_COSTS_INTERNAL_H
#define QUILL_COSTS_INTERNAL_H

#include <cstdint>

#include "../common/cpu.h"
#include "../common/owned.h"
#include "quill/costs.h"

namespace quill {

// A line operator as its diagonals: out[u] = sum_d w[d * n + u] * in[u + lo + d] for
// d < width, where entries that would read outside 0..n-1 are 0. The outputs first..last-1
// all have the weights inner[0..width) (no mirror folds), which the kernels broadcast.
struct Band {
    int64_t n;
    int lo;
    int width;
    const double *w;
    int64_t first, last;
    double inner[32];
};

// What a line pass does with its result a for output u.
enum LineStep {
    LINE_SET = 0,           // out[u] = a
    LINE_ADD = 1,           // out[u] + a
    LINE_RECIPROCAL = 2,    // 1 / a
    LINE_ADD_RECIPROCAL = 3 // out[u] + 1 / a
};

// Forms of the kernels: the CPU forms (cpu.h) that USER_COSTS has. Every form makes the same
// operations in the same order on each element and gives the same prices, bit for bit.
using CostForm = CpuForm;
constexpr CostForm COST_FORM_BEST = FORM_BEST;
constexpr CostForm COST_FORM_SCALAR = FORM_SCALAR;
constexpr int COST_FORM_COUNT = FORM_COUNT;

bool cost_form_available(CostForm form); // compiled in and supported by this CPU
const char *cost_form_name(CostForm form);

struct MipodLambdaSums;
struct SideWindow;

struct CostKernels {
    // Outputs u0..u1-1 of a row: a = sum_d w[d * n + u] * line[u + lo + d], line with
    // BAND_PAD zeros on each side, put in out[u] as `step` (a LineStep) says.
    void (*line_pass)(const Band *band, const double *line, int64_t u0, int64_t u1, int step,
                      double *out);
    // One output row of a column pass: out[j] = sum_i w[i] * rows[i][j] for j < n, the terms
    // in the order of i.
    void (*column_pass)(const double *const *rows, const double *w, int count, int64_t n,
                        double *out);
    // Element by element: w = 1 / (sigma + |w|) (S-UNIWARD's weights).
    void (*relative_weights)(double *w, int64_t n, double sigma);
    // Correlation of a row with a short kernel: out[j] = sum_t k[t] * line[j + t], t < taps.
    void (*correlate_row)(const double *kernel, int taps, const double *line, int64_t n,
                          double *out);
    // Projections of columns on `count` vectors: for each j < cols and k < count in order,
    // acc[j] = acc[j] + c * c with c = sum_t basis[k * taps + t] * rows[k][t][j] (the rows
    // of vector k: rows + k * taps).
    void (*project_columns)(const double *const *rows, int taps, const double *basis, int count,
                            int64_t cols, double *acc);
    // MiPOD's change rates at one lambda: for each element the price rho >= 0 with
    // rho (e^rho + 2) = lambda * fisher[i], solved from the rho[i] given (the price at the
    // previous lambda) and written back; element i adds its payload H3 (nats) to sums[i % 8]
    // and its derivative in ln lambda to sums[8 + i % 8] (see mipod.cpp).
    void (*mipod_solve)(const double *fisher, int64_t n, double lambda, double *rho, double *sums);
    // J-UNIWARD's window products (jpeg_kernel.h): a block row's products with the
    // patterns down the window, t[k * cols + v] = sum over n < count of
    // pattern[k * 23 + n] * (first + n * stride)[v] (cols a multiple of 8); and a block's
    // products across, out[k * 8 + l] = sum over n < count of t[k * cols + first + n] *
    // across[n * 8 + l].
    void (*jpeg_down)(const double *first, int64_t stride, int64_t cols, int count,
                      const double *pattern, double *t);
    void (*jpeg_across)(const double *t, int64_t cols, int64_t first, int count,
                        const double *across, double *out);
    // A block decompressed: out[i * stride + j] = sum over k of t[k * 8 + i] * tmp[k * 8 + j]
    // + 128 with tmp[k * 8 + j] = sum over l of c[k * 8 + l] * t[l * 8 + j] (c = q .* C),
    // zero terms left out.
    void (*jpeg_idct)(const double *c, const double *t, double *out, int64_t stride);
    // SI-UNIWARD's 64 prices of one block (see SideWindow).
    void (*side_block)(const SideWindow *w, double *prices);
};

// Each form's table (a form that is not compiled in has none).
extern const CostKernels COST_KERNELS_SCALAR;
extern const CostKernels COST_KERNELS_AVX2;
extern const CostKernels COST_KERNELS_AVX512;
extern const CostKernels COST_KERNELS_NEON;

// The kernels of a form (COST_FORM_BEST, or one that is not available: the fastest, or the
// widest no wider than the form QUILL_FORM forces).
const CostKernels *cost_kernels(CostForm form);

// The cancel check of a call; polled between rows.
struct CostPoll {
    CancelCheck check;
    void *context;
};
// True (with the status set to MSG_INTERRUPTED) when the call is to stop.
bool cost_cancelled(CostPoll *poll, Status *status);
// Every pass over a picture polls at least every this many rows (a few milliseconds of work
// on the widest pictures quill prices).
constexpr int64_t POLL_ROWS = 32;
// cost_cancelled at row y of a pass (every POLL_ROWS rows).
inline bool cost_cancelled_at(int64_t y, CostPoll *poll, Status *status) {
    return y % POLL_ROWS == 0 && cost_cancelled(poll, status);
}

// Heap of a call: refuses (MSG_NO_MEMORY_FORMAT naming `bytes`) what exceeds the call's
// budget (CostCall::max_memory, or half of the memory available now), the machine's
// physical memory, or what the allocator refuses. Returns null with the status set.
double *cost_alloc(uint64_t doubles, const CostCall *call, Status *status);
// Gives back a heap of cost_alloc(doubles...) (null is ignored).
void cost_free(double *heap, uint64_t doubles);
// cost_alloc's heap, freed when the holder's scope ends; empty with the status set.
inline Owned<double> cost_heap(uint64_t doubles, const CostCall *call, Status *status) {
    return Owned<double>(cost_alloc(doubles, call, status), doubles, cost_free);
}

// A row stride (in doubles) of at least n whose rows fall on different sets of the
// first-level cache: an odd number of 64-byte lines. Rows 4 KiB apart, read together by a
// column pass, would all compete for one set.
inline int64_t cache_stride(int64_t n) {
    const int64_t lines = (n + 7) / 8;
    return 8 * (lines | 1);
}

// Index i of a line of n samples, mirrored at both ends with the edge sample repeated
// (... x1 x0 | x0 x1 ... x(n-1) | x(n-1) x(n-2) ...).
inline int64_t mirror_index(int64_t i, int64_t n) {
    if (i >= 0 && i < n) return i;
    const int64_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

// +Inf for the changes that leave 0..255, rho_minus = rho_plus elsewhere.
void forbid_out_of_range(const uint8_t *pixels, int64_t count, double *rho_plus, double *rho_minus);

// Entries with the form and the wavelet filters' origin given (the public ones use the best
// form and WAVELET_ORIGIN).
int s_uniward_with(const uint8_t *pixels, int32_t rows, int32_t cols, double sigma, int origin,
                   CostForm form, double *rho_plus, double *rho_minus, const CostCall *call,
                   Status *status);
int wow_with(const uint8_t *pixels, int32_t rows, int32_t cols, int origin, CostForm form,
             double *rho_plus, double *rho_minus, const CostCall *call, Status *status);
// MiPOD; `lambda` (may be null) receives the lambda of the prices (+Inf for payload 0).
int mipod_with(const uint8_t *pixels, int32_t rows, int32_t cols, double payload,
               const MipodOptions *options, CostForm form, double *rho_plus, double *rho_minus,
               double *lambda, const CostCall *call, Status *status);

} // namespace quill

#endif
