// The change probabilities of the optimal sender and the search for its lambda.
//
// For one element with change prices a and b, w = exp(-lambda * price) (0 for +Inf) and
// Z = 1 + wa + wb. Every weight is at most 1 (prices are never negative), so Z needs no
// rescaling. With d = pa a + pb b the element's expected price,
//   H = ln Z + lambda d (nats),  dD/dlambda = -k2,  dH/dlambda = -lambda k2,
// where k2, k3, ... are the cumulants of the price of the change made, and
// dk_j/dlambda = -k_(j+1). So one pass with at most two exps and one log gives both sums and
// their first four derivatives in lambda (sums_kernel.h).
//
// The search runs on t = log(lambda): Halley steps far from the root, and near it a step to
// the root of the fourth-order Taylor polynomial, whose error is about the fifth power of
// the previous one. From a start found on a sample of the elements, one pass over all of
// them usually leads to a lambda within 1e-10, which the next pass (the layer pass, for
// the embedder) confirms.
#include <cmath>

#include "cpu.h"
#include "sums_kernel.h"
#include "ternary_internal.h"

namespace quill {

static const double LN2 = 0.69314718055994530942;

int prices_check(const double *prices, int32_t n, Status *status) {
    for (int32_t i = 0; i < n; i++) {
        const double p = prices[i];
        if (p >= 0) continue; // also +Inf
        if (std::isnan(p)) {
            status_fail(status, MSG_TERNARY_PRICE_NAN);
        } else if (p == -HUGE_VAL) {
            status_fail(status, MSG_TERNARY_PRICE_MINUS_INF);
        } else {
            status_fail(status, MSG_TERNARY_PRICE_NEGATIVE);
        }
        return 1;
    }
    return 0;
}

// One pass of the sums; with a layer output (a = flip, b = side prices) it also writes
// layer 1's binary prices ln((1 + w_b) / w_a) and sums h2(p_a) in bits. Every form gives
// the same bits.
template <bool LAYER>
static void sums_pass(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                      PriceSums *sums, LayerOutput *layer) {
    static const CpuForm form = form_for(USER_SUMS, FORM_BEST, 0);
    KernelSums k;
    double *q = LAYER ? layer->prices : nullptr;
    if (form == FORM_AVX512) {
        kernel_sums_avx512(a, b, n, stride, lambda, q, &k);
    } else if (form == FORM_AVX2) {
        kernel_sums_avx2(a, b, n, stride, lambda, q, &k);
    } else if (form == FORM_NEON) {
        kernel_sums_neon(a, b, n, stride, lambda, q, &k);
    } else {
        kernel_sums_scalar(a, b, n, stride, lambda, q, &k);
    }
    sums->payload = k.h / LN2;
    sums->distortion = k.d;
    sums->distortion_d[0] = -k.k[0];
    sums->distortion_d[1] = k.k[1];
    sums->distortion_d[2] = -k.k[2];
    sums->distortion_d[3] = k.k[3];
    sums->payload_d[0] = -lambda * k.k[0] / LN2;
    sums->payload_d[1] = (-k.k[0] + lambda * k.k[1]) / LN2;
    sums->payload_d[2] = (2.0 * k.k[1] - lambda * k.k[2]) / LN2;
    sums->payload_d[3] = (-3.0 * k.k[2] + lambda * k.k[3]) / LN2;
    if (LAYER) layer->bits = k.bits / LN2;
}

void price_sums(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                PriceSums *sums) {
    sums_pass<false>(a, b, n, stride, lambda, sums, nullptr);
}

void price_limits(const double *a, const double *b, int64_t n, PriceLimits *limits) {
    LimitSums sums;
    for (int64_t i = 0; i < n; i++) limit_sums_add(&sums, a[i], b[i]);
    limit_sums_finish(&sums, limits);
}

void limit_sums_finish(const LimitSums *sums, PriceLimits *limits) {
    const int64_t two = sums->two, three = sums->three, free_two = sums->free_two,
                  free_three = sums->free_three;
    const double max_distortion = sums->max_distortion, top = sums->top, bottom = sums->bottom;
    const double log2_3 = std::log(3.0) / LN2;
    limits->capacity = double(two) + double(three) * log2_3;
    limits->free_payload = double(free_two) + double(free_three) * log2_3;
    limits->max_distortion = max_distortion;
    // Below lambda_lo every lambda * price is under 1e-18; above lambda_hi every weight of
    // a positive price is under exp(-800), which is 0 in double precision.
    limits->lambda_lo = top > 0.0 ? 1e-18 / top : 1e-18;
    double hi = bottom < HUGE_VAL ? 800.0 / bottom : 1.0;
    if (!(hi <= 1e300)) hi = 1e300;
    if (hi < limits->lambda_lo) hi = limits->lambda_lo;
    limits->lambda_hi = hi;
}

struct Search {
    const double *a;
    const double *b;
    int64_t n;
    int64_t stride;
    double target;
    SolveFor what;
    int evaluations;
    LayerOutput *layer; // written by passes that are expected to be the last
    int layer_written;  // by the last pass
};

// The value (sum minus target) at lambda and its derivatives.
static double search_value(Search *s, double lambda, PriceSums *sums, double d[4], bool last) {
    s->layer_written = last && s->layer;
    if (s->layer_written) {
        sums_pass<true>(s->a, s->b, s->n, 1, lambda, sums, s->layer);
    } else {
        sums_pass<false>(s->a, s->b, s->n, s->stride, lambda, sums, nullptr);
    }
    if (s->stride == 1) s->evaluations++;
    const double *src = s->what == SOLVE_PAYLOAD ? sums->payload_d : sums->distortion_d;
    for (int k = 0; k < 4; k++) d[k] = src[k];
    return (s->what == SOLVE_PAYLOAD ? sums->payload : sums->distortion) - s->target;
}

// The root near 0 of f + d1 x + d2 x^2/2 + d3 x^3/6 + d4 x^4/24, by Newton steps from the
// Newton step of f; NaN when they do not settle.
static double taylor_root(double f, const double d[4]) {
    double x = -f / d[0];
    for (int k = 0; k < 12; k++) {
        const double p = f + x * (d[0] + x * (d[1] / 2 + x * (d[2] / 6 + x * d[3] / 24)));
        const double q = d[0] + x * (d[1] + x * (d[2] / 2 + x * d[3] / 6));
        if (!(q < 0.0)) return NAN;
        const double next = x - p / q;
        if (next == x) break;
        x = next;
    }
    return x;
}

// Safeguarded steps on t = log(lambda) inside [lo, hi], where the value falls from
// positive to negative: near the root (relative error below 5%) the Taylor step, else
// Halley's, else Newton's, each at most 2 long (a factor e^2 in lambda), and bisection for
// a step that leaves the bracket. Returns the last t evaluated, whose sums are in *sums.
static double search_run(Search *s, double lo, double hi, double t, double tolerance, int max_steps,
                         PriceSums *sums) {
    bool last = false;
    for (int step = 0;; step++) {
        const double lambda = std::exp(t);
        double d[4];
        const double f = search_value(s, lambda, sums, d, last);
        if (!(std::fabs(f) > tolerance) || step + 1 >= max_steps) return t;
        if (f > 0) {
            lo = t;
        } else {
            hi = t;
        }
        if (hi - lo <= 1e-15 * (1.0 + std::fabs(t))) return t;
        const double relative = std::fabs(f) / std::fabs(s->target);
        // The Taylor step from a relative error e lands near e^5: below 1e-2, the next
        // pass is most likely the last, and is made with the layer output.
        last = relative < 1e-2 || step + 2 >= max_steps;
        double next = NAN;
        if (relative < 0.05 && d[0] < 0.0) {
            const double x = taylor_root(f, d);
            if (lambda + x > 0.0) next = std::log(lambda + x);
        }
        if (!(next == next)) {
            // Derivatives in t: f_t = lambda f', f_tt = lambda f' + lambda^2 f''.
            const double slope = lambda * d[0];
            const double curve = slope + lambda * lambda * d[1];
            const double denominator = 2.0 * slope * slope - f * curve;
            if (slope < 0.0 && denominator > 0.0) {
                next = t - 2.0 * f * slope / denominator;
            } else if (slope < 0.0) {
                next = t - f / slope;
            } else {
                next = f > 0 ? t + 2.0 : t - 2.0;
            }
        }
        if (!(next <= t + 2.0)) next = t + 2.0;
        if (!(next >= t - 2.0)) next = t - 2.0;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        t = next;
    }
}

void solve_lambda(const double *a, const double *b, int64_t n, double target, SolveFor what,
                  LambdaSolution *solution, LayerOutput *layer, const PriceLimits *known) {
    PriceLimits limits;
    if (known) {
        limits = *known;
    } else {
        price_limits(a, b, n, &limits);
    }
    Search s = {a, b, n, 1, target, what, 0, layer, 0};
    const double top = what == SOLVE_PAYLOAD ? limits.capacity : limits.max_distortion;
    const double bottom = what == SOLVE_PAYLOAD ? limits.free_payload : 0.0;
    double lambda;
    if (target >= top) {
        lambda = 0.0;
    } else if (target <= bottom) {
        lambda = limits.lambda_hi;
    } else {
        lambda = -1.0;
    }
    if (lambda >= 0.0) {
        if (layer) {
            sums_pass<true>(a, b, n, 1, lambda, &solution->sums, layer);
        } else {
            sums_pass<false>(a, b, n, 1, lambda, &solution->sums, nullptr);
        }
        solution->lambda = lambda;
        solution->evaluations = 1;
        return;
    }
    const double lo = std::log(limits.lambda_lo), hi = std::log(limits.lambda_hi);
    // A start from evenly spaced samples: a lambda of the inverse geometric mean of the
    // prices of about 1024 elements, the search on those to 1e-3, then on about 16384 to
    // 1e-6 (a step or two).
    const int64_t coarse = n > 2048 ? n / 1024 : 1;
    double log_sum = 0.0;
    int64_t count = 0;
    for (int64_t i = 0; i < n; i += coarse) {
        const double p[2] = {a[i], b[i]};
        for (double q : p) {
            if (q > 0.0 && q < HUGE_VAL) {
                log_sum += std::log(q);
                count++;
            }
        }
    }
    double t = count ? -log_sum / double(count) : 0.5 * (lo + hi);
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    PriceSums sums;
    const int64_t strides[2] = {coarse, n > 32768 ? n / 16384 : 1};
    const double tolerances[2] = {1e-3, 1e-6};
    for (int k = 0; k < 2; k++) {
        if (strides[k] == 1) break;
        const int64_t sampled = (n - 1) / strides[k] + 1;
        Search sample = {a,    b, n,       strides[k], target * double(sampled) / double(n),
                         what, 0, nullptr, 0};
        t = search_run(&sample, lo, hi, t, tolerances[k] * sample.target, 40, &sums);
    }
    t = search_run(&s, lo, hi, t, 1e-10 * target, 200, &sums);
    // The layer output must be that of the lambda returned.
    if (layer && !s.layer_written) sums_pass<true>(a, b, n, 1, std::exp(t), &sums, layer);
    solution->lambda = std::exp(t);
    solution->sums = sums;
    solution->evaluations = s.evaluations;
}

} // namespace quill
