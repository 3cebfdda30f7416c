// The inner loops of the JPEG cost functions, generic over a vector of doubles V (V::WIDTH
// lanes; the scalar form is a vector of one). Each lane runs the scalar form's operations in
// the scalar form's order, so every form gives the same bits.
#ifndef QUILL_COSTS_JPEG_KERNEL_H
#define QUILL_COSTS_JPEG_KERNEL_H

#include <cmath>
#include <cstdint>

#include "jpeg_forms.h"

namespace quill {
namespace {

// t[k * cols + v] = sum over n < count of pattern[k * 23 + n] * row n [v], row n at
// first + n * stride; cols is a multiple of 8.
template <class V>
void kernel_pattern_rows(const double *first, int64_t stride, int64_t cols, int count,
                         const double *pattern, double *t) {
    for (int64_t v = 0; v < cols; v += V::WIDTH) {
        V acc[8];
        for (int k = 0; k < 8; k++) acc[k] = V::zero();
        const double *row = first + v;
        for (int n = 0; n < count; n++, row += stride) {
            const V x = V::load(row);
            for (int k = 0; k < 8; k++)
                acc[k] = V::add(acc[k], V::mul(V::set(pattern[k * WINDOW + n]), x));
        }
        for (int k = 0; k < 8; k++) V::store(t + k * cols + v, acc[k]);
    }
}

// out[k * 8 + l] = sum over n < count of t[k * cols + first + n] * across[n * 8 + l].
template <class V>
void kernel_pattern_cols(const double *t, int64_t cols, int64_t first, int count,
                         const double *across, double *out) {
    for (int k = 0; k < 8; k++) {
        const double *line = t + k * cols + first;
        for (int l = 0; l < 8; l += V::WIDTH) {
            V acc = V::zero();
            for (int n = 0; n < count; n++)
                acc = V::add(acc, V::mul(V::set(line[n]), V::load(across + n * 8 + l)));
            V::store(out + k * 8 + l, acc);
        }
    }
}

// The side-informed prices of one block (see SideWindow); modes whose step is 0 are
// skipped.
template <class V> void kernel_side_block(const SideWindow *w, double *prices) {
    constexpr int LANES = SIDE_COLS / V::WIDTH;
    for (int kl = 0; kl < 64; kl++) {
        const double step = w->step[kl];
        if (step == 0.0) continue;
        const int k = kl >> 3, l = kl & 7;
        V acc[LANES];
        for (int j = 0; j < LANES; j++) acc[j] = V::zero();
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
                    const int64_t i = at + j * V::WIDTH;
                    const V change = V::mul(s, V::load(across + j * V::WIDTH));
                    const V moved = V::abs(V::sub(V::load(e + i), change));
                    acc[j] = V::add(acc[j], V::mul(V::sub(moved, V::load(a + i)), V::load(r + i)));
                }
            }
        }
        double lanes[SIDE_COLS];
        for (int j = 0; j < LANES; j++) V::store(lanes + j * V::WIDTH, acc[j]);
        double sum = 0.0;
        for (int j = 0; j < SIDE_COLS; j++) sum += lanes[j];
        prices[kl] = std::fabs(sum);
    }
}

} // namespace
} // namespace quill

#endif
