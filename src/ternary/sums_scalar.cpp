// The lambda search's pass, plain form: four lanes of doubles, one after the other.
#include <cstring>

#include "sums_kernel.h"

namespace quill {
namespace {

struct Lanes {
    double v[4];
    struct Mask {
        bool v[4];
    };
    static Lanes set(double x) { return Lanes{{x, x, x, x}}; }
    static Lanes load(const double *p) { return Lanes{{p[0], p[1], p[2], p[3]}}; }
    // Reads as far as p[3 * s], so that element must exist; s = 3 takes elements 0, 3, 6 and 9.
    static Lanes load_strided(const double *p, int64_t s) {
        return Lanes{{p[0], p[s], p[2 * s], p[3 * s]}};
    }
    static void store(double *p, Lanes x) {
        for (int j = 0; j < 4; j++) p[j] = x.v[j];
    }
#define QUILL_LANES_OP(name, op)                                                                   \
    static Lanes name(Lanes x, Lanes y) {                                                          \
        Lanes r;                                                                                   \
        for (int j = 0; j < 4; j++) r.v[j] = x.v[j] op y.v[j];                                     \
        return r;                                                                                  \
    }
    QUILL_LANES_OP(add, +)
    QUILL_LANES_OP(sub, -)
    QUILL_LANES_OP(mul, *)
    QUILL_LANES_OP(div, /)
#undef QUILL_LANES_OP
#define QUILL_LANES_CMP(name, op)                                                                  \
    static Mask name(Lanes x, Lanes y) {                                                           \
        Mask r;                                                                                    \
        for (int j = 0; j < 4; j++) r.v[j] = x.v[j] op y.v[j];                                     \
        return r;                                                                                  \
    }
    QUILL_LANES_CMP(eq, ==)
    QUILL_LANES_CMP(ne, !=)
    QUILL_LANES_CMP(gt, >)
    QUILL_LANES_CMP(ge, >=)
#undef QUILL_LANES_CMP
    static Mask both(Mask x, Mask y) {
        Mask r;
        for (int j = 0; j < 4; j++) r.v[j] = x.v[j] && y.v[j];
        return r;
    }
    static bool all(Mask x) {
        return x.v[0] && x.v[1] && x.v[2] && x.v[3];
    }
    // Both x and y are computed before the choice, so a lane may hold an infinity or NaN on the
    // side that is dropped.
    static Lanes select(Mask m, Lanes x, Lanes y) {
        Lanes r;
        for (int j = 0; j < 4; j++) r.v[j] = m.v[j] ? x.v[j] : y.v[j];
        return r;
    }
    // 2^k from t = x / ln2 + K_MAGIC, whose low bits hold k.
    static Lanes pow2_of_magic(Lanes t) {
        Lanes r;
        for (int j = 0; j < 4; j++) {
            uint64_t bits;
            std::memcpy(&bits, &t.v[j], 8);
            // Adding the exponent bias and shifting by 52 leaves only the low 12 bits, in the sign
            // and exponent places: k = 3 gives 1026, the exponent field of 8.0. k must stay within
            // -1022..1023 for a normal result; 1024 would give +Inf.
            bits = (bits + 1023) << 52;
            std::memcpy(&r.v[j], &bits, 8);
        }
        return r;
    }
};

} // namespace

void kernel_sums_scalar(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                        double *q, KernelSums *out) {
    // Whether q is present becomes a template argument, so it is decided once per call.
    if (q) {
        kernel_run<Lanes, true>(a, b, n, stride, lambda, q, out);
    } else {
        kernel_run<Lanes, false>(a, b, n, stride, lambda, q, out);
    }
}

} // namespace quill
