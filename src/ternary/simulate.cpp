// The optimal sender simulated, and the expected distortions of the optimal +-1 and binary
// senders (the rate-distortion bounds).
#include <cmath>
#include <cstdlib>

#include "../common/owned.h"
#include "quill/ternary.h"
#include "ternary_internal.h"

namespace quill {

// NaN fails both comparisons, so it is refused along with negative and infinite payloads.
// Fractional bits are allowed.
static int payload_check(double m, Status *status) {
    if (m >= 0.0 && m < HUGE_VAL) return 0;
    status_fail(status, MSG_PAYLOAD_VALUE);
    return 1;
}

// The lambda of the payload-limited sender for m bits; refuses m above the capacity.
static int payload_lambda(const double *a, const double *b, int32_t n, double m,
                          LambdaSolution *sol, Status *status) {
    // Zero bits need no search: an infinite lambda gives every priced change weight 0. Callers
    // must then not form lambda * price, since infinity times a price of 0 is NaN.
    if (m == 0.0) {
        sol->lambda = HUGE_VAL;
        sol->sums.distortion = 0.0;
        sol->sums.payload = 0.0;
        return 0;
    }
    PriceLimits limits;
    price_limits(a, b, n, &limits);
    if (m > limits.capacity) {
        status_fail(status, MSG_OVER_CAPACITY);
        return 1;
    }
    solve_lambda(a, b, n, m, SOLVE_PAYLOAD, sol, nullptr, &limits);
    return 0;
}

// Draws each element's change independently with probability exp(-lambda * price) / z instead of
// coding a message, so the distortion returned is one random sample. stego and distortion are
// written only once nothing can fail any more.
int simulate_ternary(const int64_t *cover, int32_t n, const double *prices_plus,
                     const double *prices_minus, int64_t lower, int64_t upper, double m,
                     uint64_t seed, int64_t *stego, double *distortion, Status *status) {
    status_ok(status);
    if (n < 0) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (lower > upper) {
        status_fail(status, MSG_BOUNDS_ORDER);
        return 1;
    }
    if (prices_check(prices_plus, n, status) || prices_check(prices_minus, n, status) ||
        payload_check(m, status))
        return 1;
    for (int32_t i = 0; i < n; i++) {
        if (cover[i] < lower || cover[i] > upper) {
            status_fail(status, MSG_COVER_OUT_OF_BOUNDS);
            return 1;
        }
    }
    // One block holds both price arrays, 8 bytes each per element. An empty cover still asks for
    // 16 bytes, because malloc(0) may return null and would look like a failure.
    const uint64_t bytes = 16 * uint64_t(n > 0 ? n : 1);
    const Owned<double> held = owned_malloc(
        bytes <= SIZE_MAX ? static_cast<double *>(std::malloc(size_t(bytes))) : nullptr);
    if (!held) {
        status_no_memory(status, bytes);
        return 1;
    }
    double *plus = held.get();
    double *minus = plus + n;
    for (int32_t i = 0; i < n; i++) {
        plus[i] = price_plus_in_range(prices_plus[i], cover[i], upper);
        minus[i] = price_minus_in_range(prices_minus[i], cover[i], lower);
    }
    LambdaSolution sol;
    if (payload_lambda(plus, minus, n, m, &sol, status)) return 1;
    const double lambda = sol.lambda;
    double total = 0.0;
    for (int32_t i = 0; i < n; i++) {
        const int64_t x = cover[i];
        stego[i] = x;
        if (m == 0.0) continue;
        // The +Inf test comes first because a lambda of 0 times +Inf would be NaN, not a weight of
        // 0.
        const double wp = plus[i] == HUGE_VAL ? 0.0 : std::exp(-lambda * plus[i]);
        const double wm = minus[i] == HUGE_VAL ? 0.0 : std::exp(-lambda * minus[i]);
        // No change has weight 1. With both prices 1 and lambda = ln 2, wp = wm = 0.5 and z = 2: u
        // below 0.25 goes down, from 0.25 to below 0.5 goes up, and the rest stays.
        const double z = 1.0 + wp + wm;
        const double pm = wm / z, pp = wp / z;
        // Starting i steps along gives element i the i-th output of the single stream begun at
        // seed, so its draw depends on seed and i alone.
        uint64_t state = seed + uint64_t(i) * SPLITMIX_GAMMA;
        // The top 53 bits give a u in [0, 1), exact in a double. As both comparisons are strict, a
        // change of probability 0 is never drawn.
        const double u = double(splitmix64_next(&state) >> 11) * 0x1.0p-53;
        if (u < pm) {
            stego[i] = x - 1;
            total += prices_minus[i];
        } else if (u < pm + pp) {
            stego[i] = x + 1;
            total += prices_plus[i];
        }
    }
    *distortion = total;
    return 0;
}

// Returns the expected distortion at the solved lambda, with no draw. No cover or value range
// enters, so the prices count as given.
int ternary_bound(const double *prices_plus, const double *prices_minus, int32_t n, double m,
                  double *distortion, Status *status) {
    status_ok(status);
    if (n < 0) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (prices_check(prices_plus, n, status) || prices_check(prices_minus, n, status) ||
        payload_check(m, status))
        return 1;
    LambdaSolution sol;
    if (payload_lambda(prices_plus, prices_minus, n, m, &sol, status)) return 1;
    *distortion = sol.sums.distortion;
    return 0;
}

// A binary element is a ternary one whose second change is forbidden.
int binary_bound(const double *prices, int32_t n, double m, double *distortion, Status *status) {
    status_ok(status);
    if (n < 0) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (prices_check(prices, n, status) || payload_check(m, status)) return 1;
    const uint64_t bytes = 8 * uint64_t(n > 0 ? n : 1);
    const Owned<double> held = owned_malloc(
        bytes <= SIZE_MAX ? static_cast<double *>(std::malloc(size_t(bytes))) : nullptr);
    if (!held) {
        status_no_memory(status, bytes);
        return 1;
    }
    double *never = held.get();
    // +Inf gives the second change weight 0, leaving z = 1 + w. With price 1 and lambda = ln 3, w
    // = 1/3, so the change has probability 1/4 and adds 0.25 to the distortion.
    for (int32_t i = 0; i < n; i++) never[i] = HUGE_VAL;
    LambdaSolution sol;
    if (payload_lambda(prices, never, n, m, &sol, status)) return 1;
    *distortion = sol.sums.distortion;
    return 0;
}

} // namespace quill
