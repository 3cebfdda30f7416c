// The inner loops of the JPEG cost functions, generic over a vector of doubles V (V::WIDTH
// lanes; the scalar form is a vector of one). Each lane runs the scalar form's operations in
// the scalar form's order, so every form gives the same bits.
#ifndef QUILL_COSTS_JPEG_KERNEL_H
#define QUILL_COSTS_JPEG_KERNEL_H

#include <cmath>
#include <cstdint>

#include "jpeg_forms.h"
#include "jpeg_wavelet.h"

namespace quill {
namespace {

// out1[v] = sum over a < 16 of f1[a] src[a][v], and out2 alike with f2 unless it is null;
// two vectors at a time.
template <class V>
void kernel_filter_lines(const double *f1, const double *f2, const double *const *src, int64_t len,
                         double *out1, double *out2) {
    int64_t v = 0;
    if (!f2) {
        for (; v + 2 * V::WIDTH <= len; v += 2 * V::WIDTH) {
            V a0 = V::zero(), a1 = V::zero();
            for (int a = 0; a < WAVELET_TAPS; a++) {
                const V f = V::set(f1[a]);
                a0 = V::add(a0, V::mul(f, V::load(src[a] + v)));
                a1 = V::add(a1, V::mul(f, V::load(src[a] + v + V::WIDTH)));
            }
            V::store(out1 + v, a0);
            V::store(out1 + v + V::WIDTH, a1);
        }
    } else {
        for (; v + 2 * V::WIDTH <= len; v += 2 * V::WIDTH) {
            V a0 = V::zero(), a1 = V::zero(), b0 = V::zero(), b1 = V::zero();
            for (int a = 0; a < WAVELET_TAPS; a++) {
                const V x0 = V::load(src[a] + v), x1 = V::load(src[a] + v + V::WIDTH);
                const V f = V::set(f1[a]), g = V::set(f2[a]);
                a0 = V::add(a0, V::mul(f, x0));
                a1 = V::add(a1, V::mul(f, x1));
                b0 = V::add(b0, V::mul(g, x0));
                b1 = V::add(b1, V::mul(g, x1));
            }
            V::store(out1 + v, a0);
            V::store(out1 + v + V::WIDTH, a1);
            V::store(out2 + v, b0);
            V::store(out2 + v + V::WIDTH, b1);
        }
    }
    for (; v < len; v++) {
        double a1 = 0.0, a2 = 0.0;
        for (int a = 0; a < WAVELET_TAPS; a++) {
            a1 = a1 + f1[a] * src[a][v];
            if (f2) a2 = a2 + f2[a] * src[a][v];
        }
        out1[v] = a1;
        if (f2) out2[v] = a2;
    }
}

// w = 1 / (sigma + |w|), the weights of the relative residual change.
template <class V> void kernel_relative(double sigma, double *w, int64_t count) {
    const V s = V::set(sigma), one = V::set(1.0);
    int64_t i = 0;
    for (; i + V::WIDTH <= count; i += V::WIDTH)
        V::store(w + i, V::div(one, V::add(s, V::abs(V::load(w + i)))));
    for (; i < count; i++) w[i] = 1.0 / (sigma + std::fabs(w[i]));
}

// t[k * cols + v] = sum over n < count of pattern[k * 23 + n] * row n [v], row n at
// first + n * stride; cols is a multiple of 8. Two vectors of columns at a time where they
// fit, so that each pattern value is loaded once for both.
template <class V>
void kernel_pattern_rows(const double *first, int64_t stride, int64_t cols, int count,
                         const double *pattern, double *t) {
    int64_t v = 0;
    for (; v + 2 * V::WIDTH <= cols; v += 2 * V::WIDTH) {
        V acc[8][2];
        for (int k = 0; k < 8; k++) acc[k][0] = acc[k][1] = V::zero();
        const double *row = first + v;
        for (int n = 0; n < count; n++, row += stride) {
            const V x0 = V::load(row), x1 = V::load(row + V::WIDTH);
            for (int k = 0; k < 8; k++) {
                const V p = V::set(pattern[k * WINDOW + n]);
                acc[k][0] = V::add(acc[k][0], V::mul(p, x0));
                acc[k][1] = V::add(acc[k][1], V::mul(p, x1));
            }
        }
        for (int k = 0; k < 8; k++) {
            V::store(t + k * cols + v, acc[k][0]);
            V::store(t + k * cols + v + V::WIDTH, acc[k][1]);
        }
    }
    for (; v < cols; v += V::WIDTH) {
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

// out[k * 8 + l] = sum over n < count of t[k * cols + first + n] * across[n * 8 + l]; the
// eight rows k side by side, so that each step has eight independent sums.
template <class V>
void kernel_pattern_cols(const double *t, int64_t cols, int64_t first, int count,
                         const double *across, double *out) {
    constexpr int LANES = 8 / V::WIDTH;
    V acc[8][LANES];
    for (int k = 0; k < 8; k++)
        for (int j = 0; j < LANES; j++) acc[k][j] = V::zero();
    const double *line = t + first;
    for (int n = 0; n < count; n++) {
        V s[LANES];
        for (int j = 0; j < LANES; j++) s[j] = V::load(across + n * 8 + j * V::WIDTH);
        for (int k = 0; k < 8; k++) {
            const V x = V::set(line[k * cols + n]);
            for (int j = 0; j < LANES; j++) acc[k][j] = V::add(acc[k][j], V::mul(x, s[j]));
        }
    }
    for (int k = 0; k < 8; k++)
        for (int j = 0; j < LANES; j++) V::store(out + k * 8 + j * V::WIDTH, acc[k][j]);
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
