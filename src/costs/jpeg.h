// What the JPEG cost functions share: input checks, the exact block DCT, the patterns that
// one coefficient's unit change leaves in the wavelet residuals, and the entries that force
// a form.
#ifndef QUILL_COSTS_JPEG_H
#define QUILL_COSTS_JPEG_H

#include <cmath>
#include <cstdint>

#include "costs_internal.h"
#include "quill/costs.h"

namespace quill {

constexpr int32_t MAX_BLOCKS = 268435455; // 8 * MAX_BLOCKS pixels fit an int32
constexpr int DC_MIN = -1024, DC_MAX = 1023, AC_MIN = -1023, AC_MAX = 1023;
// Span of one block's change in a residual: 8 + 16 - 1 positions from 8 b - 8.
constexpr int WINDOW = 23;

// k pictures of `count` doubles, a count that the sums of the buffers cannot overflow (a
// picture too large for any memory gives half the largest count, which no call gets).
inline uint64_t planes(uint64_t k, int64_t count) {
    return uint64_t(count) <= (UINT64_MAX / 2) / 16 ? k * uint64_t(count) : UINT64_MAX / 2;
}

// The orthonormal DCT-II, T[k * 8 + m] = (c_k / 2) cos((2m + 1) k pi / 16).
const double *dct_matrix();

// Checks the block counts, the table and the coefficients' ranges. 0, or 1 with the status.
int jpeg_check(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
               const uint16_t *table, Status *status);
int block_counts_check(int32_t blocks_y, int32_t blocks_x, Status *status);
int table_check(const uint16_t *table, Status *status);

// One block decompressed exactly: T' (q .* C) T + 128, rows of `stride` doubles.
void block_decompress(const int16_t *c, const uint16_t *table, const CostKernels *kernels,
                      double *out, int64_t stride);
// The whole plane of blocks_y x blocks_x blocks as a (8 blocks_y) x (8 blocks_x) picture,
// polled at every block row; 1 (with the status) when the call is to stop.
int plane_decompress(const int16_t *coefficients, int64_t blocks_y, int64_t blocks_x,
                     const uint16_t *table, const CostKernels *kernels, double *picture,
                     CostPoll *poll, Status *status);
// One block's unquantised coefficients: T (P - 128) T' ./ q, P rows of `stride` doubles.
void block_compress(const double *pixels, int64_t stride, const uint16_t *table, double *d);

// Pattern of a unit change of frequency k in block b of a line of `blocks` blocks in the
// line filtered with f (16 taps, origin s, mirror padding): at positions 8 b - s + i,
// i = 0..22, patterns[(b * 8 + k) * 23 + i], 0 outside the line. Mirror copies of the
// change near the ends are folded in.
void line_patterns(const double *f, int64_t blocks, int origin, double *patterns);

constexpr int SIDE_COLS = 24; // a window row, padded with a zero column

// One block's side-informed window: for each residual m, with E its residual of the
// rounding error and R = 1 / (sigma + |W(P)|), er = E R and r = R, each 23 rows of
// SIDE_COLS (row n at er[m] + n * stride; zero outside the picture); the signed patterns of
// the block's row (down[m], 8 x 23) and column (across[m], 8 x SIDE_COLS, the last 0); and
// each mode's signed step sign(e) q, or 0 for a price not wanted. The price of a mode is
// |sum over m and the window of |E R - step F R| - |E R||, F = down x across (R > 0). The
// last column's pattern is 0, so that what it holds adds exact zeros.
struct SideWindow {
    const double *er[3], *r[3];
    int64_t stride;
    const double *down[3];
    const double *across[3];
    double step[64];
};

// The range of coefficient (k, l).
inline int coefficient_min(int kl) {
    return kl == 0 ? DC_MIN : AC_MIN;
}
inline int coefficient_max(int kl) {
    return kl == 0 ? DC_MAX : AC_MAX;
}

// The DCT of an 8-bit block (samples 0..255, less 128) reaches at most 1016 and at least
// -1024 in DC (64 samples of 127 or -128, over 8), and at most 1020 in magnitude in an AC
// mode (127.5 times the sum of its basis' magnitudes, 8 at most, as an AC basis sums to 0);
// rounding to a step q adds up to q / 2. DCT_REACH bounds every magnitude, DCT_DC_TOP the
// largest DC.
constexpr int DCT_REACH = 1024, DCT_DC_TOP = 1016;

// Whether coefficient value c of mode kl with step q is one that compressing an 8-bit
// picture can give: within the coefficient's range, and |c q| <= 1024 + q / 2 (for DC,
// c q within -1024 - q / 2 .. 1016 + q / 2). A change to any other value would give decoders
// samples far outside 0..255, which they clip differently, and it gives the embedding away.
inline bool coefficient_possible(int c, int kl, uint16_t q) {
    if (c < coefficient_min(kl) || c > coefficient_max(kl)) return false;
    const int64_t twice = 2 * int64_t(c) * q; // 2 c q against 2 (bound + q / 2)
    const int64_t top = 2 * int64_t(kl == 0 ? DCT_DC_TOP : DCT_REACH) + q;
    return twice <= top && -twice <= 2 * DCT_REACH + int64_t(q);
}

// Sets the price pair of a coefficient from one price, forbidding the changes to values
// that an 8-bit picture cannot give (coefficient_possible).
inline void price_pair(double rho, int c, int kl, uint16_t q, double *plus, double *minus) {
    *plus = coefficient_possible(c + 1, kl, q) ? rho : HUGE_VAL;
    *minus = coefficient_possible(c - 1, kl, q) ? rho : HUGE_VAL;
}

// The cost functions with a given form. j_uniward_form also takes the filters' origin
// (WAVELET_ORIGIN in J-UNIWARD) and reads each residual window `shift` pixels down and
// right of its place (0 in J-UNIWARD; the tests show that 1 is not).
int j_uniward_form(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
                   const uint16_t *table, double sigma, double *rho_plus, double *rho_minus,
                   const CostCall *call, CostForm form, int origin, int shift, Status *status);
int si_uniward_form(const uint8_t *precover, int32_t rows, int32_t cols, const uint16_t *table,
                    int16_t *coefficients, double *rho_plus, double *rho_minus,
                    const CostCall *call, CostForm form, Status *status);

} // namespace quill

#endif
