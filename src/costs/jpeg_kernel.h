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
            const double *across = w->across[m] + l * SIDE_COLS;
            const double *e = w->e + m * WINDOW * SIDE_COLS;
            const double *a = w->a + m * WINDOW * SIDE_COLS;
            const double *r = w->r + m * WINDOW * SIDE_COLS;
            for (int n = 0; n < WINDOW; n++) {
                const double scale = step * down[n];
                if (scale == 0.0) continue; // the row's terms are all 0
                const V s = V::set(scale);
                const int64_t at = n * SIDE_COLS;
                for (int j = 0; j < LANES; j++) {
                    const int64_t i = at + j * V::LANES;
                    const V change = V::mul(s, V::load(across + j * V::LANES));
                    const V moved = V::abs(V::sub(V::load(e + i), change));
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
