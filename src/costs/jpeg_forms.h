// The forms of the JPEG cost kernels, chosen at run time (jpeg_kernel.h holds the loops).
#ifndef QUILL_COSTS_JPEG_FORMS_H
#define QUILL_COSTS_JPEG_FORMS_H

#include <cstdint>

#include "cost_call.h"
#include "jpeg.h"
#include "jpeg_wavelet.h"

namespace quill {

constexpr int SIDE_COLS = 24; // a window row, padded with a zero column

// One block's side-informed window: for each residual m, the residual of the rounding
// error e, a = |e| and r = 1 / (sigma + |W(P)|), each 23 rows of SIDE_COLS (zero outside
// the picture and in the last column); the signed patterns of the block's row (down[m],
// 8 x 23) and column (across[m], 8 x SIDE_COLS); and each mode's signed step sign(e) q,
// or 0 for a price not wanted.
struct SideWindow {
    double e[3 * WINDOW * SIDE_COLS];
    double a[3 * WINDOW * SIDE_COLS];
    double r[3 * WINDOW * SIDE_COLS];
    const double *down[3];
    const double *across[3];
    double step[64];
};

struct JpegKernels {
    FilterLines filter_lines;
    void (*relative)(double sigma, double *w, int64_t count);
    void (*pattern_rows)(const double *first, int64_t stride, int64_t cols, int count,
                         const double *pattern, double *t);
    void (*pattern_cols)(const double *t, int64_t cols, int64_t first, int count,
                         const double *across, double *out);
    void (*side_block)(const SideWindow *w, double *prices);
};

extern const JpegKernels JPEG_KERNELS_SCALAR;
#if defined(__x86_64__) || defined(_M_X64)
extern const JpegKernels JPEG_KERNELS_AVX2;
extern const JpegKernels JPEG_KERNELS_AVX512;
#endif

// The kernels of a form (COST_BEST, or one not available: the fastest).
const JpegKernels *jpeg_kernels(CostForm form);

// The cost functions with a given form. j_uniward_form reads each residual window `shift`
// pixels down and right of its place (0 is J-UNIWARD; the tests show that 1 is not).
int j_uniward_form(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
                   const uint16_t *table, double sigma, double *rho_plus, double *rho_minus,
                   const CostCall *call, CostForm form, int shift, Status *status);
int si_uniward_form(const uint8_t *precover, int32_t rows, int32_t cols, const uint16_t *table,
                    int16_t *coefficients, double *rho_plus, double *rho_minus,
                    const CostCall *call, CostForm form, Status *status);

} // namespace quill

#endif
