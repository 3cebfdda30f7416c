// The per-element work of the lambda search, written once over a 4-lane vector type so
// that the plain form (sums_scalar.cpp) and the AVX2 form (sums_avx2.cpp) make the same
// operations in the same order and give the same sums, bit for bit. The AVX-512 form
// (sums_avx512.cpp) computes the terms of two groups at once in 8 lanes, and adds them to
// the same 4-lane sums one group after the other.
//
// exp and log are computed here rather than by the C library, which has no vector form
// that is allowed without reassociating float operations; both are accurate to a few units
// in the last place over the ranges used (exp on [-708, 0], log on [1, 3]). Weights below
// exp(-708) are taken as 0: they change no sum that matters.
//
// Lane j accumulates the elements j, j + 4, ... (in units of the stride); the lanes are
// added as (0 + 1) + (2 + 3) at the end. A short last group is padded with forbidden
// elements, which add exactly 0.
#ifndef QUILL_SUMS_KERNEL_H
#define QUILL_SUMS_KERNEL_H

#include <cmath>
#include <cstdint>

namespace quill {

struct KernelSums {
    double h; // nats
    double d;
    double k[4]; // cumulants 2 to 5 of the price of the change made, summed
    double bits; // sum h2(p_a) in nats (layer pass only)
};

constexpr double K_MAGIC = 0x1.8p52; // adding it rounds to an integer in the low bits
constexpr double K_INV_LN2 = 1.4426950408889634074;
constexpr double K_LN2_HI = 6.93147180369123816490e-01;
constexpr double K_LN2_LO = 1.90821492927058770002e-10;
constexpr double K_SQRT2 = 1.41421356237309504880;
constexpr double K_EXP_FLOOR = -708.0;

// exp(x) for x in [-708, 0]: x = k ln2 + r, |r| <= ln2 / 2, a degree-13 Taylor polynomial
// of r, and 2^k made from the bits of k.
template <class V> inline V kernel_exp(V x) {
    const V t = V::add(V::mul(x, V::set(K_INV_LN2)), V::set(K_MAGIC));
    const V k = V::sub(t, V::set(K_MAGIC));
    const V r = V::sub(V::sub(x, V::mul(k, V::set(K_LN2_HI))), V::mul(k, V::set(K_LN2_LO)));
    static const double C[14] = {1.0,
                                 1.0,
                                 1.0 / 2,
                                 1.0 / 6,
                                 1.0 / 24,
                                 1.0 / 120,
                                 1.0 / 720,
                                 1.0 / 5040,
                                 1.0 / 40320,
                                 1.0 / 362880,
                                 1.0 / 3628800,
                                 1.0 / 39916800,
                                 1.0 / 479001600,
                                 1.0 / 6227020800.0};
    V p = V::set(C[13]);
    for (int j = 12; j >= 0; j--) p = V::add(V::mul(p, r), V::set(C[j]));
    return V::mul(p, V::pow2_of_magic(t));
}

// log(z) for z in [1, 3]: z = 2^e m with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(s),
// s = (m - 1) / (m + 1), as an odd series in s to s^19.
template <class V> inline V kernel_log(V z) {
    const V one = V::set(1.0), half = V::set(0.5);
    const typename V::Mask up1 = V::ge(z, V::set(K_SQRT2));
    const typename V::Mask up2 = V::ge(z, V::set(2.0 * K_SQRT2));
    const V e = V::add(V::select(up1, one, V::set(0.0)), V::select(up2, one, V::set(0.0)));
    const V m = V::mul(V::mul(z, V::select(up1, half, one)), V::select(up2, half, one));
    const V s = V::div(V::sub(m, one), V::add(m, one));
    const V s2 = V::mul(s, s);
    V p = V::set(1.0 / 19);
    for (int j = 17; j >= 1; j -= 2) p = V::add(V::mul(p, s2), V::set(1.0 / j));
    const V series = V::mul(V::add(s, s), p);
    return V::add(V::mul(e, V::set(K_LN2_HI)), V::add(series, V::mul(e, V::set(K_LN2_LO))));
}

// The weight exp(-lambda * price), 0 for +Inf prices and below exp(-708).
template <class V> inline V kernel_weight(V price, V lambda) {
    const V x = V::sub(V::set(0.0), V::mul(lambda, price));
    const typename V::Mask live =
        V::both(V::ne(price, V::set(HUGE_VAL)), V::ge(x, V::set(K_EXP_FLOOR)));
    return V::select(live, kernel_exp(V::select(live, x, V::set(0.0))), V::set(0.0));
}

// The sums of the lanes, or the terms that one group adds to them.
template <class V> struct KernelLanes { V h, d, k2, k3, k4, k5, bits; };

// The terms of one group of elements. With LAYER, the layer prices of the group are
// returned in *q.
template <class V, bool LAYER>
inline void kernel_terms(V ra, V rb, V lambda, KernelLanes<V> *t, V *q) {
    const V zero = V::set(0.0), one = V::set(1.0);
    const V wa = kernel_weight(ra, lambda);
    // Equal prices (the usual case away from the range ends) need one exp; the other
    // branch gives the same value for them.
    const V wb = V::all(V::eq(ra, rb)) ? wa : kernel_weight(rb, lambda);
    const V ca = V::select(V::gt(wa, zero), ra, zero);
    const V cb = V::select(V::gt(wb, zero), rb, zero);
    const V z = V::add(V::add(one, wa), wb);
    const V p0 = V::div(one, z);
    const V pa = V::mul(wa, p0), pb = V::mul(wb, p0);
    const V lz = kernel_log(z);
    const V d = V::add(V::mul(pa, ca), V::mul(pb, cb));
    const V da = V::sub(ca, d), db = V::sub(cb, d), d0 = V::sub(zero, d);
    const V a2 = V::mul(V::mul(pa, da), da), b2 = V::mul(V::mul(pb, db), db);
    const V z2 = V::mul(V::mul(p0, d0), d0);
    const V a3 = V::mul(a2, da), b3 = V::mul(b2, db), z3 = V::mul(z2, d0);
    const V m2 = V::add(V::add(a2, b2), z2), m3 = V::add(V::add(a3, b3), z3);
    const V m4 = V::add(V::add(V::mul(a3, da), V::mul(b3, db)), V::mul(z3, d0));
    const V m5 = V::add(V::add(V::mul(V::mul(a3, da), da), V::mul(V::mul(b3, db), db)),
                        V::mul(V::mul(z3, d0), d0));
    t->k2 = m2;
    t->k3 = m3;
    t->k4 = V::sub(m4, V::mul(V::mul(V::set(3.0), m2), m2));
    t->k5 = V::sub(m5, V::mul(V::mul(V::set(10.0), m3), m2));
    t->h = V::add(lz, V::mul(lambda, d));
    t->d = d;
    if (LAYER) {
        const V rest = kernel_log(V::add(one, wb));
        const V finite = V::add(V::mul(lambda, ra), rest);
        *q = V::select(V::ne(ra, V::set(HUGE_VAL)), finite, V::set(HUGE_VAL));
        const V bit = V::add(V::mul(pa, V::add(lz, V::mul(lambda, ra))),
                             V::mul(V::sub(one, pa), V::sub(lz, rest)));
        t->bits = V::select(V::gt(wa, zero), bit, zero);
    }
}

// Adds one group's terms to the sums.
template <class V, bool LAYER>
inline void kernel_add(KernelLanes<V> *acc, const KernelLanes<V> &t) {
    acc->k2 = V::add(acc->k2, t.k2);
    acc->k3 = V::add(acc->k3, t.k3);
    acc->k4 = V::add(acc->k4, t.k4);
    acc->k5 = V::add(acc->k5, t.k5);
    acc->h = V::add(acc->h, t.h);
    acc->d = V::add(acc->d, t.d);
    if (LAYER) acc->bits = V::add(acc->bits, t.bits);
}

// One group of 4 elements.
template <class V, bool LAYER>
inline void kernel_group(V ra, V rb, V lambda, KernelLanes<V> *acc, V *q) {
    KernelLanes<V> t;
    kernel_terms<V, LAYER>(ra, rb, lambda, &t, q);
    kernel_add<V, LAYER>(acc, t);
}

// Two vectors of one lane type, each operation made on one and then on the other, so that
// the long chains of the exp and log polynomials of two groups overlap: every lane's
// operations are those of Half. Half::LANES lanes in lo, the next as many in hi.
template <class Half> struct Twice {
    Half lo, hi;
    struct Mask {
        typename Half::Mask lo, hi;
    };
    static Twice set(double x) { return Twice{Half::set(x), Half::set(x)}; }
    static Twice load(const double *p) { return Twice{Half::load(p), Half::load(p + Half::LANES)}; }
    static Twice load_strided(const double *p, int64_t s) {
        return Twice{Half::load_strided(p, s), Half::load_strided(p + Half::LANES * s, s)};
    }
    static void store(double *p, Twice x) {
        Half::store(p, x.lo);
        Half::store(p + Half::LANES, x.hi);
    }
    static Twice add(Twice x, Twice y) {
        return Twice{Half::add(x.lo, y.lo), Half::add(x.hi, y.hi)};
    }
    static Twice sub(Twice x, Twice y) {
        return Twice{Half::sub(x.lo, y.lo), Half::sub(x.hi, y.hi)};
    }
    static Twice mul(Twice x, Twice y) {
        return Twice{Half::mul(x.lo, y.lo), Half::mul(x.hi, y.hi)};
    }
    static Twice div(Twice x, Twice y) {
        return Twice{Half::div(x.lo, y.lo), Half::div(x.hi, y.hi)};
    }
    static Mask eq(Twice x, Twice y) { return Mask{Half::eq(x.lo, y.lo), Half::eq(x.hi, y.hi)}; }
    static Mask ne(Twice x, Twice y) { return Mask{Half::ne(x.lo, y.lo), Half::ne(x.hi, y.hi)}; }
    static Mask gt(Twice x, Twice y) { return Mask{Half::gt(x.lo, y.lo), Half::gt(x.hi, y.hi)}; }
    static Mask ge(Twice x, Twice y) { return Mask{Half::ge(x.lo, y.lo), Half::ge(x.hi, y.hi)}; }
    static Mask both(Mask x, Mask y) {
        return Mask{Half::both(x.lo, y.lo), Half::both(x.hi, y.hi)};
    }
    // Equal prices in every lane (kernel_terms' one exp): a lane's weight is the same on
    // either branch.
    static bool all(Mask x) { return Half::all(x.lo) && Half::all(x.hi); }
    static Twice select(Mask m, Twice x, Twice y) {
        return Twice{Half::select(m.lo, x.lo, y.lo), Half::select(m.hi, x.hi, y.hi)};
    }
    static Twice pow2_of_magic(Twice t) {
        return Twice{Half::pow2_of_magic(t.lo), Half::pow2_of_magic(t.hi)};
    }
    static Half half(Twice x, int high) { return high ? x.hi : x.lo; }
};

// The terms of one half of V's lanes (V::half splits one vector).
template <bool LAYER, class V>
inline auto half_of(const KernelLanes<V> &t, int high) -> KernelLanes<decltype(V::half(t.h, 0))> {
    using H = decltype(V::half(t.h, 0));
    KernelLanes<H> r;
    r.h = V::half(t.h, high);
    r.d = V::half(t.d, high);
    r.k2 = V::half(t.k2, high);
    r.k3 = V::half(t.k3, high);
    r.k4 = V::half(t.k4, high);
    r.k5 = V::half(t.k5, high);
    r.bits = LAYER ? V::half(t.bits, high) : H::set(0.0);
    return r;
}

// Groups 2 p and 2 p + 1 of 4 visited elements in one 8-lane vector V, added to the 4-lane
// sums one group after the other.
template <class V, bool LAYER, class H>
inline void kernel_pair(const double *a, const double *b, int64_t p, int64_t stride, double lambda,
                        double *q, KernelLanes<H> *acc) {
    const int64_t i = 8 * p * stride;
    const V ra = stride == 1 ? V::load(a + i) : V::load_strided(a + i, stride);
    const V rb = stride == 1 ? V::load(b + i) : V::load_strided(b + i, stride);
    KernelLanes<V> t;
    V qv = V::set(0.0);
    kernel_terms<V, LAYER>(ra, rb, V::set(lambda), &t, &qv);
    kernel_add<H, LAYER>(acc, half_of<LAYER>(t, 0));
    kernel_add<H, LAYER>(acc, half_of<LAYER>(t, 1));
    if (LAYER) V::store(q + i, qv);
}

// static: each form keeps its own copy, compiled for its own target.
static inline double kernel_total(const double lanes[4]) {
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Groups [first, whole) of 4 visited elements (every stride-th element), and the padded
// last group of the count - 4 * whole left; then the totals into *out.
template <class V, bool LAYER>
void kernel_finish(const double *a, const double *b, int64_t count, int64_t stride, double lambda,
                   int64_t first, double *q, KernelLanes<V> acc, KernelSums *out) {
    const V lam = V::set(lambda);
    const int64_t whole = count / 4;
    V qv = V::set(0.0);
    for (int64_t g = first; g < whole; g++) {
        const int64_t i = 4 * g * stride;
        V ra, rb;
        if (stride == 1) {
            ra = V::load(a + i);
            rb = V::load(b + i);
        } else {
            ra = V::load_strided(a + i, stride);
            rb = V::load_strided(b + i, stride);
        }
        kernel_group<V, LAYER>(ra, rb, lam, &acc, &qv);
        if (LAYER) V::store(q + i, qv);
    }
    if (whole * 4 < count) {
        double pa[4] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
        double pb[4] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
        const int64_t left = count - whole * 4;
        for (int64_t j = 0; j < left; j++) {
            pa[j] = a[(whole * 4 + j) * stride];
            pb[j] = b[(whole * 4 + j) * stride];
        }
        kernel_group<V, LAYER>(V::load(pa), V::load(pb), lam, &acc, &qv);
        if (LAYER) {
            double qs[4];
            V::store(qs, qv);
            for (int64_t j = 0; j < left; j++) q[whole * 4 + j] = qs[j];
        }
    }
    double lanes[4];
    V::store(lanes, acc.h);
    out->h = kernel_total(lanes);
    V::store(lanes, acc.d);
    out->d = kernel_total(lanes);
    const V *ks[4] = {&acc.k2, &acc.k3, &acc.k4, &acc.k5};
    for (int j = 0; j < 4; j++) {
        V::store(lanes, *ks[j]);
        out->k[j] = kernel_total(lanes);
    }
    V::store(lanes, acc.bits);
    out->bits = kernel_total(lanes);
}

template <class V> inline KernelLanes<V> kernel_zero() {
    KernelLanes<V> acc;
    acc.h = acc.d = acc.k2 = acc.k3 = acc.k4 = acc.k5 = acc.bits = V::set(0.0);
    return acc;
}

inline int64_t kernel_count(int64_t n, int64_t stride) {
    return n > 0 ? (n - 1) / stride + 1 : 0; // elements visited
}

// Every stride-th element of 0..n-1; with LAYER (stride 1), layer prices into q[0..n).
template <class V, bool LAYER>
void kernel_run(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                double *q, KernelSums *out) {
    kernel_finish<V, LAYER>(a, b, kernel_count(n, stride), stride, lambda, 0, q, kernel_zero<V>(),
                            out);
}

void kernel_sums_scalar(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                        double *q, KernelSums *out);
void kernel_sums_avx2(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out);
void kernel_sums_avx512(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                        double *q, KernelSums *out);
void kernel_sums_neon(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out);

} // namespace quill

#endif
