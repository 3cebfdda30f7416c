// The change probabilities of the optimal sender and the search for its lambda.
//
// For one element with change prices a and b, w = exp(-lambda * price) (0 for +Inf) and
// Z = 1 + wa + wb. Every weight is at most 1 (prices are never negative), so Z needs no
// rescaling. With d = pa a + pb b the element's expected price,
//   H = ln Z + lambda d (nats),  dD/dlambda = -Var,  dH/dlambda = -lambda Var,
// where Var is the variance of the price of the change made; so one pass with two exps and
// one log gives both sums and both slopes. The search runs on t = log(lambda).
#include <cmath>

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

void price_sums(const double *a, const double *b, int64_t n, int64_t stride, double lambda,
                PriceSums *sums) {
    double h = 0.0, d_sum = 0.0, v = 0.0;
    for (int64_t i = 0; i < n; i += stride) {
        const double ra = a[i], rb = b[i];
        const double wa = ra == HUGE_VAL ? 0.0 : std::exp(-lambda * ra);
        const double wb = rb == HUGE_VAL ? 0.0 : std::exp(-lambda * rb);
        // A weight of 0 contributes nothing, whatever its price.
        const double ca = wa > 0.0 ? ra : 0.0, cb = wb > 0.0 ? rb : 0.0;
        const double z = 1.0 + wa + wb;
        const double pa = wa / z, pb = wb / z, p0 = 1.0 / z;
        const double d = pa * ca + pb * cb;
        const double da = ca - d, db = cb - d;
        v += pa * da * da + pb * db * db + p0 * d * d;
        h += std::log(z) + lambda * d;
        d_sum += d;
    }
    sums->payload = h / LN2;
    sums->distortion = d_sum;
    sums->payload_slope = -lambda * lambda * v / LN2;
    sums->distortion_slope = -lambda * v;
}

void price_limits(const double *a, const double *b, int64_t n, PriceLimits *limits) {
    int64_t two = 0, three = 0, free_two = 0, free_three = 0;
    double max_distortion = 0.0, top = 0.0, bottom = HUGE_VAL;
    for (int64_t i = 0; i < n; i++) {
        const double ra = a[i], rb = b[i];
        const int fa = ra != HUGE_VAL, fb = rb != HUGE_VAL;
        const int allowed = 1 + fa + fb;
        two += allowed == 2;
        three += allowed == 3;
        const int zero = 1 + (ra == 0.0) + (rb == 0.0);
        free_two += zero == 2;
        free_three += zero == 3;
        max_distortion += ((fa ? ra : 0.0) + (fb ? rb : 0.0)) / allowed;
        if (fa && ra > top) top = ra;
        if (fb && rb > top) top = rb;
        if (fa && ra > 0.0 && ra < bottom) bottom = ra;
        if (fb && rb > 0.0 && rb < bottom) bottom = rb;
    }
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
};

static double search_value(Search *s, double t, PriceSums *sums, double *slope) {
    price_sums(s->a, s->b, s->n, s->stride, std::exp(t), sums);
    if (s->stride == 1) s->evaluations++;
    if (s->what == SOLVE_PAYLOAD) {
        *slope = sums->payload_slope;
        return sums->payload - s->target;
    }
    *slope = sums->distortion_slope;
    return sums->distortion - s->target;
}

// Safeguarded Newton on t = log(lambda) inside [lo, hi], where the value falls from
// positive to negative. Steps are at most 2 long (a factor e^2 in lambda); a step that
// leaves the bracket is replaced by bisection. Returns the last t evaluated.
static double search_run(Search *s, double lo, double hi, double t, double tolerance, int max_steps,
                         PriceSums *sums) {
    for (int step = 0;; step++) {
        double slope = 0.0;
        const double f = search_value(s, t, sums, &slope);
        if (!(std::fabs(f) > tolerance) || step + 1 >= max_steps) return t;
        if (f > 0) {
            lo = t;
        } else {
            hi = t;
        }
        if (hi - lo <= 1e-15 * (1.0 + std::fabs(t))) return t;
        double next = slope < 0.0 ? t - f / slope : (f > 0 ? t + 2.0 : t - 2.0);
        if (next > t + 2.0) next = t + 2.0;
        if (next < t - 2.0) next = t - 2.0;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        t = next;
    }
}

void solve_lambda(const double *a, const double *b, int64_t n, double target, SolveFor what,
                  LambdaSolution *solution) {
    PriceLimits limits;
    price_limits(a, b, n, &limits);
    Search s = {a, b, n, 1, target, what, 0};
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
        price_sums(a, b, n, 1, lambda, &solution->sums);
        solution->lambda = lambda;
        solution->evaluations = 1;
        return;
    }
    const double lo = std::log(limits.lambda_lo), hi = std::log(limits.lambda_hi);
    // A start from about 4096 evenly spaced elements: a lambda of the inverse geometric
    // mean of their prices, then the same search on them to 1e-6.
    const int64_t stride = n > 8192 ? n / 4096 : 1;
    double log_sum = 0.0;
    int64_t count = 0, sampled = 0;
    for (int64_t i = 0; i < n; i += stride) {
        sampled++;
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
    if (stride > 1) {
        Search sample = {a, b, n, stride, target * double(sampled) / double(n), what, 0};
        t = search_run(&sample, lo, hi, t, 1e-6 * sample.target, 40, &sums);
    }
    t = search_run(&s, lo, hi, t, 1e-10 * target, 200, &sums);
    solution->lambda = std::exp(t);
    solution->sums = sums;
    solution->evaluations = s.evaluations;
}

} // namespace quill
