// The inner loops of the JPEG cost functions over a vector type V (see cost_kernel.h, which
// includes this header): each lane runs the plain form's operations in its order.
#ifndef QUILL_COSTS_JPEG_KERNEL_H
#define QUILL_COSTS_JPEG_KERNEL_H

#include <cmath>
#include <cstdint>

#include "jpeg.h"

namespace quill {
namespace {

// t[k * cols + v] = sum over n < count of pattern[k * 23 + n] * row n [v], row n at
// first + n * stride; cols is a multiple of 8. Two vectors of columns at a time where they
// fit, so that each pattern value is loaded once for both.
template <class V>
void jpeg_down_kernel(const double *first, int64_t stride, int64_t cols, int count,
                      const double *pattern, double *t) {
    int64_t v = 0;
    for (; v + 2 * V::LANES <= cols; v += 2 * V::LANES) {
        V acc[8][2];
        for (int k = 0; k < 8; k++) acc[k][0] = acc[k][1] = V::set(0.0);
        const double *row = first + v;
        for (int n = 0; n < count; n++, row += stride) {
            const V x0 = V::load(row), x1 = V::load(row + V::LANES);
            for (int k = 0; k < 8; k++) {
                const V p = V::set(pattern[k * WINDOW + n]);
                acc[k][0] = V::add(acc[k][0], V::mul(p, x0));
                acc[k][1] = V::add(acc[k][1], V::mul(p, x1));
            }
        }
        for (int k = 0; k < 8; k++) {
            V::store(t + k * cols + v, acc[k][0]);
            V::store(t + k * cols + v + V::LANES, acc[k][1]);
        }
    }
    for (; v < cols; v += V::LANES) {
        V acc[8];
        for (int k = 0; k < 8; k++) acc[k] = V::set(0.0);
        const double *row = first + v;
        for (int n = 0; n < count; n++, row += stride) {
            const V x = V::load(row);
            for (int k = 0; k < 8; k++)
                acc[k] = V::add(acc[k], V::mul(V::set(pattern[k * WINDOW + n]), x));
        }
        for (int k = 0; k < 8; k++) V::store(t + k * cols + v, acc[k]);
    }
}

// out[k * 8 + l] = sum over n < count of t[k * cols + first + n] * across[n * 8 + l]; the
// eight rows k side by side, so that each step has eight independent sums.
template <class V>
void jpeg_across_kernel(const double *t, int64_t cols, int64_t first, int count,
                        const double *across, double *out) {
    constexpr int LANES = 8 / V::LANES;
    V acc[8][LANES];
    for (int k = 0; k < 8; k++)
        for (int j = 0; j < LANES; j++) acc[k][j] = V::set(0.0);
    const double *line = t + first;
    for (int n = 0; n < count; n++) {
        V s[LANES];
        for (int j = 0; j < LANES; j++) s[j] = V::load(across + n * 8 + j * V::LANES);
        for (int k = 0; k < 8; k++) {
            const V x = V::set(line[k * cols + n]);
            for (int j = 0; j < LANES; j++) acc[k][j] = V::add(acc[k][j], V::mul(x, s[j]));
        }
    }
    for (int k = 0; k < 8; k++)
        for (int j = 0; j < LANES; j++) V::store(out + k * 8 + j * V::LANES, acc[k][j]);
}

// A block decompressed, rows of eight as V::LANES-wide pieces. Most of a JPEG's
// coefficients are 0 and add only zeros: they are left out, which cannot change a sum but
// the sign of a zero, which the + 128 removes.
template <class V>
void jpeg_idct_kernel(const double *c, const double *t, double *out, int64_t stride) {
    double tmp[64];
    bool rows[8];
    for (int k = 0; k < 8; k++) {
        rows[k] = false;
        for (int j = 0; j < 8; j += V::LANES) {
            V acc = V::set(0.0);
            for (int l = 0; l < 8; l++) {
                if (c[k * 8 + l] == 0.0) continue;
                rows[k] = true;
                acc = V::add(acc, V::mul(V::set(c[k * 8 + l]), V::load(t + l * 8 + j)));
            }
            V::store(tmp + k * 8 + j, acc);
        }
    }
    const V centre = V::set(128.0);
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j += V::LANES) {
            V acc = V::set(0.0);
            for (int k = 0; k < 8; k++)
                if (rows[k])
                    acc = V::add(acc, V::mul(V::set(t[k * 8 + i]), V::load(tmp + k * 8 + j)));
            V::store(out + i * stride + j, V::add(acc, centre));
        }
    }
}

// The side-informed prices of one block (see SideWindow); modes whose step is 0 are
// skipped.
template <class V> void side_block_kernel(const SideWindow *w, double *prices) {
    constexpr int LANES = SIDE_COLS / V::LANES;
    for (int kl = 0; kl < 64; kl++) {
        const double step = w->step[kl];
        if (step == 0.0) continue;
        const int k = kl >> 3, l = kl & 7;
        V acc[LANES];
        for (int j = 0; j < LANES; j++) acc[j] = V::set(0.0);
        for (int m = 0; m < 3; m++) {
            const double *down = w->down[m] + k * WINDOW;
            const double *e = w->e + m * WINDOW * SIDE_COLS;
            const double *a = w->a + m * WINDOW * SIDE_COLS;
            const double *r = w->r + m * WINDOW * SIDE_COLS;
            V across[LANES]; // the mode's pattern along the window's rows
            for (int j = 0; j < LANES; j++)
                across[j] = V::load(w->across[m] + l * SIDE_COLS + j * V::LANES);
            for (int n = 0; n < WINDOW; n++) {
                const double scale = step * down[n];
                if (scale == 0.0) continue; // the row's terms are all 0
                const V s = V::set(scale);
                const int64_t at = n * SIDE_COLS;
                for (int j = 0; j < LANES; j++) {
                    const int64_t i = at + j * V::LANES;
                    const V moved = V::abs(V::sub(V::load(e + i), V::mul(s, across[j])));
                    acc[j] = V::add(acc[j], V::mul(V::sub(moved, V::load(a + i)), V::load(r + i)));
                }
            }
        }
        double lanes[SIDE_COLS];
        for (int j = 0; j < LANES; j++) V::store(lanes + j * V::LANES, acc[j]);
        double sum = 0.0;
        for (int j = 0; j < SIDE_COLS; j++) sum += lanes[j];
        prices[kl] = std::fabs(sum);
    }
}

} // namespace
} // namespace quill

#endif
