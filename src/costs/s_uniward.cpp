// S-UNIWARD: the price of a pixel is the sum of the relative changes of the three wavelet
// residuals that changing it by one makes, D = sum_k sum_uv |dW_k| / (sigma + |W_k|). Every
// operator is separable, so with R_k = 1 / (sigma + |W_k|) the prices are
// rho = |M_h|^T R_1 |M_g| + |M_g|^T R_2 |M_h| + |M_g|^T R_3 |M_g|, exact at the border too.
#include <cmath>
#include <cstdlib>

#include "costs_internal.h"
#include "wavelet.h"

namespace quill {

int s_uniward_with(const uint8_t *pixels, int32_t rows, int32_t cols, double sigma, int origin,
                   CostForm form, double *rho_plus, double *rho_minus, const CostCall *call,
                   Status *status) {
    status_ok(status);
    if (!(sigma > 0.0) || !std::isfinite(sigma)) {
        status_fail(status, MSG_SIGMA);
        return 1;
    }
    WaveletStart ws;
    if (wavelet_start(pixels, rows, cols, origin, form, RESIDUAL_RELATIVE, sigma, rho_plus,
                      rho_minus, call, &ws, status))
        return 1;
    if (!ws.heap) return 0;
    // rho = |M_h|^T R1 |M_g| + |M_g|^T R2 |M_h| + |M_g|^T R3 |M_g|, summed in that order.
    return wavelet_finish(&ws, pixels, rows, cols, LINE_SET, LINE_ADD, rho_plus, rho_minus, status);
}

int s_uniward(const uint8_t *pixels, int32_t rows, int32_t cols, double sigma, double *rho_plus,
              double *rho_minus, const CostCall *call, Status *status) {
    return s_uniward_with(pixels, rows, cols, sigma, WAVELET_ORIGIN, COST_FORM_BEST, rho_plus,
                          rho_minus, call, status);
}

} // namespace quill
