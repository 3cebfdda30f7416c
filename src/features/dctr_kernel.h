// DCTR's inner loop, written once over a vector type V of V::LANES doubles, so that the
// plain form (dctr_scalar.cpp) and the vector forms make the same operations in the same
// order on each response and give the same counts. Vectors run across positions of a row.
//
// V has set, load (unaligned), store, add, sub, mul, abs, and counts of 64-bit integers per
// lane (V::Count): no_count(), tally(c, x, y) (c + 1 in the lanes where x > y) and
// store_count. Include after the form's target region is opened.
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
    using Count = int64_t;
    static Lane set(double x) { return Lane{x}; }
    static Lane load(const double *p) { return Lane{*p}; }
    static void store(double *p, Lane x) { *p = x.v; }
    static Lane add(Lane x, Lane y) { return Lane{x.v + y.v}; }
    static Lane sub(Lane x, Lane y) { return Lane{x.v - y.v}; }
    static Lane mul(Lane x, Lane y) { return Lane{x.v * y.v}; }
    static Lane abs(Lane x) { return Lane{std::fabs(x.v)}; }
    static Count no_count() { return 0; }
    static Count tally(Count c, Lane x, Lane y) { return c + (x.v > y.v); }
    static void store_count(int64_t *p, Count c) { *p = c; }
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

// |u| of kernel row l at positions j..j+L-1 of z_k. Row l of the DCT is even (l even) or odd
// about its middle, so u = sum over n < 4 of w[n] (z_k[j + n] +- z_k[j + 7 - n]).
template <class V, bool ODD> inline V dctr_across(const double *zk, const V *w, int64_t j) {
    const double *z = zk + j;
    V a;
    for (int n = 0; n < 4; n++) {
        const V x = V::load(z + n), y = V::load(z + 7 - n);
        const V p = V::mul(w[n], ODD ? V::sub(x, y) : V::add(x, y));
        a = n == 0 ? p : V::add(a, p);
    }
    return V::abs(a);
}

// Kernel (k, l) along the row: counts of each edge by column phase into s[b * 4 + r].
template <class V, bool ODD>
inline void dctr_sweep(const double *zk, const double *t_l, const double *edge, int64_t positions,
                       int64_t *s) {
    constexpr int L = V::LANES;
    // Vectors of a group of 8 positions: vector g holds column phases g L .. g L + L - 1.
    constexpr int G = 8 / L;
    static_assert(G * L == 8, "a group of 8 positions in whole vectors");
    V w[4], e[DCTR_EDGES];
    for (int n = 0; n < 4; n++) w[n] = V::set(t_l[n]);
    for (int r = 0; r < DCTR_EDGES; r++) e[r] = V::set(edge[r]);
    typename V::Count acc[DCTR_EDGES][G];
    for (int r = 0; r < DCTR_EDGES; r++)
        for (int g = 0; g < G; g++) acc[r][g] = V::no_count();
    int64_t p = 0;
    for (; p + 8 <= positions; p += 8) {
        for (int g = 0; g < G; g++) {
            const V u = dctr_across<V, ODD>(zk, w, p + g * L);
            for (int r = 0; r < DCTR_EDGES; r++) acc[r][g] = V::tally(acc[r][g], u, e[r]);
        }
    }
    int64_t lanes[8];
    for (int r = 0; r < DCTR_EDGES; r++) {
        for (int g = 0; g < G; g++) V::store_count(lanes + g * L, acc[r][g]);
        for (int b = 0; b < 8; b++) s[b * DCTR_EDGES + r] += lanes[b];
    }
    Lane wl[4];
    for (int n = 0; n < 4; n++) wl[n] = Lane::set(t_l[n]);
    for (; p < positions; p++) {
        const Lane u = dctr_across<Lane, ODD>(zk, wl, p);
        for (int r = 0; r < DCTR_EDGES; r++)
            s[(p % 8) * DCTR_EDGES + r] += Lane::tally(0, u, Lane::set(edge[r]));
    }
}

template <class V>
void dctr_row_kernel(const double *const *rows, int64_t cols, const double *t, const double *edge,
                     double *z, int64_t *sums) {
    constexpr int L = V::LANES;
    int64_t j = 0;
    for (; j + L <= cols; j += L) dctr_down<V>(rows, t, cols, j, z);
    for (; j < cols; j++) dctr_down<Lane>(rows, t, cols, j, z);
    const int64_t positions = cols - 7;
    for (int k = 0; k < 8; k++) {
        const double *zk = z + k * cols;
        for (int l = 0; l < 8; l++) {
            int64_t *s = sums + (k * 8 + l) * 8 * DCTR_EDGES;
            if (l % 2)
                dctr_sweep<V, true>(zk, t + l * 8, edge, positions, s);
            else
                dctr_sweep<V, false>(zk, t + l * 8, edge, positions, s);
        }
    }
}

template <class V> constexpr FeatureKernels make_feature_kernels() {
    return FeatureKernels{dctr_row_kernel<V>};
}

} // namespace
} // namespace quill

#endif
