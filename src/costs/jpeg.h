// What the JPEG cost functions share: input checks, the exact block DCT, and the patterns
// that one coefficient's unit change leaves in the wavelet residuals.
#ifndef QUILL_COSTS_JPEG_H
#define QUILL_COSTS_JPEG_H

#include <cmath>
#include <cstdint>

#include "quill/costs.h"

namespace quill {

constexpr int32_t MAX_BLOCKS = 268435455; // 8 * MAX_BLOCKS pixels fit an int32
constexpr int DC_MIN = -1024, DC_MAX = 1023, AC_MIN = -1023, AC_MAX = 1023;
// Span of one block's change in a residual: 8 + 16 - 1 positions from 8 b - 8.
constexpr int WINDOW = 23;

// The orthonormal DCT-II, T[k * 8 + m] = (c_k / 2) cos((2m + 1) k pi / 16).
const double *dct_matrix();

// Checks the block counts, the table and the coefficients' ranges. 0, or 1 with the status.
int jpeg_check(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
               const uint16_t *table, Status *status);
int block_counts_check(int32_t blocks_y, int32_t blocks_x, Status *status);
int table_check(const uint16_t *table, Status *status);

// One block decompressed exactly: T' (q .* C) T + 128, rows of `stride` doubles.
void block_decompress(const int16_t *c, const uint16_t *table, double *out, int64_t stride);
// The whole plane of blocks_y x blocks_x blocks as a (8 blocks_y) x (8 blocks_x) picture.
void plane_decompress(const int16_t *coefficients, int64_t blocks_y, int64_t blocks_x,
                      const uint16_t *table, double *picture);
// One block's unquantised coefficients: T (P - 128) T' ./ q, P rows of `stride` doubles.
void block_compress(const double *pixels, int64_t stride, const uint16_t *table, double *d);

// Pattern of a unit change of frequency k in block b of a line of `blocks` blocks in the
// line filtered with f (16 taps, origin 8, mirror padding): at positions 8 b - 8 + i,
// i = 0..22, patterns[(b * 8 + k) * 23 + i], 0 outside the line. Mirror copies of the
// change near the ends are folded in.
void line_patterns(const double *f, int64_t blocks, double *patterns);

// The range of coefficient (k, l).
inline int coefficient_min(int kl) {
    return kl == 0 ? DC_MIN : AC_MIN;
}
inline int coefficient_max(int kl) {
    return kl == 0 ? DC_MAX : AC_MAX;
}

// Sets the price pair of a coefficient from one price, forbidding the directions that
// leave the range.
inline void price_pair(double rho, int c, int kl, double *plus, double *minus) {
    *plus = c < coefficient_max(kl) ? rho : HUGE_VAL;
    *minus = c > coefficient_min(kl) ? rho : HUGE_VAL;
}

} // namespace quill

#endif
