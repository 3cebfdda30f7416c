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
    // The biased exponent field of x as a double, and x with it set to 0 (a value in [1, 2)
    // for normal x).
    static One exponent_field(One x) {
        uint64_t bits;
        std::memcpy(&bits, &x.v, 8);
        return One{double((bits >> 52) & 0x7FF)};
    }
    static One mantissa(One x) {
        uint64_t bits;
        std::memcpy(&bits, &x.v, 8);
        bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
        One r;
        std::memcpy(&r.v, &bits, 8);
        return r;
    }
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

// What a line pass does with its result a for output u: out[u] = a, out[u] + a, 1 / a or
// out[u] + 1 / a (LINE_SET... in costs_internal.h).
template <class V, int STEP> inline V line_finish(V a, const double *out) {
    if (STEP == LINE_SET) return a;
    if (STEP == LINE_ADD) return V::add(V::load(out), a);
    const V r = V::div(V::set(1.0), a);
    return STEP == LINE_RECIPROCAL ? r : V::add(V::load(out), r);
}

// Outputs u..u+N*L-1 of a line pass, N vectors at once; `w` and `stride`: the weight of
// diagonal d for output u at w[d * stride + u] (stride 0: the same weights for every output).
template <class V, int STEP, int N>
inline void line_pass_block(const double *w, int64_t stride, int width, const double *in, int64_t u,
                            double *out) {
    const int64_t L = V::LANES;
    V a[N];
    for (int k = 0; k < N; k++) a[k] = V::set(0.0);
    for (int d = 0; d < width; d++) {
        const double *x = in + u + d;
        if (stride) {
            const double *wd = w + d * stride + u;
            for (int k = 0; k < N; k++)
                a[k] = V::add(a[k], V::mul(V::load(wd + k * L), V::load(x + k * L)));
        } else {
            const V c = V::set(w[d]);
            for (int k = 0; k < N; k++) a[k] = V::add(a[k], V::mul(c, V::load(x + k * L)));
        }
    }
    for (int k = 0; k < N; k++)
        V::store(out + u + k * L, line_finish<V, STEP>(a[k], out + u + k * L));
}

// Outputs u0..u1-1 of a line pass: four vectors at a time (the loads bound it: eight are not
// faster), then one, then one lane.
template <class V, int STEP>
inline void line_pass_range(const double *w, int64_t stride, int width, const double *in,
                            int64_t u0, int64_t u1, double *out) {
    const int64_t L = V::LANES;
    int64_t u = u0;
    for (; u + 4 * L <= u1; u += 4 * L) line_pass_block<V, STEP, 4>(w, stride, width, in, u, out);
    for (; u + L <= u1; u += L) line_pass_block<V, STEP, 1>(w, stride, width, in, u, out);
    for (; u < u1; u++) line_pass_block<One, STEP, 1>(w, stride, width, in, u, out);
}

template <class V, int STEP>
inline void line_pass_step(const Band *band, const double *line, int64_t u0, int64_t u1,
                           double *out) {
    const double *in = line + band->lo;
    const int64_t first = band->first < u0 ? u0 : band->first > u1 ? u1 : band->first;
    const int64_t last = band->last < first ? first : band->last > u1 ? u1 : band->last;
    line_pass_range<V, STEP>(band->w, band->n, band->width, in, u0, first, out);
    line_pass_range<V, STEP>(band->inner, 0, band->width, in, first, last, out);
    line_pass_range<V, STEP>(band->w, band->n, band->width, in, last, u1, out);
}

template <class V>
void line_pass_kernel(const Band *band, const double *line, int64_t u0, int64_t u1, int step,
                      double *out) {
    switch (step) {
    case LINE_ADD:
        return line_pass_step<V, LINE_ADD>(band, line, u0, u1, out);
    case LINE_RECIPROCAL:
        return line_pass_step<V, LINE_RECIPROCAL>(band, line, u0, u1, out);
    case LINE_ADD_RECIPROCAL:
        return line_pass_step<V, LINE_ADD_RECIPROCAL>(band, line, u0, u1, out);
    default:
        return line_pass_step<V, LINE_SET>(band, line, u0, u1, out);
    }
}

// Outputs j..j+N*L-1 of a column pass, N vectors at once.
template <class V, int N>
inline void column_pass_block(const double *const *rows, const double *w, int count, int64_t j,
                              double *out) {
    const int64_t L = V::LANES;
    V a[N];
    for (int k = 0; k < N; k++) a[k] = V::set(0.0);
    for (int i = 0; i < count; i++) {
        const V c = V::set(w[i]);
        const double *x = rows[i] + j;
        for (int k = 0; k < N; k++) a[k] = V::add(a[k], V::mul(c, V::load(x + k * L)));
    }
    for (int k = 0; k < N; k++) V::store(out + j + k * L, a[k]);
}

template <class V>
void column_pass_kernel(const double *const *rows, const double *w, int count, int64_t n,
                        double *out) {
    const int64_t L = V::LANES;
    int64_t j = 0;
    for (; j + 4 * L <= n; j += 4 * L) column_pass_block<V, 4>(rows, w, count, j, out);
    for (; j + L <= n; j += L) column_pass_block<V, 1>(rows, w, count, j, out);
    for (; j < n; j++) column_pass_block<One, 1>(rows, w, count, j, out);
}

template <class V> void relative_weights_kernel(double *w, int64_t n, double sigma) {
    const int64_t L = V::LANES;
    const V one = V::set(1.0), s = V::set(sigma);
    int64_t i = 0;
    for (; i + L <= n; i += L) V::store(w + i, V::div(one, V::add(s, V::abs(V::load(w + i)))));
    for (; i < n; i++) w[i] = 1.0 / (sigma + std::fabs(w[i]));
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

// ln x for positive normal x: x = 2^k m with m in [1, 2), ln x = k ln 2 + ln m.
template <class V> inline V kernel_log_any(V x) {
    const V k = V::sub(V::exponent_field(x), V::set(1023.0));
    return V::add(V::mul(k, V::set(K_LN2_HI)),
                  V::add(kernel_log(V::mantissa(x)), V::mul(k, V::set(K_LN2_LO))));
}

// e^-x for x >= 0; 0 beyond 708.
template <class V> inline V kernel_exp_minus(V x) {
    const V y = V::sub(V::set(0.0), x);
    const typename V::Mask live = V::ge(y, V::set(K_EXP_FLOOR));
    return V::select(live, kernel_exp(V::select(live, y, V::set(0.0))), V::set(0.0));
}

// One element group of MiPOD's change-rate solve (see mipod.cpp): the price rho > 0 with
// rho (e^rho + 2) = c, by Newton's method on its logarithm, phi(rho) = ln rho + rho +
// ln(1 + 2q) - ln c with q = e^-rho, which is increasing and concave: from the left of the
// root the steps stay left and rise to it, nearly linearly for large rho; from the right the
// first step lands left of it (a step to 0 or below goes to rho / 16 instead). With
// z = 1 + 2q, phi' = 1 / rho + 1 / z and the step is phi rho z / (z + rho). A price of 0
// (none yet) starts from c / 3 (small c) or 1/3 + 0.6 ln c. Each lane stops after a step of
// at most 2^-24 of rho: Newton's relative error squares (halved) from one step to the next,
// so that the price is then within 2^-49 of it.
constexpr int MIPOD_NEWTON_MAX = 100;
constexpr double MIPOD_STEP_TOLERANCE = 0x1p-24;
constexpr double MIPOD_LEAST_PRICE = 1e-300;

// MIPOD_GROUP vectors at a time, so that their long chains of dependent operations
// overlap.
constexpr int MIPOD_GROUP = 4;

template <class V> inline void mipod_group(const V *c, V *rho, V *h, V *dh) {
    constexpr int G = MIPOD_GROUP;
    const V zero = V::set(0.0), one = V::set(1.0), two = V::set(2.0);
    V lc[G], r[G];
    typename V::Mask done[G];
    for (int g = 0; g < G; g++) {
        lc[g] = kernel_log_any(c[g]);
        const typename V::Mask small_c = V::lt(lc[g], zero);
        const V below =
            V::div(kernel_exp_minus(V::select(small_c, V::sub(zero, lc[g]), zero)), V::set(3.0));
        V guess = V::select(small_c, below, V::add(V::set(1.0 / 3.0), V::mul(V::set(0.6), lc[g])));
        guess =
            V::select(V::lt(guess, V::set(MIPOD_LEAST_PRICE)), V::set(MIPOD_LEAST_PRICE), guess);
        r[g] = V::select(V::lt(zero, rho[g]), rho[g], guess);
        done[g] = V::none();
    }
    for (int it = 0; it < MIPOD_NEWTON_MAX; it++) {
        bool all = true;
        for (int g = 0; g < G; g++) {
            const V q = kernel_exp_minus(r[g]);
            const V z = V::add(one, V::mul(two, q));
            const V phi = V::sub(V::add(V::add(kernel_log_any(r[g]), r[g]), kernel_log(z)), lc[g]);
            V next = V::sub(r[g], V::div(V::mul(V::mul(phi, r[g]), z), V::add(z, r[g])));
            next = V::select(V::lt(zero, next), next, V::mul(r[g], V::set(0.0625)));
            const V step = V::abs(V::sub(next, r[g]));
            const typename V::Mask small = V::le(step, V::mul(V::set(MIPOD_STEP_TOLERANCE), r[g]));
            r[g] = V::select(done[g], r[g], next);
            done[g] = V::either(done[g], small);
            all = all && V::all(done[g]);
        }
        if (all) break;
    }
    // H3 in nats, ln(1 + 2q) + 2 rho q / (1 + 2q), and its derivative in ln lambda,
    // -2 rho^2 q / ((1 + 2q) (1 + 2q + rho)).
    for (int g = 0; g < G; g++) {
        rho[g] = r[g];
        const V q = kernel_exp_minus(r[g]);
        const V z = V::add(one, V::mul(two, q));
        h[g] = V::add(kernel_log(z), V::div(V::mul(V::mul(two, r[g]), q), z));
        dh[g] = V::sub(
            zero, V::div(V::mul(V::mul(V::mul(two, r[g]), r[g]), q), V::mul(z, V::add(z, r[g]))));
    }
}

// Element i adds to accumulator i mod 8 (sums[0..7]: H3, sums[8..15]: its derivative), in
// blocks of 32 elements; n is whole blocks except in the last call.
template <class V>
void mipod_solve_kernel(const double *fisher, int64_t n, double lambda, double *rho, double *sums) {
    constexpr int L = V::LANES, K = 8 / L, G = MIPOD_GROUP, VECTORS = 32 / L;
    static_assert(VECTORS % G == 0, "whole groups in a block");
    V hs[K], ds[K];
    for (int k = 0; k < K; k++) hs[k] = ds[k] = V::set(0.0);
    const V lam = V::set(lambda);
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int j0 = 0; j0 < VECTORS; j0 += G) {
            V c[G], r[G], h[G], dh[G];
            for (int g = 0; g < G; g++) {
                c[g] = V::mul(lam, V::load(fisher + i + (j0 + g) * L));
                r[g] = V::load(rho + i + (j0 + g) * L);
            }
            mipod_group<V>(c, r, h, dh);
            for (int g = 0; g < G; g++) {
                V::store(rho + i + (j0 + g) * L, r[g]);
                hs[(j0 + g) % K] = V::add(hs[(j0 + g) % K], h[g]);
                ds[(j0 + g) % K] = V::add(ds[(j0 + g) % K], dh[g]);
            }
        }
    }
    double hl[8], dl[8];
    for (int k = 0; k < K; k++) {
        V::store(hl + k * L, hs[k]);
        V::store(dl + k * L, ds[k]);
    }
    for (; i < n; i++) {
        // The last elements one at a time (with unused lanes), in the plain arithmetic.
        One c[G] = {One::set(lambda * fisher[i])}, r[G] = {One::set(rho[i])}, h[G], dh[G];
        for (int g = 1; g < G; g++) c[g] = r[g] = One::set(1.0);
        mipod_group<One>(c, r, h, dh);
        rho[i] = r[0].v;
        hl[i % 8] = hl[i % 8] + h[0].v;
        dl[i % 8] = dl[i % 8] + dh[0].v;
    }
    for (int k = 0; k < 8; k++) {
        sums[k] = sums[k] + hl[k];
        sums[8 + k] = sums[8 + k] + dl[k];
    }
}

} // namespace
} // namespace quill

#include "jpeg_kernel.h"

namespace quill {
namespace {

template <class V> constexpr CostKernels make_kernels() {
    return CostKernels{line_pass_kernel<V>,        column_pass_kernel<V>,
                       relative_weights_kernel<V>, correlate_row_kernel<V>,
                       project_columns_kernel<V>,  mipod_solve_kernel<V>,
                       jpeg_down_kernel<V>,        jpeg_across_kernel<V>,
                       jpeg_idct_kernel<V>,        side_block_kernel<V>};
}

} // namespace
} // namespace quill

#endif
