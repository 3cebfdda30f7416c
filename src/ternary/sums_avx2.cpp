// The lambda search's pass with 256-bit vectors: two groups of four doubles at a time, their
// operations alternating, added to the sums one group after the other (the sums and layer
// prices of the plain form, bit for bit). The kernel's header is read after the target is
// set, so that its functions are compiled for AVX2 too and pass vectors in registers.
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "avx2_begin.h"

#include "sums_kernel.h"

#include "sums_quad.h"

namespace quill {

namespace {

// Two 4-lane vectors, each operation made on one and then on the other, so that the long
// chains of the exp and log polynomials of two groups overlap: every lane's operations are
// those of Quad.
struct Pair {
    Quad lo, hi;
    struct Mask {
        Quad::Mask lo, hi;
    };
    static Pair set(double x) { return Pair{Quad::set(x), Quad::set(x)}; }
    static Pair add(Pair x, Pair y) { return Pair{Quad::add(x.lo, y.lo), Quad::add(x.hi, y.hi)}; }
    static Pair sub(Pair x, Pair y) { return Pair{Quad::sub(x.lo, y.lo), Quad::sub(x.hi, y.hi)}; }
    static Pair mul(Pair x, Pair y) { return Pair{Quad::mul(x.lo, y.lo), Quad::mul(x.hi, y.hi)}; }
    static Pair div(Pair x, Pair y) { return Pair{Quad::div(x.lo, y.lo), Quad::div(x.hi, y.hi)}; }
    static Mask eq(Pair x, Pair y) { return Mask{Quad::eq(x.lo, y.lo), Quad::eq(x.hi, y.hi)}; }
    static Mask ne(Pair x, Pair y) { return Mask{Quad::ne(x.lo, y.lo), Quad::ne(x.hi, y.hi)}; }
    static Mask gt(Pair x, Pair y) { return Mask{Quad::gt(x.lo, y.lo), Quad::gt(x.hi, y.hi)}; }
    static Mask ge(Pair x, Pair y) { return Mask{Quad::ge(x.lo, y.lo), Quad::ge(x.hi, y.hi)}; }
    static Mask both(Mask x, Mask y) {
        return Mask{Quad::both(x.lo, y.lo), Quad::both(x.hi, y.hi)};
    }
    // Equal prices in all 8 lanes (kernel_terms' one exp): a lane's weight is the same on
    // either branch.
    static bool all(Mask x) { return Quad::all(x.lo) && Quad::all(x.hi); }
    static Pair select(Mask m, Pair x, Pair y) {
        return Pair{Quad::select(m.lo, x.lo, y.lo), Quad::select(m.hi, x.hi, y.hi)};
    }
    static Pair pow2_of_magic(Pair t) {
        return Pair{Quad::pow2_of_magic(t.lo), Quad::pow2_of_magic(t.hi)};
    }
};

// The terms of one of the two groups.
template <bool LAYER> KernelLanes<Quad> group_of(const KernelLanes<Pair> &t, int high) {
    KernelLanes<Quad> r;
    r.h = high ? t.h.hi : t.h.lo;
    r.d = high ? t.d.hi : t.d.lo;
    r.k2 = high ? t.k2.hi : t.k2.lo;
    r.k3 = high ? t.k3.hi : t.k3.lo;
    r.k4 = high ? t.k4.hi : t.k4.lo;
    r.k5 = high ? t.k5.hi : t.k5.lo;
    r.bits = LAYER ? (high ? t.bits.hi : t.bits.lo) : Quad::set(0.0);
    return r;
}

// Two groups at a time, added to the sums one after the other; the rest as kernel_run.
template <bool LAYER>
void run(const double *a, const double *b, int64_t n, int64_t stride, double lambda, double *q,
         KernelSums *out) {
    const int64_t count = kernel_count(n, stride), pairs = count / 8;
    KernelLanes<Quad> acc = kernel_zero<Quad>();
    const Pair lam = Pair::set(lambda);
    Pair qv = Pair::set(0.0);
    for (int64_t g = 0; g < pairs; g++) {
        const int64_t i = 8 * g * stride, j = i + 4 * stride;
        const Pair ra = stride == 1 ? Pair{Quad::load(a + i), Quad::load(a + j)}
                                    : Pair{Quad::load_strided(a + i, stride),
                                           Quad::load_strided(a + j, stride)};
        const Pair rb = stride == 1 ? Pair{Quad::load(b + i), Quad::load(b + j)}
                                    : Pair{Quad::load_strided(b + i, stride),
                                           Quad::load_strided(b + j, stride)};
        KernelLanes<Pair> t;
        kernel_terms<Pair, LAYER>(ra, rb, lam, &t, &qv);
        kernel_add<Quad, LAYER>(&acc, group_of<LAYER>(t, 0));
        kernel_add<Quad, LAYER>(&acc, group_of<LAYER>(t, 1));
        if (LAYER) {
            Quad::store(q + i, qv.lo);
            Quad::store(q + j, qv.hi);
        }
    }
    kernel_finish<Quad, LAYER>(a, b, count, stride, lambda, 2 * pairs, q, acc, out);
}

} // namespace

void kernel_sums_avx2(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    if (q) {
        run<true>(a, b, n, stride, lambda, q, out);
    } else {
        run<false>(a, b, n, stride, lambda, q, out);
    }
}

} // namespace quill

#include "avx2_end.h"

#else

#include "sums_kernel.h"

namespace quill {

// Never chosen off x86-64; the plain form stands in.
void kernel_sums_avx2(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      double *q, KernelSums *out) {
    kernel_sums_scalar(a, b, n, stride, lambda, q, out);
}

} // namespace quill

#endif
