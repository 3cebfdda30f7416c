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

// The side-informed prices of one block (see SideWindow). For each column pattern l the
// products H R of the pattern and the weights are made once; then two modes (k, l) and
// (k + 1, l) at a time share the loads of H R, E R and |E R|. A row whose step is 0 adds
// |E R| - |E R| = 0, so skipping it leaves the sums as they are.
template <class V> void side_block_kernel(const SideWindow *w, double *prices) {
    constexpr int LANES = SIDE_COLS / V::LANES;
    constexpr int PLANE = WINDOW * SIDE_COLS;
    double hr[3 * PLANE];
    for (int l = 0; l < 8; l++) {
        bool wanted = false;
        for (int k = 0; k < 8; k++) wanted = wanted || w->step[k * 8 + l] != 0.0;
        if (!wanted) continue;
        for (int m = 0; m < 3; m++) {
            const double *across = w->across[m] + l * SIDE_COLS;
            for (int n = 0; n < WINDOW; n++) {
                const double *r = w->r[m] + n * w->stride;
                for (int j = 0; j < SIDE_COLS; j += V::LANES)
                    V::store(hr + m * PLANE + n * SIDE_COLS + j,
                             V::mul(V::load(across + j), V::load(r + j)));
            }
        }
        for (int k = 0; k < 8; k += 2) {
            const double step0 = w->step[k * 8 + l], step1 = w->step[(k + 1) * 8 + l];
            if (step0 == 0.0 && step1 == 0.0) continue;
            V acc0[LANES], acc1[LANES];
            for (int j = 0; j < LANES; j++) acc0[j] = acc1[j] = V::set(0.0);
            for (int m = 0; m < 3; m++) {
                const double *down0 = w->down[m] + k * WINDOW, *down1 = down0 + WINDOW;
                for (int n = 0; n < WINDOW; n++) {
                    const double s0 = step0 * down0[n], s1 = step1 * down1[n];
                    if (s0 == 0.0 && s1 == 0.0) continue;
                    const V v0 = V::set(s0), v1 = V::set(s1);
                    const double *er = w->er[m] + n * w->stride;
                    const int at = m * PLANE + n * SIDE_COLS;
                    for (int j = 0; j < LANES; j++) {
                        const V h = V::load(hr + at + j * V::LANES), g = V::load(er + j * V::LANES),
                                a = V::abs(g);
                        acc0[j] = V::add(acc0[j], V::sub(V::abs(V::sub(g, V::mul(v0, h))), a));
                        acc1[j] = V::add(acc1[j], V::sub(V::abs(V::sub(g, V::mul(v1, h))), a));
                    }
                }
            }
            double lanes[2][SIDE_COLS];
            for (int j = 0; j < LANES; j++) {
                V::store(lanes[0] + j * V::LANES, acc0[j]);
                V::store(lanes[1] + j * V::LANES, acc1[j]);
            }
            for (int p = 0; p < 2; p++) {
                double sum = 0.0;
                for (int j = 0; j < SIDE_COLS; j++) sum += lanes[p][j];
                prices[(k + p) * 8 + l] = std::fabs(sum);
            }
        }
    }
}

} // namespace
} // namespace quill

#endif
