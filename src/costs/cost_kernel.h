// The inner loops of the cost functions, written once over a vector type V of V::LANES
// doubles, so that the plain form (kernels_scalar.cpp) and the vector forms
// (kernels_avx2.cpp, kernels_avx512.cpp) make the same operations in the same order on
// each element and give the same results, bit for bit. Vectors run across independent
// outputs only; four vectors are kept in flight to hide the adder's latency.
//
// Include after the form's target region is opened: the templates are then compiled for it.
#ifndef QUILL_COSTS_COST_KERNEL_H
#define QUILL_COSTS_COST_KERNEL_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "costs_internal.h"
#include "sums_kernel.h"

namespace quill {
namespace {

// One lane: the plain form, and the last elements of a row in every form.
struct One {
    static constexpr int LANES = 1;
    double v;
    struct Mask {
        bool v;
    };
    static One set(double x) { return One{x}; }
    static One load(const double *p) { return One{*p}; }
    static void store(double *p, One x) { *p = x.v; }
    static One add(One x, One y) { return One{x.v + y.v}; }
    static One sub(One x, One y) { return One{x.v - y.v}; }
    static One mul(One x, One y) { return One{x.v * y.v}; }
    static One div(One x, One y) { return One{x.v / y.v}; }
    static One abs(One x) { return One{std::fabs(x.v)}; }
    static Mask lt(One x, One y) { return Mask{x.v < y.v}; }
    static Mask le(One x, One y) { return Mask{x.v <= y.v}; }
    static Mask ge(One x, One y) { return Mask{x.v >= y.v}; }
    static Mask none() { return Mask{false}; }
    static Mask either(Mask x, Mask y) { return Mask{x.v || y.v}; }
    static bool all(Mask x) { return x.v; }
    static One select(Mask m, One x, One y) { return m.v ? x : y; }
    // 2^k from t = x / ln2 + K_MAGIC, whose low bits hold k.
    static One pow2_of_magic(One t) {
        uint64_t bits;
        std::memcpy(&bits, &t.v, 8);
        bits = (bits + 1023) << 52;
        One r;
        std::memcpy(&r.v, &bits, 8);
        return r;
    }
};

// Outputs u0..u1-1 of a line pass; `w` and `stride`: the weight of diagonal d for output u
// at w[d * stride + u] (stride 0: the same weights for every output).
template <class V>
inline void line_pass_range(const double *w, int64_t stride, int width, const double *in,
                            int64_t u0, int64_t u1, double *out) {
    const int64_t L = V::LANES;
    int64_t u = u0;
    for (; u + 4 * L <= u1; u += 4 * L) {
        V a0 = V::set(0.0), a1 = a0, a2 = a0, a3 = a0;
        for (int d = 0; d < width; d++) {
            const double *x = in + u + d;
            if (stride) {
                const double *wd = w + d * stride + u;
                a0 = V::add(a0, V::mul(V::load(wd), V::load(x)));
                a1 = V::add(a1, V::mul(V::load(wd + L), V::load(x + L)));
                a2 = V::add(a2, V::mul(V::load(wd + 2 * L), V::load(x + 2 * L)));
                a3 = V::add(a3, V::mul(V::load(wd + 3 * L), V::load(x + 3 * L)));
            } else {
                const V c = V::set(w[d]);
                a0 = V::add(a0, V::mul(c, V::load(x)));
                a1 = V::add(a1, V::mul(c, V::load(x + L)));
                a2 = V::add(a2, V::mul(c, V::load(x + 2 * L)));
                a3 = V::add(a3, V::mul(c, V::load(x + 3 * L)));
            }
        }
        V::store(out + u, a0);
        V::store(out + u + L, a1);
        V::store(out + u + 2 * L, a2);
        V::store(out + u + 3 * L, a3);
    }
    for (; u < u1; u++) {
        double a = 0.0;
        for (int d = 0; d < width; d++) a = a + w[stride ? d * stride + u : d] * in[u + d];
        out[u] = a;
    }
}

template <class V> void line_pass_kernel(const Band *band, const double *line, double *out) {
    const double *in = line + band->lo;
    line_pass_range<V>(band->w, band->n, band->width, in, 0, band->first, out);
    line_pass_range<V>(band->inner, 0, band->width, in, band->first, band->last, out);
    line_pass_range<V>(band->w, band->n, band->width, in, band->last, band->n, out);
}

template <class V>
void column_pass_kernel(const Band *band, const double *in, int64_t cols, int64_t u, int64_t j0,
                        int64_t j1, double *out) {
    const int64_t rows = band->n, L = V::LANES;
    int d0 = 0, d1 = band->width;
    if (u + band->lo + d0 < 0) d0 = int(-(u + band->lo));
    if (u + band->lo + d1 > rows) d1 = int(rows - (u + band->lo));
    const double *base = in + (u + band->lo) * cols;
    int64_t j = j0;
    for (; j + 4 * L <= j1; j += 4 * L) {
        V a0 = V::set(0.0), a1 = a0, a2 = a0, a3 = a0;
        for (int d = d0; d < d1; d++) {
            const V c = V::set(band->w[d * rows + u]);
            const double *x = base + d * cols + j;
            a0 = V::add(a0, V::mul(c, V::load(x)));
            a1 = V::add(a1, V::mul(c, V::load(x + L)));
            a2 = V::add(a2, V::mul(c, V::load(x + 2 * L)));
            a3 = V::add(a3, V::mul(c, V::load(x + 3 * L)));
        }
        V::store(out + j, a0);
        V::store(out + j + L, a1);
        V::store(out + j + 2 * L, a2);
        V::store(out + j + 3 * L, a3);
    }
    for (; j < j1; j++) {
        double a = 0.0;
        for (int d = d0; d < d1; d++) a = a + band->w[d * rows + u] * base[d * cols + j];
        out[j] = a;
    }
}

template <class V>
void correlate_row_kernel(const double *kernel, int taps, const double *line, int64_t n,
                          double *out) {
    const int64_t L = V::LANES;
    int64_t j = 0;
    for (; j + 4 * L <= n; j += 4 * L) {
        V a0 = V::set(0.0), a1 = a0, a2 = a0, a3 = a0;
        for (int t = 0; t < taps; t++) {
            const V c = V::set(kernel[t]);
            const double *x = line + j + t;
            a0 = V::add(a0, V::mul(c, V::load(x)));
            a1 = V::add(a1, V::mul(c, V::load(x + L)));
            a2 = V::add(a2, V::mul(c, V::load(x + 2 * L)));
            a3 = V::add(a3, V::mul(c, V::load(x + 3 * L)));
        }
        V::store(out + j, a0);
        V::store(out + j + L, a1);
        V::store(out + j + 2 * L, a2);
        V::store(out + j + 3 * L, a3);
    }
    for (; j < n; j++) {
        double a = 0.0;
        for (int t = 0; t < taps; t++) a = a + kernel[t] * line[j + t];
        out[j] = a;
    }
}

template <class V>
void project_columns_kernel(const double *const *rows, int taps, const double *basis, int count,
                            int64_t cols, double *acc) {
    const int64_t L = V::LANES;
    int64_t j = 0;
    for (; j + 4 * L <= cols; j += 4 * L) {
        V s0 = V::load(acc + j), s1 = V::load(acc + j + L), s2 = V::load(acc + j + 2 * L),
          s3 = V::load(acc + j + 3 * L);
        for (int k = 0; k < count; k++) {
            const double *const *r = rows + k * taps;
            const double *b = basis + k * taps;
            V c0 = V::set(0.0), c1 = c0, c2 = c0, c3 = c0;
            for (int t = 0; t < taps; t++) {
                const V w = V::set(b[t]);
                const double *x = r[t] + j;
                c0 = V::add(c0, V::mul(w, V::load(x)));
                c1 = V::add(c1, V::mul(w, V::load(x + L)));
                c2 = V::add(c2, V::mul(w, V::load(x + 2 * L)));
                c3 = V::add(c3, V::mul(w, V::load(x + 3 * L)));
            }
            s0 = V::add(s0, V::mul(c0, c0));
            s1 = V::add(s1, V::mul(c1, c1));
            s2 = V::add(s2, V::mul(c2, c2));
            s3 = V::add(s3, V::mul(c3, c3));
        }
        V::store(acc + j, s0);
        V::store(acc + j + L, s1);
        V::store(acc + j + 2 * L, s2);
        V::store(acc + j + 3 * L, s3);
    }
    for (; j < cols; j++) {
        double s = acc[j];
        for (int k = 0; k < count; k++) {
            double c = 0.0;
            for (int t = 0; t < taps; t++) c = c + basis[k * taps + t] * rows[k * taps + t][j];
            s = s + c * c;
        }
        acc[j] = s;
    }
}

// One element group of MiPOD's change-rate solve (see mipod.cpp): Newton's method on
// psi(rho) = rho (1 + 2q) - c q, q = e^-rho, which is increasing, and concave up to its root.
// From the left of the root the steps stay left and rise to it; from the right the first
// step lands left of it (or stays right where psi is convex and falls to it). Each lane
// stops when its step no longer changes rho by more than 2^-46 of it.
constexpr int MIPOD_NEWTON_MAX = 200;
constexpr double MIPOD_STEP_TOLERANCE = 0x1p-46;

template <class V> inline V mipod_exp_minus(V rho) {
    // e^-rho for rho >= 0; 0 beyond 708.
    const V x = V::sub(V::set(0.0), rho);
    const typename V::Mask live = V::ge(x, V::set(K_EXP_FLOOR));
    return V::select(live, kernel_exp(V::select(live, x, V::set(0.0))), V::set(0.0));
}

template <class V> inline void mipod_group(V c, V *rho, V *h, V *dh) {
    const V zero = V::set(0.0), one = V::set(1.0), two = V::set(2.0);
    V r = *rho;
    typename V::Mask done = V::none();
    for (int it = 0; it < MIPOD_NEWTON_MAX; it++) {
        const V q = mipod_exp_minus<V>(r);
        const V psi = V::sub(V::mul(r, V::add(one, V::mul(two, q))), V::mul(c, q));
        const V slope = V::add(V::add(one, V::mul(two, q)), V::mul(q, V::sub(c, V::mul(two, r))));
        V next = V::sub(r, V::div(psi, slope));
        next = V::select(V::lt(next, zero), zero, next);
        const V step = V::abs(V::sub(next, r));
        const typename V::Mask small = V::le(step, V::mul(V::set(MIPOD_STEP_TOLERANCE), r));
        r = V::select(done, r, next);
        done = V::either(done, small);
        if (V::all(done)) break;
    }
    *rho = r;
    // H3 in nats, ln(1 + 2q) + 2 rho q / (1 + 2q), and its derivative in ln lambda,
    // -2 rho^2 q / ((1 + 2q) (1 + 2q + rho)).
    const V q = mipod_exp_minus<V>(r);
    const V z = V::add(one, V::mul(two, q));
    *h = V::add(kernel_log(z), V::div(V::mul(V::mul(two, r), q), z));
    *dh = V::sub(zero, V::div(V::mul(V::mul(V::mul(two, r), r), q), V::mul(z, V::add(z, r))));
}

// Element i adds to accumulator i mod 8 (sums[0..7]: H3, sums[8..15]: its derivative);
// n is whole groups of 8 except in the last call.
template <class V>
void mipod_solve_kernel(const double *fisher, int64_t n, double lambda, double *rho, double *sums) {
    constexpr int L = V::LANES, K = 8 / L;
    V hs[K], ds[K];
    for (int k = 0; k < K; k++) hs[k] = ds[k] = V::set(0.0);
    const V lam = V::set(lambda);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < K; k++) {
            V r = V::load(rho + i + k * L), h, dh;
            mipod_group<V>(V::mul(lam, V::load(fisher + i + k * L)), &r, &h, &dh);
            V::store(rho + i + k * L, r);
            hs[k] = V::add(hs[k], h);
            ds[k] = V::add(ds[k], dh);
        }
    }
    double hl[8], dl[8];
    for (int k = 0; k < K; k++) {
        V::store(hl + k * L, hs[k]);
        V::store(dl + k * L, ds[k]);
    }
    for (; i < n; i++) {
        // The last elements one at a time, in the scalar lanes' arithmetic.
        One r = One::set(rho[i]), h, dh;
        mipod_group<One>(One::set(lambda * fisher[i]), &r, &h, &dh);
        rho[i] = r.v;
        hl[i % 8] = hl[i % 8] + h.v;
        dl[i % 8] = dl[i % 8] + dh.v;
    }
    for (int k = 0; k < 8; k++) {
        sums[k] = sums[k] + hl[k];
        sums[8 + k] = sums[8 + k] + dl[k];
    }
}

template <class V> constexpr CostKernels make_kernels() {
    return CostKernels{line_pass_kernel<V>, column_pass_kernel<V>, correlate_row_kernel<V>,
                       project_columns_kernel<V>, mipod_solve_kernel<V>};
}

} // namespace
} // namespace quill

#endif
