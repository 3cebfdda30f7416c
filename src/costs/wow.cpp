// WOW: the suitability of a pixel for each wavelet residual is xi_k = sum_uv |W_k| |dW_k|,
// the residual's magnitude weighted by what changing the pixel by one does to it; exactly
// xi_k = |M_a|^T |W_k| |M_b|. The price aggregates them by the reciprocal Holder norm with
// p = -1: rho = sum_k 1 / xi_k; xi_k = 0 makes it +Inf.
//
// Residuals below WOW_ZERO are taken as 0. They are the rounding of an exact 0: on a flat
// neighbourhood the high-pass filter, whose taps sum to 0, gives about 1e-13, where the
// smallest residual that is not 0 of an 8-bit picture is above 1e-8 (a product of two of
// the smallest taps). Without it a flat region would get finite prices of 1e13 to 1e63, from
// rounding alone, instead of being forbidden.
#include <cmath>
#include <cstdlib>

#include "costs_internal.h"
#include "wavelet.h"

namespace quill {

constexpr double WOW_ZERO = 1e-9;

int wow_with(const uint8_t *pixels, int32_t rows, int32_t cols, int origin, CostForm form,
             double *rho_plus, double *rho_minus, const CostCall *call, Status *status) {
    status_ok(status);
    WaveletStart ws;
    if (wavelet_start(pixels, rows, cols, origin, form, RESIDUAL_MAGNITUDE, WOW_ZERO, rho_plus,
                      rho_minus, call, &ws, status))
        return 1;
    if (!ws.heap) return 0;
    // rho = (1 / xi_1 + 1 / xi_2) + 1 / xi_3, each xi_k added as it is made.
    return wavelet_finish(&ws, pixels, rows, cols, LINE_RECIPROCAL, LINE_ADD_RECIPROCAL, rho_plus,
                          rho_minus, status);
}

int wow(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho_plus, double *rho_minus,
        const CostCall *call, Status *status) {
    return wow_with(pixels, rows, cols, WAVELET_ORIGIN, COST_FORM_BEST, rho_plus, rho_minus, call,
                    status);
}

} // namespace quill
