/*
 * Exercises ±1 embedding of a bit message into integers under a price per change. A seeded random
 * case supplies cover, prices, message and range; a call struct borrows its arrays, the embedder
 * fills a stego vector and a result, and the tests then recompute the changes and their price and
 * extract the message again with the layer sizes from that result. Other tests hold the price
 * sums, the lambda solution, the bounds and the simulator against direct evaluation of the entropy
 * and expected-price formulas. Return value 0 means success and 1 an error whose text is in the
 * status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "forms.h"
#include "quill/embed.h"
#include "quill/ternary.h"
#include "sums_kernel.h"
#include "ternary_internal.h"

using namespace quill;

namespace {

// An infinite price forbids a change. The hand-written sums below give such a change weight 0
// explicitly, because products like 0 * INF are NaN and would spoil the whole sum.
const double INF = std::numeric_limits<double>::infinity();

// Owns the arrays that a TernaryCall only points to, so a case has to outlive its call. Writing
// elements in place is fine, but resizing a vector may move it and leave the call with a stale
// pointer. The default bounds are the whole int64 range.
struct Case {
    std::vector<int64_t> cover;
    std::vector<double> plus, minus;
    std::vector<uint8_t> message;
    int64_t lower = INT64_MIN, upper = INT64_MAX;
};

// Random values in lo..hi, prices in [0.5, 10) with a share of forbidden changes.
Case random_case(int32_t n, int32_t m, int64_t lo, int64_t hi, double forbidden, uint32_t seed) {
    // The draws come from one generator in a fixed order, so the seed decides the whole case. A
    // forbidden change skips its price draw, which means that altering the forbidden share also
    // shifts the later values, prices and message bits.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> value(lo, hi);
    std::uniform_real_distribution<double> price(0.5, 10.0), u(0.0, 1.0);
    Case c;
    c.lower = lo;
    c.upper = hi;
    for (int32_t i = 0; i < n; i++) {
        c.cover.push_back(value(rng));
        c.plus.push_back(u(rng) < forbidden ? INF : price(rng));
        c.minus.push_back(u(rng) < forbidden ? INF : price(rng));
    }
    for (int32_t j = 0; j < m; j++) c.message.push_back(uint8_t(rng() & 1));
    return c;
}

// Zeroes the struct first, so the call is payload-limited and has no cancel check until a test
// sets those fields. The bounds are copied here by value: later edits to the case's bounds do not
// reach the call, while in-place edits of its arrays do.
TernaryCall call_of(const Case &c, int32_t h, ElementOrder order) {
    TernaryCall call = {};
    call.cover = c.cover.data();
    call.n = int32_t(c.cover.size());
    call.message = c.message.data();
    call.m = int32_t(c.message.size());
    call.prices_plus = c.plus.data();
    call.prices_minus = c.minus.data();
    call.lower = c.lower;
    call.upper = c.upper;
    call.h = h;
    call.order = order;
    return call;
}

// Every change is -1, 0 or +1, allowed and in range, and the distortion is their price.
void expect_valid_stego(const Case &c, const std::vector<int64_t> &stego, const TernaryResult &r) {
    // Added up in element order and compared exactly below, so the embedder's distortion has to
    // come out as the same double, not merely a close one. The sum is taken from the case's own
    // prices, independently of the result.
    double sum = 0.0;
    int32_t changes = 0;
    for (size_t i = 0; i < c.cover.size(); i++) {
        const int64_t d = stego[i] - c.cover[i];
        // A fatal assertion only leaves this helper, not the test that called it, so the caller
        // goes on to its next check after a failure here.
        ASSERT_TRUE(d >= -1 && d <= 1) << "element " << i;
        ASSERT_TRUE(stego[i] >= c.lower && stego[i] <= c.upper) << "element " << i;
        if (d == 0) continue;
        const double p = d > 0 ? c.plus[i] : c.minus[i];
        ASSERT_NE(p, INF) << "forbidden change at " << i;
        sum += p;
        changes++;
    }
    EXPECT_EQ(r.distortion, sum);
    EXPECT_EQ(r.changes, changes);
}

std::vector<uint8_t> extract_of(const std::vector<int64_t> &stego, const TernaryResult &r, int h,
                                ElementOrder order) {
    // The spare element keeps data() pointing at real storage even when both layers are empty. It
    // is dropped before returning, so the result has exactly as many bits as the two layers
    // together.
    std::vector<uint8_t> out(size_t(r.layers[0] + r.layers[1]) + 1, 7);
    Status st;
    EXPECT_EQ(
        extract_ternary(stego.data(), int32_t(stego.size()), r.layers, h, order, out.data(), &st),
        0)
        << st.text;
    out.pop_back();
    return out;
}

TEST(TernaryOrder, SplitMixAndShuffle) {
    // The published SplitMix64 sequence from state 0.
    uint64_t state = 0;
    // The generator advances the state through the pointer, so the second call continues from the
    // first one's state.
    EXPECT_EQ(splitmix64_next(&state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(splitmix64_next(&state), 0x6E789E6AA1B965F4ull);
    // The shuffle is a permutation, keyed by the seed, and follows the stated recipe.
    std::vector<int32_t> a(1000), b(1000);
    keyed_order(a.data(), 1000, 5);
    keyed_order(b.data(), 1000, 6);
    std::vector<int32_t> seen(1000, 0);
    // Counting each value shows a permutation: 1000 counts that are all 1 leave no room for a
    // repeated or a missing index.
    for (int32_t v : a) seen[size_t(v)]++;
    EXPECT_EQ(seen, std::vector<int32_t>(1000, 1));
    EXPECT_NE(a, b);
    std::vector<int32_t> small(3);
    keyed_order(small.data(), 3, 0);
    std::vector<int32_t> expect{0, 1, 2};
    uint64_t s = 0;
    // Shuffles from the end: i = 2 swaps with a draw modulo 3, then i = 1 with a draw modulo 2.
    // Three elements therefore use two draws, and taking them in another order would give another
    // permutation.
    for (int32_t i = 2; i >= 1; i--)
        std::swap(expect[size_t(i)], expect[splitmix64_next(&s) % uint64_t(i + 1)]);
    EXPECT_EQ(small, expect);
}

// H, D and their derivatives against the definitions, and the solved lambda.
TEST(TernaryLambda, SumsMatchDefinitionAndSolve) {
    // No message is needed here, only the prices. Element 0 gets a change whose weight stays 1 at
    // any lambda, and element 1 can only keep its value, so it adds nothing to either sum.
    Case c = random_case(3000, 0, -50, 50, 0.1, 3);
    c.plus[0] = 0.0; // a free change
    c.plus[1] = c.minus[1] = INF;
    const double lambda = 0.37;
    double h = 0, d = 0;
    // Weights an unchanged element 1 and a change exp(-l * price), normalises the three to
    // probabilities, and adds their entropy in bits to *hh and the expected price to *dd. The
    // tests for a positive weight keep log2(0) and 0 * INF out of the sums.
    auto at = [&](double l, double *hh, double *dd) {
        *hh = 0;
        *dd = 0;
        for (size_t i = 0; i < c.cover.size(); i++) {
            const double w[3] = {1.0, c.plus[i] == INF ? 0 : std::exp(-l * c.plus[i]),
                                 c.minus[i] == INF ? 0 : std::exp(-l * c.minus[i])};
            const double z = w[0] + w[1] + w[2];
            for (int k = 0; k < 3; k++) {
                const double p = w[k] / z;
                if (p > 0) *hh -= p * std::log2(p);
            }
            if (w[1] > 0) *dd += w[1] / z * c.plus[i];
            if (w[2] > 0) *dd += w[2] / z * c.minus[i];
        }
    };
    at(lambda, &h, &d);
    PriceSums s;
    price_sums(c.plus.data(), c.minus.data(), 3000, 1, lambda, &s);
    EXPECT_NEAR(s.payload, h, 1e-9 * h);
    EXPECT_NEAR(s.distortion, d, 1e-9 * d);
    // Each derivative against central differences of the one below it.
    const double step = 1e-5;
    // Entry k of the derivative arrays is derivative k + 1, so entry 0 is checked against the sums
    // themselves and entry k against entry k - 1 at the two shifted lambdas. The step is a
    // compromise: a larger one adds truncation error, a smaller one magnifies rounding, and the
    // tolerances leave room for both.
    PriceSums up, down;
    price_sums(c.plus.data(), c.minus.data(), 3000, 1, lambda + step, &up);
    price_sums(c.plus.data(), c.minus.data(), 3000, 1, lambda - step, &down);
    EXPECT_NEAR(s.payload_d[0], (up.payload - down.payload) / (2 * step),
                1e-6 * std::fabs(s.payload_d[0]));
    EXPECT_NEAR(s.distortion_d[0], (up.distortion - down.distortion) / (2 * step),
                1e-6 * std::fabs(s.distortion_d[0]));
    for (int k = 1; k < 4; k++) {
        EXPECT_NEAR(s.payload_d[k], (up.payload_d[k - 1] - down.payload_d[k - 1]) / (2 * step),
                    1e-5 * std::fabs(s.payload_d[k]))
            << k;
        EXPECT_NEAR(s.distortion_d[k],
                    (up.distortion_d[k - 1] - down.distortion_d[k - 1]) / (2 * step),
                    1e-5 * std::fabs(s.distortion_d[k]))
            << k;
    }

    // The payloads run from a single bit to more than one bit per element: 3500 bits over 3000
    // elements can only be reached by using both directions. The solved lambda is put back into
    // the direct formulas, so an error shared by the solver and its own sums would still show.
    for (double m : {1.0, 30.0, 900.0, 3500.0}) {
        LambdaSolution sol;
        solve_lambda(c.plus.data(), c.minus.data(), 3000, m, SOLVE_PAYLOAD, &sol);
        at(sol.lambda, &h, &d);
        EXPECT_NEAR(h, m, 1e-9 * m) << m;
        EXPECT_NEAR(sol.sums.distortion, d, 1e-9 * d) << m;
    }
}

// Every form of the search's pass gives the same sums and layer prices, bit for bit (n
// odd and even in groups of 4 and 8, and strides).
TEST(TernaryLambda, FormsAgreeBitForBit) {
    using Kernel =
        void (*)(const double *, const double *, int64_t, int64_t, double, double *, KernelSums *);
    // Holds just the forms that the running CPU can execute, since calling another one could stop
    // the test program with an illegal instruction. With none available the test is skipped
    // instead of passing without a comparison.
    std::vector<Kernel> forms;
    if (user_has_form(USER_SUMS, FORM_AVX2)) forms.push_back(kernel_sums_avx2);
    if (user_has_form(USER_SUMS, FORM_AVX512)) forms.push_back(kernel_sums_avx512);
    if (user_has_form(USER_SUMS, FORM_NEON)) forms.push_back(kernel_sums_neon);
    if (forms.empty()) GTEST_SKIP() << "no vector form of the sums on this CPU";
    Case c = random_case(1007, 0, 0, 9, 0.15, 21);
    for (size_t i = 0; i < 40; i++) c.plus[i * 7] = 0.0;
    // Huge but finite prices, which unlike INF are not marked as forbidden. At lambda 1e300 their
    // product with lambda overflows to infinity, while at lambda 0 they enter the distortion with
    // full weight. The sums must stay finite in both cases.
    for (size_t i = 0; i < 30; i++) c.minus[i * 11] = c.plus[i * 11] = 1e300;
    for (int64_t n : {1003, 1007})
        for (double lambda : {0.0, 1e-12, 0.3, 7.0, 1e6, 1e300}) {
            // Of n = 1003, groups of 8 leave 3 elements over and of 1007 they leave 7; in groups
            // of 4 both leave 3, after 250 and 251 full groups. Together the two lengths try the
            // tail handling of both vector widths.
            for (int64_t stride : {1, 5}) {
                for (int layer = 0; layer <= 1; layer++) {
                    if (layer && stride > 1) continue;
                    // The two outputs start from different fill values, -1 here and -2 for the
                    // vector form, so an element that one of them fails to write shows up as a
                    // mismatch.
                    std::vector<double> q1(c.plus.size(), -1);
                    KernelSums s1;
                    kernel_sums_scalar(c.plus.data(), c.minus.data(), n, stride, lambda,
                                       layer ? q1.data() : nullptr, &s1);
                    EXPECT_TRUE(std::isfinite(s1.h) && std::isfinite(s1.d)) << lambda;
                    for (Kernel form : forms) {
                        std::vector<double> q2(c.plus.size(), -2);
                        KernelSums s2;
                        form(c.plus.data(), c.minus.data(), n, stride, lambda,
                             layer ? q2.data() : nullptr, &s2);
                        // Comparing bytes is stricter than ==, as even a zero of the other sign
                        // counts as a difference.
                        EXPECT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0)
                            << n << " " << lambda << " " << stride;
                        if (layer) {
                            // Only the first n entries are compared, because the buffers hold 1007
                            // and the shorter length leaves the last four at their different fill
                            // values.
                            EXPECT_TRUE(std::equal(q1.begin(), q1.begin() + n, q2.begin()))
                                << n << " " << lambda;
                        }
                    }
                }
            }
        }
}

TEST(TernaryEmbed, RoundTripOverHeightsOrdersAndRanges) {
    struct Shape {
        int32_t n, m;
        int64_t lo, hi;
        double forbidden;
        int32_t h;
    };
    // The shapes include narrow and unlimited ranges, sparse and dense messages. In the range 0..1
    // each element has a single direction left, and the last shape asks for one bit per element.
    const Shape shapes[] = {
        {2000, 600, 0, 255, 0.0, 7},
        {2000, 200, -3, 3, 0.05, 10},
        {3000, 1500, -32768, 32767, 0.0, 8},
        {1500, 60, 0, 1, 0.0, 9},
        {4000, 2400, INT64_MIN, INT64_MAX, 0.2, 11},
        {900, 900, 0, 255, 0.0, 12},
    };
    uint32_t seed = 10;
    for (const Shape &sh : shapes) {
        for (int keyed = 0; keyed <= 1; keyed++) {
            // For the unlimited range the cover is drawn from -1000..1000. random_case also stores
            // what it is given as the bounds, so the real ones are put back below, before call_of
            // copies them.
            Case c = random_case(sh.n, sh.m, sh.lo == INT64_MIN ? -1000 : sh.lo,
                                 sh.hi == INT64_MAX ? 1000 : sh.hi, sh.forbidden, seed++);
            c.lower = sh.lo;
            c.upper = sh.hi;
            const ElementOrder order = {keyed, 1234567};
            TernaryCall call = call_of(c, sh.h, order);
            std::vector<int64_t> stego(c.cover.size());
            TernaryResult r;
            Status st;
            ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0)
                << st.text << " n " << sh.n << " h " << sh.h << " keyed " << keyed;
            EXPECT_EQ(r.layers[0] + r.layers[1], sh.m);
            EXPECT_EQ(r.embedded, sh.m);
            expect_valid_stego(c, stego, r);
            EXPECT_EQ(extract_of(stego, r, sh.h, order), c.message);
            // A wrong seed is not an error: extraction still returns 0 and simply yields different
            // bits. Even the shortest message here, 60 bits, is long enough that a match by chance
            // is out of the question.
            if (keyed) {
                // The seed is the key: another one reads other bits.
                EXPECT_NE(extract_of(stego, r, sh.h, {1, 7654321}), c.message);
            }
        }
    }
}

// With equal prices, +1 and -1 are each half of the changes, within 4 standard deviations
// over 10^5 changes or more (the trellis's rule alone would lean plane 0 to +1), and the
// distortion stays where it was against the bound (1.19 at h = 7, 1.13 at h = 10).
TEST(TernaryEmbed, TiesLeanToNeitherDirection) {
    // Half a bit per element on a large cover gives enough changes for the statistics below.
    // Values at 0 and at 255 have one direction each and are equally likely, so the forced
    // directions balance out on average.
    const int32_t n = 1200000, m = 600000;
    Case c = random_case(n, m, 0, 255, 0.0, 31);
    std::fill(c.plus.begin(), c.plus.end(), 1.0);
    std::fill(c.minus.begin(), c.minus.end(), 1.0);
    // ternary_bound takes prices but no value range, so steps that would leave 0..255 have to be
    // forbidden by hand for the bound to describe the same problem as the embedding.
    for (int i = 0; i < n; i++) {
        if (c.cover[size_t(i)] == 255) c.plus[size_t(i)] = INF;
        if (c.cover[size_t(i)] == 0) c.minus[size_t(i)] = INF;
    }
    double bound = 0.0;
    Status st;
    ASSERT_EQ(ternary_bound(c.plus.data(), c.minus.data(), n, double(m), &bound, &st), 0);
    const struct {
        int32_t h;
        double ratio;
    } cases[] = {{7, 1.19}, {10, 1.13}};
    for (const auto &k : cases) {
        const ElementOrder order = {1, 77};
        TernaryCall call = call_of(c, k.h, order);
        std::vector<int64_t> stego(c.cover.size());
        TernaryResult r;
        ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
        int64_t up = 0;
        for (int i = 0; i < n; i++) up += stego[size_t(i)] > c.cover[size_t(i)];
        // If each change picks its direction like a fair coin, the count of +1 has mean changes /
        // 2 and variance changes / 4. For 100000 changes the deviation is about 158, so the limit
        // of 4 lets the count stray about 632 from 50000.
        const double z = (double(up) - 0.5 * r.changes) / std::sqrt(0.25 * r.changes);
        EXPECT_GE(r.changes, 100000);
        EXPECT_LT(std::fabs(z), 4.0) << "h " << k.h << ", " << r.changes << " changes";
        EXPECT_NEAR(r.distortion / bound, k.ratio, 0.02) << "h " << k.h;
        EXPECT_EQ(extract_of(stego, r, k.h, order), c.message);
    }
}

TEST(TernaryEmbed, ExtremeValuesAndRangeEnds) {
    // Values at both ends of int64 and of a 0..255 range never step outside.
    Case c = random_case(2000, 500, 0, 255, 0.0, 77);
    // Every third element moves to an end of the range: odd indices to 0, even ones to 255.
    // Writing in place before call_of keeps the pointers it takes valid.
    for (size_t i = 0; i < c.cover.size(); i += 3) c.cover[i] = i % 2 ? 0 : 255;
    TernaryCall call = call_of(c, 10, {1, 0});
    std::vector<int64_t> stego(c.cover.size());
    TernaryResult r;
    Status st;
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    expect_valid_stego(c, stego, r);
    EXPECT_EQ(extract_of(stego, r, 10, {1, 0}), c.message);

    Case e = random_case(1000, 300, -5, 5, 0.0, 78);
    e.lower = INT64_MIN;
    e.upper = INT64_MAX;
    // Multiples of 4 get INT64_MAX and the other even indices INT64_MIN. An embedder that computed
    // value + 1 or value - 1 without looking at the range would overflow on these.
    for (size_t i = 0; i < e.cover.size(); i += 2) e.cover[i] = i % 4 ? INT64_MIN : INT64_MAX;
    call = call_of(e, 9, {1, 3});
    // Resized to the new cover, since extract_of takes the number of elements from the stego
    // vector.
    stego.assign(e.cover.size(), 0);
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    expect_valid_stego(e, stego, r);
    EXPECT_EQ(extract_of(stego, r, 9, {1, 3}), e.message);
}

TEST(TernaryEmbed, PayloadSenderLayersAndLambda) {
    Case c = random_case(20000, 4000, 0, 255, 0.0, 5);
    TernaryCall call = call_of(c, 10, {1, 9});
    std::vector<int64_t> stego(c.cover.size());
    TernaryResult r;
    Status st;
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    // m1 is sum h2(p_flip) at the payload-limited lambda, rounded.
    std::vector<double> flip(c.cover.size()), side(c.cover.size());
    double h2_sum = 0.0;
    for (size_t i = 0; i < c.cover.size(); i++) {
        // The flip step is the one that changes bit 1 of the value, +1 from an odd value and -1
        // from an even one; the side step changes bit 0 alone. From 5 (101), +1 gives 6 (110) and
        // flips bit 1, while -1 gives 4 (100) and leaves it.
        const bool odd = c.cover[i] & 1;
        const double fp = c.cover[i] == (odd ? 255 : 0) ? INF : (odd ? c.plus[i] : c.minus[i]);
        const double sp = c.cover[i] == (odd ? 0 : 255) ? INF : (odd ? c.minus[i] : c.plus[i]);
        flip[i] = fp;
        side[i] = sp;
        const double wf = fp == INF ? 0 : std::exp(-r.lambda * fp);
        const double ws = sp == INF ? 0 : std::exp(-r.lambda * sp);
        const double p = wf / (1 + wf + ws);
        // The binary entropy of whether bit 1 flips, in bits. Probabilities of exactly 0 or 1
        // carry nothing and are left out, as their logarithm term would be NaN.
        if (p > 0 && p < 1) h2_sum -= p * std::log2(p) + (1 - p) * std::log2(1 - p);
    }
    EXPECT_EQ(r.layers[0], int32_t(std::nearbyint(h2_sum)));
    PriceSums s;
    // Flip and side stand in for plus and minus here. The two prices of an element enter the sums
    // alike, so the regrouping can change the result only by rounding, which the tolerances
    // absorb.
    price_sums(flip.data(), side.data(), 20000, 1, r.lambda, &s);
    EXPECT_NEAR(s.payload, 4000.0, 4000.0 * 1e-9);
    EXPECT_NEAR(r.expected_distortion, s.distortion, 1e-12 * s.distortion);
    // Coding loss of a random-price cover stays moderate.
    EXPECT_GT(r.distortion, r.expected_distortion);
    EXPECT_LT(r.distortion, 1.3 * r.expected_distortion);
}

TEST(TernaryEmbed, DistortionLimitedSender) {
    Case c = random_case(20000, 12000, -100, 100, 0.05, 6);
    std::vector<double> flip(c.cover.size()), side(c.cover.size());
    for (size_t i = 0; i < c.cover.size(); i++) {
        // In this test the arrays are plainly the +1 and -1 prices with the steps out of -100..100
        // forbidden, not sorted by parity as in the previous test. The sums come out the same
        // either way.
        flip[i] = c.cover[i] == 100 ? INF : c.plus[i];
        side[i] = c.cover[i] == -100 ? INF : c.minus[i];
    }
    for (double target : {50.0, 400.0, 2500.0}) {
        TernaryCall call = call_of(c, 10, {1, 2});
        call.distortion_limited = 1;
        call.distortion_target = target;
        std::vector<int64_t> stego(c.cover.size());
        TernaryResult r;
        Status st;
        ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
        EXPECT_NEAR(r.expected_distortion, target, 1e-6 * target);
        PriceSums s;
        price_sums(flip.data(), side.data(), 20000, 1, r.lambda, &s);
        EXPECT_NEAR(s.distortion, target, 1e-6 * target);
        // The message is longer than these targets can pay for, so the sender takes the whole bits
        // of the payload at its lambda, rounded down, and embeds that prefix of the message. The
        // receiver learns the length from the layer sizes.
        EXPECT_EQ(r.embedded, int32_t(std::floor(s.payload)));
        EXPECT_EQ(r.layers[0] + r.layers[1], r.embedded);
        expect_valid_stego(c, stego, r);
        std::vector<uint8_t> head(c.message.begin(), c.message.begin() + r.embedded);
        EXPECT_EQ(extract_of(stego, r, 10, {1, 2}), head);
    }
    // A target above what the message needs: the whole message at its own lambda.
    Case shortc = random_case(2000, 100, -100, 100, 0.0, 8);
    TernaryCall call = call_of(shortc, 10, {0, 0});
    call.distortion_limited = 1;
    call.distortion_target = 1e6;
    std::vector<int64_t> stego(shortc.cover.size());
    TernaryResult r;
    Status st;
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    EXPECT_EQ(r.embedded, 100);
    // The expected distortion stays below the target, which shows that the target acts as a
    // ceiling and not as an amount to be spent.
    EXPECT_LT(r.expected_distortion, 1e6);
    EXPECT_EQ(extract_of(stego, r, 10, {0, 0}), shortc.message);
}

TEST(TernaryEmbed, EmptyMessageAndCover) {
    Case c = random_case(100, 0, 0, 255, 0.0, 9);
    TernaryCall call = call_of(c, 10, {1, 0});
    // Filled with -1, a value outside the cover's range, so equality with the cover proves that
    // the embedder wrote every element even though it changed none.
    std::vector<int64_t> stego(100, -1);
    TernaryResult r;
    Status st;
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    EXPECT_EQ(stego, c.cover);
    EXPECT_EQ(r.distortion, 0.0);
    EXPECT_EQ(r.embedded, 0);
    EXPECT_EQ(r.lambda, INF);
    // A target that allows less than one bit embeds nothing either.
    call.m = 0;
    call.distortion_limited = 1;
    call.distortion_target = 1e-9;
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    EXPECT_EQ(stego, c.cover);
    EXPECT_EQ(r.embedded, 0);
    EXPECT_EQ(r.lambda, INF);
    EXPECT_EQ(r.expected_distortion, 0.0);
    call.distortion_limited = 0;
    Case e;
    call = call_of(e, 10, {1, 0});
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    EXPECT_EQ(r.changes, 0);
    const int32_t none[2] = {0, 0};
    uint8_t byte = 9;
    // With no elements and two empty layers a null stego pointer is accepted, and the output byte
    // must keep its 9.
    EXPECT_EQ(extract_ternary(nullptr, 0, none, 10, {1, 0}, &byte, &st), 0);
    EXPECT_EQ(byte, 9);
}

// The cancel check reaches the binary layers: one that never cancels is polled and the
// call goes through; one that cancels ends the call with the interrupt text.
TEST(TernaryEmbed, CancelReachesTheLayers) {
    Case c = random_case(40000, 12000, 0, 255, 0.0, 31);
    TernaryCall call = call_of(c, 10, {1, 0});
    int polls = 0;
    // Without captures the lambda converts to a plain function pointer, so the counter has to
    // travel through the context. Returning 0 lets the embedding go on, and a nonzero value stops
    // it.
    call.cancel = [](void *context) {
        ++*static_cast<int *>(context);
        return 0;
    };
    call.cancel_context = &polls;
    std::vector<int64_t> stego(c.cover.size());
    TernaryResult r;
    Status st;
    ASSERT_EQ(embed_ternary(&call, stego.data(), &r, &st), 0) << st.text;
    EXPECT_GE(polls, 2);
    EXPECT_EQ(extract_of(stego, r, 10, {1, 0}), c.message);
    call.cancel = [](void *) { return 1; };
    EXPECT_EQ(embed_ternary(&call, stego.data(), &r, &st), 1);
    EXPECT_STREQ(st.text, MSG_INTERRUPTED);
}

// Prices that another thread of the caller changes to NaN while the call runs (here from
// the cancel check of the first layer) must not give a success with a NaN distortion.
TEST(TernaryEmbed, PricesChangedDuringTheCall) {
    Case c = random_case(40000, 12000, 0, 255, 0.0, 32);
    TernaryCall call = call_of(c, 10, {1, 0});
    // Overwrites the elements in place, so the call's pointers stay valid and only the prices
    // behind them change. The expected text is the one for changed prices, not the one for NaN
    // input, so the prices must have passed the input check before the first poll.
    call.cancel = [](void *context) {
        Case *changing = static_cast<Case *>(context);
        std::fill(changing->plus.begin(), changing->plus.end(), std::nan(""));
        std::fill(changing->minus.begin(), changing->minus.end(), std::nan(""));
        return 0;
    };
    call.cancel_context = &c;
    std::vector<int64_t> stego(c.cover.size());
    TernaryResult r;
    Status st;
    EXPECT_EQ(embed_ternary(&call, stego.data(), &r, &st), 1);
    EXPECT_STREQ(st.text, MSG_PRICES_CHANGED);
}

TEST(TernaryEmbed, ThreadsGiveTheSameResult) {
    Case c = random_case(6000, 2000, 0, 255, 0.0, 11);
    TernaryCall call = call_of(c, 9, {1, 4});
    std::vector<int64_t> first(c.cover.size());
    TernaryResult r0;
    Status st;
    ASSERT_EQ(embed_ternary(&call, first.data(), &r0, &st), 0);
    // All threads read the same call and case, but each has its own output, result and status.
    // Both vectors get their full size before the first thread starts, so no element moves while a
    // thread writes to it.
    std::vector<std::vector<int64_t>> out(4, std::vector<int64_t>(c.cover.size()));
    std::vector<TernaryResult> res(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The index is captured by value because the loop variable moves on while the thread runs.
        // A failed embedding is not reported here; it would show as an output that differs from
        // the first one.
        threads.emplace_back([&, t] {
            Status s;
            embed_ternary(&call, out[size_t(t)].data(), &res[size_t(t)], &s);
        });
    }
    for (auto &t : threads) t.join();
    for (int t = 0; t < 4; t++) {
        EXPECT_EQ(out[size_t(t)], first);
        EXPECT_EQ(res[size_t(t)].distortion, r0.distortion);
    }
}

// Bounds against a plain bisection on the definitions.
TEST(TernaryBounds, AgreeWithDirectComputation) {
    const std::vector<double> plus{1.0, 2.0, 0.5, INF, 3.0, 1.5, 0.25, 4.0};
    const std::vector<double> minus{1.0, INF, 0.7, 2.0, 3.0, 0.1, 5.0, 4.0};
    // Bisects lambda on a logarithmic scale, taking the geometric mean because the interval spans
    // twelve decades. Entropy falls as lambda grows, so too much entropy raises the lower end.
    // After 200 halvings the ends agree to double precision, and the distortion of the last step
    // is returned.
    auto direct = [&](bool ternary, double m) {
        double lo = 1e-9, hi = 1e3;
        double d = 0;
        for (int it = 0; it < 200; it++) {
            const double l = std::sqrt(lo * hi);
            double h = 0;
            d = 0;
            for (size_t i = 0; i < plus.size(); i++) {
                const double wp = plus[i] == INF ? 0 : std::exp(-l * plus[i]);
                const double wm = !ternary || minus[i] == INF ? 0 : std::exp(-l * minus[i]);
                const double z = 1 + wp + wm;
                for (double w : {1.0, wp, wm})
                    if (w > 0) h -= w / z * std::log2(w / z);
                d += (wp > 0 ? wp / z * plus[i] : 0) + (wm > 0 ? wm / z * minus[i] : 0);
            }
            (h > m ? lo : hi) = l;
        }
        return d;
    };
    for (double m : {0.5, 2.0, 5.0, 6.9}) {
        double d = -1;
        Status st;
        ASSERT_EQ(ternary_bound(plus.data(), minus.data(), 8, m, &d, &st), 0) << st.text;
        EXPECT_NEAR(d, direct(true, m), 1e-8 * d) << m;
        if (m < 6.9) {
            ASSERT_EQ(binary_bound(plus.data(), 8, m, &d, &st), 0) << st.text;
            EXPECT_NEAR(d, direct(false, m), 1e-8 * d) << m;
        }
    }
    double d = -1;
    Status st;
    EXPECT_EQ(ternary_bound(plus.data(), minus.data(), 8, 0.0, &d, &st), 0);
    EXPECT_EQ(d, 0.0);
    // Capacity: 6 elements with three values, 2 with two.
    const double capacity = 6 * std::log2(3.0) + 2;
    EXPECT_EQ(ternary_bound(plus.data(), minus.data(), 8, capacity + 1e-9, &d, &st), 1);
    EXPECT_STREQ(st.text, MSG_OVER_CAPACITY);
    // Seven of the eight +1 prices are finite, so changes in that one direction can carry 7 bits
    // at most and 7.5 is too much.
    EXPECT_EQ(binary_bound(plus.data(), 8, 7.5, &d, &st), 1);
    EXPECT_STREQ(st.text, MSG_OVER_CAPACITY);
}

TEST(TernarySimulator, ReproducibleAndMeanNearBound) {
    Case c = random_case(20000, 0, 0, 255, 0.02, 12);
    // Puts at least 400 elements at the upper end, so the simulator's own range handling matters.
    // It receives the raw prices and the range, while the bound needs prices with those steps
    // already forbidden.
    for (size_t i = 0; i < c.cover.size(); i += 50) c.cover[i] = 255;
    const double m = 5000.0;
    std::vector<double> plus(c.cover.size()), minus(c.cover.size());
    for (size_t i = 0; i < c.cover.size(); i++) {
        plus[i] = c.cover[i] == 255 ? INF : c.plus[i];
        minus[i] = c.cover[i] == 0 ? INF : c.minus[i];
    }
    double bound = 0;
    Status st;
    ASSERT_EQ(ternary_bound(plus.data(), minus.data(), 20000, m, &bound, &st), 0);
    std::vector<int64_t> a(c.cover.size()), b(c.cover.size());
    double db = 0, mean = 0;
    const int runs = 20;
    for (int s = 0; s < runs; s++) {
        SimulateResult r;
        ASSERT_EQ(simulate_ternary(c.cover.data(), 20000, c.plus.data(), c.minus.data(), 0, 255, m,
                                   uint64_t(s), a.data(), &r, &st),
                  0)
            << st.text;
        double sum = 0;
        int32_t changes = 0;
        for (size_t i = 0; i < a.size(); i++) {
            const int64_t d = a[i] - c.cover[i];
            ASSERT_TRUE(d >= -1 && d <= 1);
            ASSERT_TRUE(a[i] >= 0 && a[i] <= 255);
            if (d) sum += d > 0 ? c.plus[i] : c.minus[i];
            changes += d != 0;
        }
        // Exact equality again: the reported distortion must be the same element-order sum as the
        // one formed here from the raw prices.
        EXPECT_EQ(r.distortion, sum);
        EXPECT_EQ(r.changes, changes);
        // The same lambda solve over the same prices (those of +1 at 255 forbidden) as the
        // bound's: the same bits, whatever the seed.
        EXPECT_EQ(r.expected_distortion, bound);
        mean += r.distortion / runs;
        // Once is enough for the checks that do not depend on the seed. The other overload, which
        // takes a double instead of a result struct, gets the same seed 3 and has to make the same
        // changes.
        if (s == 3) {
            // The distortion-only form is the same simulation.
            ASSERT_EQ(simulate_ternary(c.cover.data(), 20000, c.plus.data(), c.minus.data(), 0, 255,
                                       m, 3, b.data(), &db, &st),
                      0);
            EXPECT_EQ(a, b);
            EXPECT_EQ(r.distortion, db);
            // The lambda given carries m bits at the expected distortion given.
            double h = 0, e = 0;
            for (size_t i = 0; i < a.size(); i++) {
                const double wp = plus[i] == INF ? 0.0 : std::exp(-r.lambda * plus[i]);
                const double wm = minus[i] == INF ? 0.0 : std::exp(-r.lambda * minus[i]);
                const double z = 1 + wp + wm;
                for (double p : {1 / z, wp / z, wm / z})
                    if (p > 0) h -= p * std::log2(p);
                e += ((wp > 0 ? wp * plus[i] : 0.0) + (wm > 0 ? wm * minus[i] : 0.0)) / z;
            }
            EXPECT_NEAR(h, m, 1e-8 * m);
            EXPECT_NEAR(e, bound, 1e-8 * bound);
        }
    }
    // A single run scatters around the bound because the changes are drawn at random; averaging 20
    // runs narrows that enough for a tolerance of 1 percent.
    EXPECT_NEAR(mean, bound, 0.01 * bound);
    // Nothing to carry: no change, lambda infinite.
    SimulateResult none;
    ASSERT_EQ(simulate_ternary(c.cover.data(), 20000, c.plus.data(), c.minus.data(), 0, 255, 0.0, 5,
                               a.data(), &none, &st),
              0);
    EXPECT_EQ(a, c.cover);
    EXPECT_EQ(none.distortion, 0.0);
    EXPECT_EQ(none.expected_distortion, 0.0);
    EXPECT_EQ(none.lambda, INF);
    EXPECT_EQ(none.changes, 0);
}

TEST(TernaryHill, FlatPictureAndSize) {
    std::vector<uint8_t> flat(12 * 5, 77);
    std::vector<double> rho(flat.size());
    Status st;
    ASSERT_EQ(hill_prices(flat.data(), 12, 5, rho.data(), &st), 0);
    // With no texture anywhere the price has to be the same at every pixel, borders and corners
    // included.
    for (double r : rho) EXPECT_DOUBLE_EQ(r, 1e10);
    EXPECT_EQ(hill_prices(flat.data(), -1, 5, rho.data(), &st), 1);
    EXPECT_STREQ(st.text, MSG_PICTURE_SIZE);
    // A width of 0 leaves no pixels, so null pointers are accepted and the call succeeds, whereas
    // a negative width is an error.
    EXPECT_EQ(hill_prices(nullptr, 0, 5, nullptr, &st), 0);
    // A size whose buffers cannot exist fails before reading a pixel.
    EXPECT_EQ(hill_prices(nullptr, INT32_MAX, INT32_MAX, nullptr, &st), 1);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(std::string(st.text).rfind("Not enough memory (", 0), 0u) << st.text;
}

TEST(TernaryErrors, EveryText) {
    const Case base = random_case(200, 50, 0, 255, 0.0, 13);
    // Pairs an expected error text with a function that breaks one thing in an otherwise valid
    // case. The functions capture nothing, so plain function pointers hold them.
    struct Bad {
        const char *text;
        void (*spoil)(Case &c, TernaryCall &call);
    };
    const Bad bad[] = {
        {MSG_TERNARY_PRICE_NAN, [](Case &c, TernaryCall &) { c.minus[7] = std::nan(""); }},
        {MSG_TERNARY_PRICE_MINUS_INF, [](Case &c, TernaryCall &) { c.plus[0] = -INF; }},
        {MSG_TERNARY_PRICE_NEGATIVE, [](Case &c, TernaryCall &) { c.plus[199] = -1e-300; }},
        {MSG_BOUNDS_ORDER, [](Case &, TernaryCall &call) { call.lower = 3, call.upper = 2; }},
        {MSG_COVER_OUT_OF_BOUNDS, [](Case &c, TernaryCall &) { c.cover[5] = 256; }},
        {MSG_COVER_OUT_OF_BOUNDS, [](Case &c, TernaryCall &) { c.cover[5] = -1; }},
        {MSG_OVER_CAPACITY,
         [](Case &c, TernaryCall &) {
             // Leaves 20 elements free to change, which carry at most 20 * log2(3), about 31.7
             // bits, against a message of 50.
             for (size_t i = 0; i < 180; i++) c.plus[i] = c.minus[i] = INF;
         }},
        {MSG_DISTORTION_TARGET,
         [](Case &, TernaryCall &call) {
             call.distortion_limited = 1;
             call.distortion_target = std::nan("");
         }},
        {MSG_DISTORTION_TARGET,
         [](Case &, TernaryCall &call) {
             call.distortion_limited = 1;
             call.distortion_target = -1;
         }},
        {MSG_DISTORTION_TARGET,
         [](Case &, TernaryCall &call) {
             call.distortion_limited = 1;
             call.distortion_target = INF;
         }},
        {MSG_HEIGHT_MAX, [](Case &, TernaryCall &call) { call.h = 32; }},
        {MSG_HEIGHT_MIN, [](Case &, TernaryCall &call) { call.h = 0; }},
        {MSG_MESSAGE_TOO_LONG_FOR_COVER, [](Case &, TernaryCall &call) { call.m = -1; }},
        // Binary layer failures keep the binary embedder's texts.
        {MSG_CANNOT_GENERATE, [](Case &, TernaryCall &call) { call.h = 2; }},
        {MSG_NOT_IN_RANGE,
         [](Case &c, TernaryCall &call) {
             // Only 60 elements may change, in the given order: the last blocks cannot.
             for (size_t i = 60; i < 200; i++) c.plus[i] = c.minus[i] = INF;
             call.order.keyed = 0;
         }},
    };
    for (const Bad &b : bad) {
        // Each entry spoils a fresh copy, so one entry's damage cannot cause the next one's error.
        // The array pointers are taken again after spoiling, which keeps the call valid even if an
        // entry replaces a vector.
        Case c = base;
        TernaryCall call = call_of(c, 10, {1, 0});
        b.spoil(c, call);
        call.cover = c.cover.data();
        call.prices_plus = c.plus.data();
        call.prices_minus = c.minus.data();
        std::vector<int64_t> stego(c.cover.size());
        TernaryResult r;
        Status st;
        EXPECT_EQ(embed_ternary(&call, stego.data(), &r, &st), 1) << b.text;
        EXPECT_STREQ(st.text, b.text);
    }
    Status st;
    std::vector<uint8_t> out(400);
    // A layer of 201 bits is longer than the 200 elements, and a negative size is rejected too.
    // The valid pair of 10 and 10 lets the height of 40 be the only thing wrong in the third call.
    const int32_t too_long[2] = {201, 0}, negative[2] = {0, -1}, fine[2] = {10, 10};
    EXPECT_EQ(extract_ternary(base.cover.data(), 200, too_long, 10, {1, 0}, out.data(), &st), 1);
    EXPECT_STREQ(st.text, MSG_LAYERS_VALUE);
    EXPECT_EQ(extract_ternary(base.cover.data(), 200, negative, 10, {1, 0}, out.data(), &st), 1);
    EXPECT_STREQ(st.text, MSG_LAYERS_VALUE);
    EXPECT_EQ(extract_ternary(base.cover.data(), 200, fine, 40, {1, 0}, out.data(), &st), 1);
    EXPECT_STREQ(st.text, MSG_HEIGHT_MAX);
    double d;
    std::vector<int64_t> stego(200);
    EXPECT_EQ(ternary_bound(base.plus.data(), base.minus.data(), 200, std::nan(""), &d, &st), 1);
    EXPECT_STREQ(st.text, MSG_PAYLOAD_VALUE);
    EXPECT_EQ(binary_bound(base.plus.data(), 200, -1, &d, &st), 1);
    EXPECT_STREQ(st.text, MSG_PAYLOAD_VALUE);
    std::vector<double> nan_prices(200, std::nan(""));
    EXPECT_EQ(binary_bound(nan_prices.data(), 200, 1, &d, &st), 1);
    EXPECT_STREQ(st.text, MSG_TERNARY_PRICE_NAN);
    // The cover was drawn from 0..255, so a range of 0..100 leaves many values outside it before
    // any change is made.
    EXPECT_EQ(simulate_ternary(base.cover.data(), 200, base.plus.data(), base.minus.data(), 0, 100,
                               10, 0, stego.data(), &d, &st),
              1);
    EXPECT_STREQ(st.text, MSG_COVER_OUT_OF_BOUNDS);
    // Even with all three values open to each of the 200 elements the limit is about 317 bits, far
    // below the 1000 asked for.
    EXPECT_EQ(simulate_ternary(base.cover.data(), 200, base.plus.data(), base.minus.data(), 0, 255,
                               1000, 0, stego.data(), &d, &st),
              1);
    EXPECT_STREQ(st.text, MSG_OVER_CAPACITY);
}

} // namespace
