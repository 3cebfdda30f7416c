// DCTR's inner loop, written once over a vector type V of V::LANES doubles, so that the
// plain form (kernels_scalar.cpp) and the vector forms make the same operations in the same
// order on each response and give the same counts. Vectors run across positions of a row.
//
// V has set, load (unaligned), store, add, mul, abs, and count(x, y): 1.0 in the lanes
// where x > y, else 0.0. Include after the form's target region is opened.
#ifndef QUILL_FEATURES_DCTR_KERNEL_H
#define QUILL_FEATURES_DCTR_KERNEL_H

#include <cmath>
#include <cstdint>

#include "features_internal.h"

namespace quill {
namespace {

// One lane: the plain form, and the ends of rows in every form.
struct Lane {
    static constexpr int LANES = 1;
    double v;
    static Lane set(double x) { return Lane{x}; }
    static Lane load(const double *p) { return Lane{*p}; }
    static void store(double *p, Lane x) { *p = x.v; }
    static Lane add(Lane x, Lane y) { return Lane{x.v + y.v}; }
    static Lane mul(Lane x, Lane y) { return Lane{x.v * y.v}; }
    static Lane abs(Lane x) { return Lane{std::fabs(x.v)}; }
    static Lane count(Lane x, Lane y) { return Lane{x.v > y.v ? 1.0 : 0.0}; }
};

// z[k * cols + j] = sum over m of t[k * 8 + m] rows[m][j], for j..j+L-1.
template <class V>
inline void dctr_down(const double *const *rows, const double *t, int64_t cols, int64_t j,
                      double *z) {
    V x[8];
    for (int m = 0; m < 8; m++) x[m] = V::load(rows[m] + j);
    for (int k = 0; k < 8; k++) {
        V a = V::mul(V::set(t[k * 8]), x[0]);
        for (int m = 1; m < 8; m++) a = V::add(a, V::mul(V::set(t[k * 8 + m]), x[m]));
        V::store(z + k * cols + j, a);
    }
}

// |u| of kernel row l at positions j..j+L-1 of z_k.
template <class V> inline V dctr_across(const double *zk, const V *w, int64_t j) {
    V a = V::mul(w[0], V::load(zk + j));
    for (int n = 1; n < 8; n++) a = V::add(a, V::mul(w[n], V::load(zk + j + n)));
    return V::abs(a);
}

template <class V>
void dctr_row_kernel(const double *const *rows, int64_t cols, const double *t, const double *edge,
                     double *z, double *sums) {
    constexpr int L = V::LANES;
    // Vectors of a group of 8 positions: vector g holds column phases g L .. g L + L - 1.
    constexpr int G = 8 / L;
    static_assert(G * L == 8, "a group of 8 positions in whole vectors");
    int64_t j = 0;
    for (; j + L <= cols; j += L) dctr_down<V>(rows, t, cols, j, z);
    for (; j < cols; j++) dctr_down<Lane>(rows, t, cols, j, z);
    const int64_t positions = cols - 7;
    V e[DCTR_EDGES];
    for (int r = 0; r < DCTR_EDGES; r++) e[r] = V::set(edge[r]);
    for (int k = 0; k < 8; k++) {
        const double *zk = z + k * cols;
        for (int l = 0; l < 8; l++) {
            V w[8];
            for (int n = 0; n < 8; n++) w[n] = V::set(t[l * 8 + n]);
            V acc[DCTR_EDGES][G];
            for (int r = 0; r < DCTR_EDGES; r++)
                for (int g = 0; g < G; g++) acc[r][g] = V::set(0.0);
            int64_t p = 0;
            for (; p + 8 <= positions; p += 8) {
                for (int g = 0; g < G; g++) {
                    const V u = dctr_across<V>(zk, w, p + g * L);
                    for (int r = 0; r < DCTR_EDGES; r++)
                        acc[r][g] = V::add(acc[r][g], V::count(u, e[r]));
                }
            }
            double *s = sums + (k * 8 + l) * 8 * DCTR_EDGES;
            double lanes[8];
            for (int r = 0; r < DCTR_EDGES; r++) {
                for (int g = 0; g < G; g++) V::store(lanes + g * L, acc[r][g]);
                for (int b = 0; b < 8; b++) s[b * DCTR_EDGES + r] += lanes[b];
            }
            Lane wl[8];
            for (int n = 0; n < 8; n++) wl[n] = Lane::set(t[l * 8 + n]);
            for (; p < positions; p++) {
                const Lane u = dctr_across<Lane>(zk, wl, p);
                for (int r = 0; r < DCTR_EDGES; r++)
                    s[(p % 8) * DCTR_EDGES + r] += Lane::count(u, Lane::set(edge[r])).v;
            }
        }
    }
}

template <class V> constexpr FeatureKernels make_feature_kernels() {
    return FeatureKernels{dctr_row_kernel<V>};
}

} // namespace
} // namespace quill

#endif
