// Internal pieces of the +-1 embedder, shared by its modules, the unit tests and the
// benchmarks.
#ifndef QUILL_TERNARY_INTERNAL_H
#define QUILL_TERNARY_INTERNAL_H

#include <cmath>
#include <cstdint>

#include "quill/messages.h"
#include "splitmix.h"

namespace quill {

// Fills order[0..n) with the keyed shuffle of 0..n-1: order[k] is the element coded k-th.
void keyed_order(int32_t *order, int32_t n, uint64_t seed);

// Refuses NaN, -Inf and negative prices.
int prices_check(const double *prices, int32_t n, Status *status);

// H (bits), D and their first four derivatives in lambda, for elements with two
// change prices a and b (+Inf: forbidden; a binary element has b = +Inf everywhere).
struct PriceSums {
    double payload;
    double distortion;
    double payload_d[4];
    double distortion_d[4];
};

// Every stride-th element of 0..n-1.
void price_sums(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                PriceSums *sums);

// What the sums tend to at both ends of lambda, and the lambda range that the search
// works in (outside it, every sum equals its limit to double precision).
struct PriceLimits {
    double capacity;       // H at lambda = 0, in bits
    double free_payload;   // H as lambda grows without bound (changes that cost 0)
    double max_distortion; // D at lambda = 0
    double lambda_lo;
    double lambda_hi;
};

void price_limits(const double *a, const double *b, int64_t n, PriceLimits *limits);

// The same, element by element (a caller's own pass over the prices): limit_sums_add for
// each element in order, then limit_sums_finish.
struct LimitSums {
    int64_t two = 0, three = 0, free_two = 0, free_three = 0;
    double max_distortion = 0.0, top = 0.0, bottom = HUGE_VAL;
};

inline void limit_sums_add(LimitSums *s, double ra, double rb) {
    const int fa = ra != HUGE_VAL, fb = rb != HUGE_VAL;
    const int allowed = 1 + fa + fb;
    s->two += allowed == 2;
    s->three += allowed == 3;
    const int zero = 1 + (ra == 0.0) + (rb == 0.0);
    s->free_two += zero == 2;
    s->free_three += zero == 3;
    s->max_distortion += ((fa ? ra : 0.0) + (fb ? rb : 0.0)) / allowed;
    if (fa && ra > s->top) s->top = ra;
    if (fb && rb > s->top) s->top = rb;
    if (fa && ra > 0.0 && ra < s->bottom) s->bottom = ra;
    if (fb && rb > 0.0 && rb < s->bottom) s->bottom = rb;
}

void limit_sums_finish(const LimitSums *sums, PriceLimits *limits);

enum SolveFor { SOLVE_PAYLOAD = 0, SOLVE_DISTORTION = 1 };

struct LambdaSolution {
    double lambda;
    PriceSums sums;  // at lambda
    int evaluations; // passes over all n elements
};

// Layer 1's binary prices (n, in element order of a and b) and its payload sum h2(p_a).
struct LayerOutput {
    double *prices;
    double bits;
};

// lambda with H(lambda) = target (payload) or D(lambda) = target (distortion), to a
// relative error below 1e-10, clamped to the ends of the range when the target lies beyond
// a limit. Needs no memory and cannot fail. With a layer output (a = flip prices, b = side
// prices), the pass at the lambda returned also fills it: the last pass of the search
// usually serves as layer 1's price pass. `limits` may hold price_limits() of a and b.
void solve_lambda(const double *a, const double *b, int64_t n, double target, SolveFor what,
                  LambdaSolution *solution, LayerOutput *layer = nullptr,
                  const PriceLimits *limits = nullptr);

// The price of a change once the value range is applied: +Inf where x + 1 > upper
// (up) or x - 1 < lower. Compared, never computed, so that no value overflows.
inline double price_plus_in_range(double price, int64_t x, int64_t upper) {
    return x >= upper ? HUGE_VAL : price;
}
inline double price_minus_in_range(double price, int64_t x, int64_t lower) {
    return x <= lower ? HUGE_VAL : price;
}

} // namespace quill

#endif
