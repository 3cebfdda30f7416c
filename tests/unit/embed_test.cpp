#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "checkpoint.h"
#include "forward.h"
#include "quill/embed.h"
#include "quill/extract.h"
#include "reference.h"
#include "system_memory.h"

using namespace quill;

namespace {

// The worked example: h = 3, three blocks of two elements, columns 5 and 7.
struct Example {
    std::vector<uint8_t> cover{1, 0, 1, 1, 0, 1}, message{0, 1, 0};
    std::vector<int32_t> widths{2, 2, 2}, kinds{1, 1, 1};
    std::vector<uint32_t> columns{5, 7};
    std::vector<uint8_t> path = std::vector<uint8_t>(6 * 4, 0xEE);
    PassInput input(const void *prices, bool with_path) {
        PassInput in{};
        in.cover = cover.data();
        in.n = 6;
        in.message = message.data();
        in.m = 3;
        in.prices = prices;
        in.h = 3;
        in.state_count = 32;
        in.words_per_column = 1;
        in.widths = widths.data();
        in.kinds = kinds.data();
        in.narrow = columns.data();
        in.wide = columns.data();
        in.path_store = with_path ? path.data() : nullptr;
        return in;
    }
};

// Path bits of states 0 to 7 after each element; states 8 to 31 carry bit 1.
const uint8_t EXAMPLE_PATH_LOW_BYTES[6] = {0xFE, 0xDE, 0xFF, 0xFC, 0xFD, 0xFD};

void expect_example_path(const std::vector<uint8_t> &path) {
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(path[size_t(4 * k)], EXAMPLE_PATH_LOW_BYTES[k]) << "element " << k;
        for (int b = 1; b < 4; b++) EXPECT_EQ(path[size_t(4 * k + b)], 0xFF);
    }
}

TEST(ForwardReal, WorkedExampleEveryForm) {
    const double prices[6] = {1, 2, 1, 3, 2, 1};
    for (int f = 0; f < FORM_COUNT; f++) {
        if (!form_available(PassForm(f))) continue;
        Example ex;
        PassInput in = ex.input(prices, true);
        double cost = -1;
        Status st;
        ASSERT_EQ(forward_pass_real(&in, PassForm(f), &cost, &st), 0) << form_name(PassForm(f));
        EXPECT_EQ(cost, 2.0);
        expect_example_path(ex.path);
        std::vector<uint8_t> stego(6, 9);
        backtrack(ex.path.data(), 1, ex.message.data(), ex.widths.data(), ex.kinds.data(),
                  ex.columns.data(), ex.columns.data(), 3, 3, 6, stego.data());
        // The tie at element 2 picks path bit 1: 1 1 1 1 0 1, not 0 0 0 1 0 1.
        EXPECT_EQ(stego, (std::vector<uint8_t>{1, 1, 1, 1, 0, 1}));
        // Without a path store: same cost, nothing written.
        Example bare;
        PassInput in2 = bare.input(prices, false);
        ASSERT_EQ(forward_pass_real(&in2, PassForm(f), &cost, &st), 0);
        EXPECT_EQ(cost, 2.0);
        EXPECT_EQ(bare.path, std::vector<uint8_t>(24, 0xEE));
    }
}

TEST(ForwardByte, WorkedExampleAndPriceLimit) {
    for (int f = 0; f < FORM_COUNT; f++) {
        if (!form_available(PassForm(f))) continue;
        const uint8_t prices[6] = {1, 2, 1, 3, 2, 1};
        Example ex;
        PassInput in = ex.input(prices, true);
        double cost = -1;
        Status st;
        ASSERT_EQ(forward_pass_byte(&in, PassForm(f), &cost, &st), 0) << form_name(PassForm(f));
        EXPECT_EQ(cost, 2.0);
        expect_example_path(ex.path);
        // Block 2's test uses the spread 201 left by element 3, not the pruned costs.
        struct Case {
            uint8_t p;
            bool ok;
        } cases[] = {{52, true}, {53, false}};
        for (const Case &c : cases) {
            const uint8_t high[6] = {1, 2, 100, 200, c.p, 1};
            Example e2;
            PassInput in2 = e2.input(high, true);
            int rc = forward_pass_byte(&in2, PassForm(f), &cost, &st);
            EXPECT_EQ(rc, c.ok ? 0 : 1) << int(c.p);
            if (c.ok) {
                EXPECT_EQ(cost, 2.0);
            } else {
                EXPECT_STREQ(st.text, MSG_PRICE_LIMIT);
            }
        }
    }
}

// Everything a test needs around embed_message.
struct Embedding {
    int rc = 0;
    double cost = 0;
    Status status{};
    std::vector<uint8_t> stego;
    int warnings = 0;
    int stego_asked = 0;
};

uint8_t *stego_out(void *ctx, int64_t n) {
    Embedding *e = static_cast<Embedding *>(ctx);
    e->stego_asked++;
    e->stego.assign(size_t(n), 0xAA);
    return e->stego.data();
}

void count_warning(void *ctx, const char *text) {
    Embedding *e = static_cast<Embedding *>(ctx);
    EXPECT_STREQ(text, MSG_PAYLOAD_WARNING);
    e->warnings++;
}

// The balanced form's key and a budget, where a test sets them.
struct Options {
    int balance_ties = 0;
    uint64_t tie_seed = 0;
    uint64_t max_memory = 0;
};

template <class P>
Embedding embed(const std::vector<uint8_t> &cover, const std::vector<uint8_t> &message,
                const std::vector<P> &prices, int32_t h, bool want_stego = true,
                PassForm form = FORM_BEST, Options options = {}) {
    Embedding e;
    EmbedCall call{};
    call.balance_ties = options.balance_ties;
    call.tie_seed = options.tie_seed;
    call.max_memory = options.max_memory;
    call.cover = cover.data();
    call.n = int32_t(cover.size());
    call.message = message.data();
    call.m = int32_t(message.size());
    call.prices = prices.data();
    call.price_count = int64_t(prices.size());
    call.price_class = sizeof(P) == 1 ? PRICES_BYTE : PRICES_REAL;
    call.h = h;
    call.warning = count_warning;
    call.warning_context = &e;
    call.stego = want_stego ? stego_out : nullptr;
    call.stego_context = &e;
    e.rc = embed_message_form(&call, form, &e.cost, &e.status);
    return e;
}

std::vector<uint8_t> syndrome(const std::vector<uint8_t> &y, int32_t m, int32_t h) {
    std::vector<uint8_t> out;
    Status st;
    auto give = [](void *ctx, int64_t bytes) -> uint8_t * {
        auto *v = static_cast<std::vector<uint8_t> *>(ctx);
        v->resize(size_t(bytes));
        return v->data();
    };
    EXPECT_EQ(extract_message(y.data(), int32_t(y.size()), m, h, give, &out, &st), 0);
    return out;
}

std::vector<uint8_t> bits(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> b(v.size());
    for (size_t i = 0; i < v.size(); i++) b[i] = v[i] ? 1 : 0;
    return b;
}

TEST(Embed, MatchesBruteForceAndReadsBack) {
    std::mt19937 rng(11);
    int checked = 0;
    for (int trial = 0; trial < 300; trial++) {
        int32_t n = 1 + int32_t(rng() % 14);
        int32_t m = 1 + int32_t(rng() % uint32_t(n));
        int32_t h = 1 + int32_t(rng() % 8);
        std::vector<uint8_t> cover(static_cast<size_t>(n)), message(static_cast<size_t>(m));
        std::vector<double> prices(static_cast<size_t>(n));
        for (auto &c : cover) c = uint8_t(rng() % 3 ? rng() : 0);
        for (auto &b : message) b = uint8_t(rng() % 2 ? rng() | 1 : 0);
        for (auto &p : prices) p = rng() % 5 == 0 ? double(rng() % 4) : (rng() % 1000) / 97.0;
        Embedding e = embed(cover, message, prices, h);
        if (e.rc && std::strcmp(e.status.text, MSG_CANNOT_GENERATE) == 0) continue;
        ASSERT_EQ(e.rc, 0) << e.status.text;
        const float best = quill_test::brute_force_cost(cover, message, prices, h);
        EXPECT_EQ(float(e.cost), best) << "n=" << n << " m=" << m << " h=" << h;
        EXPECT_EQ(float(e.cost), quill_test::changed_price(cover, e.stego, prices));
        EXPECT_EQ(syndrome(e.stego, m, h), bits(message));
        EXPECT_EQ(e.warnings, n < 2 * m ? 1 : 0);
        checked++;
    }
    EXPECT_GT(checked, 200);
}

TEST(Embed, LongerCoversReadBackAtEveryHeight) {
    std::mt19937 rng(5);
    for (int32_t h = 1; h <= 12; h++) {
        for (int ratio : {1, 2, 3, 7, 20}) {
            int32_t m = 3 + int32_t(rng() % 30);
            int32_t n = m * ratio + int32_t(rng() % uint32_t(ratio));
            std::vector<uint8_t> cover(static_cast<size_t>(n)), message(static_cast<size_t>(m));
            std::vector<double> prices(static_cast<size_t>(n));
            std::vector<uint8_t> bprices(static_cast<size_t>(n));
            for (auto &c : cover) c = uint8_t(rng() & 1);
            for (auto &b : message) b = uint8_t(rng() & 1);
            for (size_t k = 0; k < prices.size(); k++) {
                bprices[k] = uint8_t(rng() % 8);
                prices[k] = bprices[k];
            }
            Embedding e = embed(cover, message, prices, h);
            // The matrix exists when the wide width is in the table (h 7 to 12, widths 2
            // to 20) or among the generator's 2^(h-2) candidates (none at h = 1).
            const int32_t w_hi = (n + m - 1) / m;
            const bool in_table = h >= 7 && h <= 12 && w_hi >= 2 && w_hi <= 20;
            if (!in_table && (h == 1 || w_hi > (1 << (h - 2)))) {
                EXPECT_EQ(e.rc, 1) << h << "/" << ratio;
                EXPECT_STREQ(e.status.text, MSG_CANNOT_GENERATE) << h << "/" << ratio;
                continue;
            }
            ASSERT_EQ(e.rc, 0) << h << "/" << ratio << ": " << e.status.text;
            EXPECT_EQ(syndrome(e.stego, m, h), bits(message)) << h << "/" << ratio;
            EXPECT_EQ(float(e.cost), quill_test::changed_price(cover, e.stego, prices));
            // Small integer prices: the byte pass finds the same vector when nothing saturates.
            Embedding b = embed(cover, message, bprices, h);
            ASSERT_EQ(b.rc, 0) << b.status.text;
            EXPECT_EQ(syndrome(b.stego, m, h), bits(message));
            if (e.cost < 100) {
                EXPECT_EQ(b.cost, e.cost);
                EXPECT_EQ(b.stego, e.stego);
            }
            // One result: same cost, no stego asked for.
            Embedding c = embed(cover, message, prices, h, false);
            EXPECT_EQ(c.cost, e.cost);
            EXPECT_EQ(c.stego_asked, 0);
        }
    }
}

TEST(Embed, CheckOrderAndMessages) {
    const std::vector<uint8_t> cover(10, 1), message(4, 1);
    const std::vector<double> prices(10, 1.0);
    struct Case {
        const char *what;
        Embedding e;
        const char *text;
    } cases[] = {
        {"h 32", embed(cover, message, prices, 32), MSG_HEIGHT_MAX},
        {"h 0", embed(cover, message, prices, 0), MSG_HEIGHT_MIN},
        {"h 1", embed(cover, message, prices, 1), MSG_CANNOT_GENERATE},
        {"short prices", embed(cover, message, std::vector<double>(9, 1.0), 10), MSG_PRICE_LENGTH},
        {"short before NaN", embed(cover, message, std::vector<double>(9, NAN), 10),
         MSG_PRICE_LENGTH},
        {"NaN", embed(cover, message, std::vector<double>{1, 1, 1, NAN, 1, 1, 1, 1, 1, 1}, 10),
         MSG_PRICE_NAN},
        {"-Inf", embed(cover, message, std::vector<double>(10, -INFINITY), 10), MSG_PRICE_NAN},
        {"-1e39", embed(cover, message, std::vector<double>(10, -1e39), 10), MSG_PRICE_NAN},
        {"n < m", embed(cover, std::vector<uint8_t>(11, 1), prices, 10),
         MSG_MESSAGE_TOO_LONG_FOR_COVER},
        {"empty cover", embed(std::vector<uint8_t>{}, message, std::vector<double>{}, 10),
         MSG_MESSAGE_TOO_LONG_FOR_COVER},
        {"wide block at h 4",
         embed(std::vector<uint8_t>(40, 1), message, std::vector<double>(40, 1.0), 4),
         MSG_CANNOT_GENERATE},
        {"byte limit", embed(cover, message, std::vector<uint8_t>(10, 254), 10), MSG_PRICE_LIMIT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.e.rc, 1) << c.what;
        EXPECT_STREQ(c.e.status.text, c.text) << c.what;
        // The stego buffer is asked for only once every check that needs no memory has
        // passed, that is only by the failures of the pass, and it is then left unwritten.
        const bool pass_failure = c.text == MSG_PRICE_LIMIT;
        EXPECT_EQ(c.e.stego_asked, pass_failure ? 1 : 0) << c.what;
        if (pass_failure) {
            EXPECT_EQ(c.e.stego, std::vector<uint8_t>(10, 0xAA)) << c.what;
        }
    }
    // The payload warning goes with a result only: none for any failure, the n = m calls
    // that cannot be coded at h = 1 or whose prices forbid every change among them.
    for (const Case &c : cases) EXPECT_EQ(c.e.warnings, 0) << c.what;
    const Embedding at_h1 =
        embed(cover, std::vector<uint8_t>(10, 1), std::vector<double>(10, 1.0), 1);
    const Embedding wet =
        embed(cover, std::vector<uint8_t>(8, 1), std::vector<double>(10, INFINITY), 5);
    for (const Embedding &e : {at_h1, wet}) {
        EXPECT_EQ(e.rc, 1);
        EXPECT_EQ(e.warnings, 0);
    }
}

TEST(Embed, OneBadPriceAnywhereInALongCover) {
    // The check goes through runs of 4096 prices: a bad price at either end of a run,
    // inside one, or in the last short one is found; the most negative prices whose single
    // precision value is finite (-FLT_MAX, and a double just beyond it) pass.
    const int32_t n = 9000;
    const std::vector<uint8_t> cover(size_t(n), 1), message(1000, 1);
    for (int32_t at : {0, 7, 4095, 4096, 8191, 8192, n - 1}) {
        for (double bad : {double(NAN), -double(INFINITY), -1e39}) {
            std::vector<double> prices(size_t(n), 1.0);
            prices[size_t(at)] = bad;
            const Embedding e = embed(cover, message, prices, 7, false);
            EXPECT_EQ(e.rc, 1) << at << " " << bad;
            EXPECT_STREQ(e.status.text, MSG_PRICE_NAN) << at << " " << bad;
        }
        for (double edge : {-3.4028234663852886e38, -3.4028235e38}) {
            std::vector<double> prices(size_t(n), 1.0);
            prices[size_t(at)] = edge;
            const Embedding e = embed(cover, message, prices, 7, false);
            EXPECT_EQ(e.rc, 0) << at << " " << edge << " " << e.status.text;
        }
    }
}

TEST(Embed, PayloadWarningThreshold) {
    std::vector<uint8_t> message(5, 1);
    EXPECT_EQ(embed(std::vector<uint8_t>(10, 0), message, std::vector<double>(10, 1), 7).warnings,
              0);
    EXPECT_EQ(embed(std::vector<uint8_t>(9, 0), message, std::vector<double>(9, 1), 7).warnings, 1);
    EXPECT_EQ(embed(std::vector<uint8_t>(5, 0), message, std::vector<double>(5, 1), 7).warnings, 1);
}

TEST(Embed, ZeroAndWholeSumPricesAndSinglePrecisionRoundingStillEmbed) {
    // All-zero prices, a needed change priced like the whole sum, single-precision rounding
    // above the double sum: every one has an embedding and gets it.
    struct Case {
        double price;
        double cost;
    } cases[] = {{0.0, 0.0}, {1.0, 1.0}, {0.1, double(0.1f)}, {0.7, double(0.7f)}};
    for (const Case &c : cases) {
        Embedding e = embed(std::vector<uint8_t>{0}, std::vector<uint8_t>{1},
                            std::vector<double>{c.price}, 10);
        ASSERT_EQ(e.rc, 0) << c.price;
        EXPECT_EQ(e.cost, c.cost);
        EXPECT_EQ(e.stego, std::vector<uint8_t>{1});
    }
    Embedding zero = embed(std::vector<uint8_t>(50, 1), std::vector<uint8_t>(10, 1),
                           std::vector<double>(50, 0.0), 10);
    EXPECT_EQ(zero.rc, 0);
    EXPECT_EQ(zero.cost, 0.0);
    EXPECT_EQ(syndrome(zero.stego, 10, 10), std::vector<uint8_t>(10, 1));
}

TEST(Embed, WetElementsNeverChange) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; trial++) {
        const int32_t n = 200, m = 40;
        std::vector<uint8_t> cover(n), message(m);
        std::vector<double> prices(n);
        for (auto &c : cover) c = uint8_t(rng() & 1);
        for (auto &b : message) b = uint8_t(rng() & 1);
        for (auto &p : prices) p = rng() % 4 == 0 ? INFINITY : 1.0 + rng() % 10;
        Embedding e = embed(cover, message, prices, 10);
        ASSERT_EQ(e.rc, 0) << e.status.text;
        EXPECT_TRUE(std::isfinite(e.cost));
        for (int32_t k = 0; k < n; k++) {
            if (std::isinf(prices[size_t(k)])) {
                EXPECT_EQ(e.stego[size_t(k)], cover[size_t(k)]);
            }
        }
        EXPECT_EQ(syndrome(e.stego, m, 10), bits(message));
    }
    // Every element wet: no embedding exists, and with a 1e39 price (+Inf in single precision).
    for (double wet : {double(INFINITY), 1e39}) {
        Embedding e = embed(std::vector<uint8_t>(4, 0), std::vector<uint8_t>{1, 0},
                            std::vector<double>(4, wet), 10);
        EXPECT_EQ(e.rc, 1);
        EXPECT_STREQ(e.status.text, MSG_NOT_IN_RANGE);
    }
}

// The balanced form changes which of the cheapest vectors is returned, and nothing else:
// the cost to the bit, the syndrome, the wet elements; in every form, in bounded memory and
// for the cost alone.
TEST(Embed, BalancedTiesKeepTheCostAndTheSyndrome) {
    // Equal prices on 12 elements: every cheapest vector, by enumeration. The keys return
    // cheapest vectors only, and not always the rule's one.
    const std::vector<uint8_t> cover = {0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0}, message = {0, 1, 0, 0};
    const std::vector<double> prices(12, 1.0);
    const Embedding rule = embed(cover, message, prices, 4);
    ASSERT_EQ(rule.rc, 0) << rule.status.text;
    std::vector<std::vector<uint8_t>> cheapest;
    for (uint32_t v = 0; v < 4096; v++) {
        std::vector<uint8_t> y(12);
        for (int k = 0; k < 12; k++) y[size_t(k)] = uint8_t((v >> k) & 1);
        if (syndrome(y, 4, 4) == message &&
            quill_test::changed_price(cover, y, prices) == float(rule.cost))
            cheapest.push_back(y);
    }
    ASSERT_EQ(cheapest.size(), 6u);
    std::vector<std::vector<uint8_t>> seen;
    for (uint64_t key = 0; key < 64; key++) {
        const Embedding e = embed(cover, message, prices, 4, true, FORM_BEST, {1, key, 0});
        ASSERT_EQ(e.rc, 0) << e.status.text;
        EXPECT_EQ(e.cost, rule.cost);
        EXPECT_NE(std::find(cheapest.begin(), cheapest.end(), e.stego), cheapest.end()) << key;
        if (std::find(seen.begin(), seen.end(), e.stego) == seen.end()) seen.push_back(e.stego);
    }
    EXPECT_GE(seen.size(), 3u);

    std::mt19937 rng(17);
    const int32_t n = 20000, m = 7000;
    std::vector<uint8_t> c(n), msg(m), small(n);
    std::vector<double> real(n);
    for (auto &b : c) b = uint8_t(rng() % 3 ? rng() : 0); // bytes other than 1 are bits too
    for (auto &b : msg) b = uint8_t(rng() & 1);
    for (int32_t k = 0; k < n; k++) {
        small[size_t(k)] = uint8_t(1 + rng() % 3); // few price levels: many ties
        real[size_t(k)] = rng() % 50 == 0 ? INFINITY : double(small[size_t(k)]);
    }
    for (int32_t h : {7, 10}) {
        for (int byte_prices = 0; byte_prices <= 1; byte_prices++) {
            for (PassForm form : {FORM_SCALAR, FORM_BEST}) {
                auto run = [&](bool want_stego, Options o) {
                    return byte_prices ? embed(c, msg, small, h, want_stego, form, o)
                                       : embed(c, msg, real, h, want_stego, form, o);
                };
                const Embedding plain = run(true, {});
                ASSERT_EQ(plain.rc, 0) << plain.status.text;
                // The full path store, then 1 MiB, which leaves the bounded mode.
                for (uint64_t budget : {uint64_t(0), uint64_t(1) << 20}) {
                    const Embedding e = run(true, {1, 99, budget});
                    ASSERT_EQ(e.rc, 0) << e.status.text;
                    EXPECT_EQ(std::memcmp(&e.cost, &plain.cost, sizeof(double)), 0)
                        << "h " << h << " byte " << byte_prices << " budget " << budget;
                    EXPECT_EQ(syndrome(e.stego, m, h), msg);
                    EXPECT_NE(e.stego, plain.stego);
                    int32_t wet_changed = 0;
                    for (int32_t k = 0; k < n; k++)
                        wet_changed += std::isinf(real[size_t(k)]) && !byte_prices &&
                                       e.stego[size_t(k)] != (c[size_t(k)] != 0);
                    EXPECT_EQ(wet_changed, 0);
                }
                const Embedding alone = run(false, {1, 99, 0});
                ASSERT_EQ(alone.rc, 0);
                EXPECT_EQ(std::memcmp(&alone.cost, &plain.cost, sizeof(double)), 0);
            }
        }
    }
}

// With equal prices the rule turns 0 into 1 in more changes than 1 into 0; the balanced
// form in half of them, within 4 standard deviations over 10^5 changes or more.
TEST(Embed, BalancedTiesLeanToNeitherBit) {
    std::mt19937 rng(23);
    const int32_t n = 1500000, m = 600000;
    std::vector<uint8_t> cover(n), message(m);
    for (auto &b : cover) b = uint8_t(rng() & 1);
    for (auto &b : message) b = uint8_t(rng() & 1);
    const std::vector<double> prices(n, 1.0);
    // Standard deviations of the 0 -> 1 count from half the changes.
    auto lean = [&](const Embedding &e, int32_t *changes) {
        int64_t up = 0, all = 0;
        for (int32_t k = 0; k < n; k++) {
            all += e.stego[size_t(k)] != cover[size_t(k)];
            up += e.stego[size_t(k)] && !cover[size_t(k)];
        }
        *changes = int32_t(all);
        return (double(up) - 0.5 * double(all)) / std::sqrt(0.25 * double(all));
    };
    for (int32_t h : {7, 10}) {
        const Embedding rule = embed(cover, message, prices, h);
        const Embedding balanced = embed(cover, message, prices, h, true, FORM_BEST, {1, 5, 0});
        ASSERT_EQ(rule.rc, 0);
        ASSERT_EQ(balanced.rc, 0);
        int32_t changes = 0;
        EXPECT_GT(lean(rule, &changes), 4.0) << "h " << h; // the lean that the form removes
        const double z = lean(balanced, &changes);
        EXPECT_GE(changes, 100000);
        EXPECT_LT(std::fabs(z), 4.0) << "h " << h << ", " << changes << " changes";
    }
}

TEST(Embed, NegativePricesWhoseSumsOverflow) {
    // Each price is finite in single precision, but changing two of them sums to -Inf; with
    // a wet element beside them the state costs become NaN.
    const std::vector<uint8_t> cover(4, 0), message{1};
    for (double wet : {-3e38, double(INFINITY)}) {
        Embedding e = embed(cover, message, std::vector<double>{-3e38, -3e38, -3e38, wet}, 7);
        EXPECT_EQ(e.rc, 1) << wet;
        EXPECT_STREQ(e.status.text, MSG_PRICE_OVERFLOW) << wet;
        EXPECT_EQ(e.stego, std::vector<uint8_t>(4, 0xAA)); // asked for, never written
    }
    // Sums that stay in range are fine.
    Embedding ok = embed(cover, message, std::vector<double>{-1e38, -1e38, -1e38, INFINITY}, 7);
    ASSERT_EQ(ok.rc, 0) << ok.status.text;
    EXPECT_EQ(ok.stego[3], 0);
    EXPECT_EQ(syndrome(ok.stego, 1, 7), std::vector<uint8_t>{1});
}

TEST(Embed, FinitePricesWhoseSumsOverflow) {
    // 2e37 is finite in single precision, but 100 message bits need changes whose sums pass
    // 3.4e38: the cost is +Inf without a single wet element. With one, +Inf stays the text
    // of wet elements, and so does a finite double above the single-precision range.
    const std::vector<uint8_t> cover(400, 0), message(100, 1);
    struct Case {
        const char *what;
        double odd_price; // of element 7
        const char *text;
    } cases[] = {
        {"all 2e37", 2e37, MSG_PRICE_SUM_OVERFLOW},
        {"one +Inf", INFINITY, MSG_NOT_IN_RANGE},
        {"one 1e39, +Inf in single precision", 1e39, MSG_NOT_IN_RANGE},
    };
    for (const Case &c : cases) {
        std::vector<double> prices(400, 2e37);
        prices[7] = c.odd_price;
        for (bool want_stego : {true, false}) {
            Embedding e = embed(cover, message, prices, 10, want_stego);
            EXPECT_EQ(e.rc, 1) << c.what;
            EXPECT_STREQ(e.status.text, c.text) << c.what;
        }
    }
    // Sums that stay below the limit pass.
    Embedding ok = embed(cover, message, std::vector<double>(400, 1e35), 10);
    ASSERT_EQ(ok.rc, 0) << ok.status.text;
    EXPECT_TRUE(std::isfinite(ok.cost));
}

TEST(Embed, CallsBeyondPhysicalMemoryFailBeforeAllocating) {
    const uint64_t physical = physical_memory_bytes();
    if (physical == 0) GTEST_SKIP() << "physical memory unknown";
    // h = 31: 2^28 bytes of path store per element and 8.6 GB of state arrays. With as many
    // elements as fit in physical memory even the bounded mode needs more than half of it,
    // the most a call without a budget may take: the bytes it needs are reported before
    // anything is allocated, and the stego buffer is never asked for.
    const uint64_t per_element = uint64_t(1) << 28;
    if (physical / per_element < 2 || physical > (uint64_t(1) << 40))
        GTEST_SKIP() << "machine too small or too large for this case";
    const int32_t n = int32_t(physical / per_element);
    struct Case {
        int32_t n, m;
    } cases[] = {{n, n / 2}, {n + 1, 1}};
    for (const Case &c : cases) {
        PassInput in{};
        in.n = c.n;
        in.m = c.m;
        in.h = 31;
        in.state_count = state_count_of(31);
        in.words_per_column = in.state_count / 32;
        const MemoryPlan bounded = bounded_plan(&in, 0, 1);
        ASSERT_GT(bounded.bytes, physical / 2) << c.n;
        Embedding e =
            embed(std::vector<uint8_t>(size_t(c.n), 0), std::vector<uint8_t>(size_t(c.m), 1),
                  std::vector<double>(size_t(c.n), 1.0), 31);
        EXPECT_EQ(e.rc, 1);
        char text[160];
        std::snprintf(text, sizeof text, MSG_NO_MEMORY_FORMAT,
                      static_cast<unsigned long long>(bounded.bytes));
        EXPECT_STREQ(e.status.text, text) << c.n;
        EXPECT_EQ(e.stego_asked, 0) << c.n;
        EXPECT_EQ(e.warnings, 0) << c.n;
    }
}

struct Polls {
    int64_t count = 0;
    int64_t cancel_at = -1; // the poll that answers 1; -1: never
};

int count_polls(void *context) {
    Polls *p = static_cast<Polls *>(context);
    return p->count++ == p->cancel_at;
}

// A call over either price class whose cancel check counts its polls.
EmbedCall polled_call(const std::vector<uint8_t> &cover, const std::vector<uint8_t> &message,
                      const std::vector<double> &reals, const std::vector<uint8_t> &bytes,
                      bool byte_prices, int32_t h, bool want_stego, Embedding *e, Polls *polls) {
    EmbedCall call{};
    call.cover = cover.data();
    call.n = int32_t(cover.size());
    call.message = message.data();
    call.m = int32_t(message.size());
    call.prices = byte_prices ? static_cast<const void *>(bytes.data()) : reals.data();
    call.price_count = call.n;
    call.price_class = byte_prices ? PRICES_BYTE : PRICES_REAL;
    call.h = h;
    call.stego = want_stego ? stego_out : nullptr;
    call.stego_context = e;
    call.cancel = count_polls;
    call.cancel_context = polls;
    return call;
}

TEST(Embed, CancelCheckIsPolledByWorkAndEndsTheCall) {
    // h = 14, n = 20000: 3.3e8 state updates, one poll per CANCEL_POLL_WORK of them.
    std::mt19937 rng(31);
    const int32_t n = 20000, h = 14;
    std::vector<uint8_t> cover(n), message(n / 2), bytes(n);
    std::vector<double> reals(n);
    for (auto &c : cover) c = uint8_t(rng() & 1);
    for (auto &b : message) b = uint8_t(rng() & 1);
    for (size_t k = 0; k < bytes.size(); k++) reals[k] = bytes[k] = uint8_t(rng() % 10);
    const int64_t work = int64_t(n) << h, block_work = int64_t(2) << h;
    for (bool byte_prices : {false, true}) {
        for (bool want_stego : {false, true}) {
            for (int64_t cancel_at : {int64_t(-1), int64_t(0), int64_t(5)}) {
                Embedding e;
                Polls polls;
                polls.cancel_at = cancel_at;
                const EmbedCall call = polled_call(cover, message, reals, bytes, byte_prices, h,
                                                   want_stego, &e, &polls);
                e.rc = embed_message(&call, &e.cost, &e.status);
                const std::string what = std::to_string(byte_prices) + std::to_string(want_stego) +
                                         std::to_string(cancel_at);
                if (cancel_at < 0) {
                    EXPECT_EQ(e.rc, 0) << what << e.status.text;
                    EXPECT_LE(polls.count, work / CANCEL_POLL_WORK) << what;
                    EXPECT_GE(polls.count, work / (CANCEL_POLL_WORK + block_work) - 1) << what;
                    const Embedding plain = embed(cover, message, reals, h, want_stego);
                    if (!byte_prices) {
                        EXPECT_EQ(e.cost, plain.cost) << what;
                    }
                } else {
                    EXPECT_EQ(e.rc, 1) << what;
                    EXPECT_STREQ(e.status.text, MSG_INTERRUPTED) << what;
                    EXPECT_EQ(polls.count, cancel_at + 1) << what; // not polled again
                }
            }
        }
    }
}

TEST(Embed, CancelCheckIsPolledInsideALongBlock) {
    // One block of 40 elements at h = 21: polls between blocks alone would never come.
    // Every form polls before each element (or pair) at this height and stops at once.
    std::mt19937 rng(5);
    const int32_t n = 40, m = 1, h = 21;
    std::vector<uint8_t> cover(n), message(m, 1), bytes(n);
    std::vector<double> reals(n);
    for (auto &c : cover) c = uint8_t(rng() & 1);
    for (int32_t k = 0; k < n; k++) reals[k] = bytes[k] = uint8_t(1 + rng() % 9);
    for (int f = FORM_SCALAR; f < FORM_COUNT; f++) {
        if (!form_available(PassForm(f))) continue;
        for (bool byte_prices : {false, true}) {
            for (bool want_stego : {false, true}) {
                Embedding e;
                Polls polls;
                polls.cancel_at = 3;
                const EmbedCall call = polled_call(cover, message, reals, bytes, byte_prices, h,
                                                   want_stego, &e, &polls);
                e.rc = embed_message_form(&call, PassForm(f), &e.cost, &e.status);
                const std::string what = std::string(form_name(PassForm(f))) +
                                         std::to_string(byte_prices) + std::to_string(want_stego);
                EXPECT_EQ(e.rc, 1) << what;
                EXPECT_STREQ(e.status.text, MSG_INTERRUPTED) << what;
                EXPECT_EQ(polls.count, 4) << what; // not polled again
            }
        }
    }
}

TEST(Embed, CancelCheckIsPolledInsideTheSweeps) {
    // h = 24: a call polls before every pair of elements, and the forms on the sweep
    // schedule (AVX2 and wider, NEON) also poll inside each sweep and while the start state
    // is set, so more than twice per pair; a check that never cancels leaves the cost and
    // the stego vector as they are without one, and one that cancels (in the start state,
    // or in a sweep) is not polled again.
    std::mt19937 rng(7);
    const int32_t n = 24, h = 24;
    std::vector<uint8_t> cover(n), message(1, 1), bytes(n);
    std::vector<double> reals(n);
    for (auto &c : cover) c = uint8_t(rng() & 1);
    for (int32_t k = 0; k < n; k++) reals[k] = bytes[k] = uint8_t(1 + rng() % 9);
    const std::vector<uint8_t> few(cover.begin(), cover.begin() + 4);
    for (bool byte_prices : {false, true}) {
        const PassForm runs = pass_form(FORM_BEST, byte_prices, state_count_of(h));
        const bool sweeps_poll = runs == FORM_AVX2 || runs == FORM_AVX512 || runs == FORM_NEON;
        const std::string form = form_name(runs);
        const std::string what = form + (byte_prices ? " byte" : " real");
        Embedding plain, e, short_call;
        Polls polls, short_polls;
        EmbedCall call =
            polled_call(cover, message, reals, bytes, byte_prices, h, true, &plain, nullptr);
        call.cancel = nullptr;
        plain.rc = embed_message(&call, &plain.cost, &plain.status);
        ASSERT_EQ(plain.rc, 0) << what << plain.status.text;
        call = polled_call(cover, message, reals, bytes, byte_prices, h, true, &e, &polls);
        e.rc = embed_message(&call, &e.cost, &e.status);
        ASSERT_EQ(e.rc, 0) << what << e.status.text;
        EXPECT_EQ(std::memcmp(&e.cost, &plain.cost, sizeof(double)), 0) << what;
        EXPECT_EQ(e.stego, plain.stego) << what;
        call = polled_call(few, message, reals, bytes, byte_prices, h, false, &short_call,
                           &short_polls);
        short_call.rc = embed_message(&call, &short_call.cost, &short_call.status);
        ASSERT_EQ(short_call.rc, 0) << what << short_call.status.text;
        const int64_t more = polls.count - short_polls.count;
        if (sweeps_poll)
            EXPECT_GT(more, (n - 4) / 2 * 2) << what;
        else
            EXPECT_GE(more, (n - 4) / 2) << what;
        for (int64_t cancel_at : {int64_t(2), polls.count - 3}) {
            Embedding c;
            Polls cancel;
            cancel.cancel_at = cancel_at;
            call = polled_call(cover, message, reals, bytes, byte_prices, h, false, &c, &cancel);
            c.rc = embed_message(&call, &c.cost, &c.status);
            EXPECT_EQ(c.rc, 1) << what;
            EXPECT_STREQ(c.status.text, MSG_INTERRUPTED) << what;
            EXPECT_EQ(cancel.count, cancel_at + 1) << what << " at " << cancel_at;
        }
    }
}

TEST(Embed, ValueInitialisedCallRunsTheBestForm) {
    // EmbedCall{} with only the arrays, counts, class and h set: no form to choose, no
    // callback; the result is that of the forced best form and of the scalar one.
    std::mt19937 rng(8);
    std::vector<uint8_t> cover(3000), message(1000);
    std::vector<double> prices(3000);
    for (auto &c : cover) c = uint8_t(rng() & 1);
    for (auto &b : message) b = uint8_t(rng() & 1);
    for (auto &p : prices) p = 1 + rng() % 9;
    EmbedCall call{};
    call.cover = cover.data();
    call.n = 3000;
    call.message = message.data();
    call.m = 1000;
    call.prices = prices.data();
    call.price_count = 3000;
    call.h = 10;
    double cost = -1;
    Status st;
    ASSERT_EQ(embed_message(&call, &cost, &st), 0) << st.text;
    EXPECT_EQ(call.price_class, PRICES_REAL);
    EXPECT_EQ(cost, embed(cover, message, prices, 10, false, FORM_SCALAR).cost);
    EXPECT_EQ(cost, embed(cover, message, prices, 10, false, best_form()).cost);
}

TEST(Embed, PathStoresAreKeptForTheNextCallsAndGivenBack) {
    release_cached_memory();
    const size_t big = size_t(32) << 20;
    uint8_t *p = static_cast<uint8_t *>(alloc_path_store(big));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, big);
    free_path_store(p);
#if defined(__linux__)
    // A freed mapping is kept; a request of less than half its size maps its own, one of
    // at least half gets it back.
    EXPECT_GE(cached_store_bytes(), big);
    uint8_t *small = static_cast<uint8_t *>(alloc_path_store(big / 4));
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, p);
    free_path_store(small);
    uint8_t *again = static_cast<uint8_t *>(alloc_path_store(big - 4096));
    EXPECT_EQ(again, p);
    free_path_store(again);
#endif
    release_cached_memory();
    EXPECT_EQ(cached_store_bytes(), 0u);

    // Calls on a kept store (the old path bits still in it) give what a fresh one gives,
    // in both price classes; h = 12 and n = 20000 make a store of 10 MB.
    std::mt19937 rng(12);
    std::vector<uint8_t> cover(20000), message(9000), bytes(20000);
    std::vector<double> reals(20000);
    for (auto &c : cover) c = uint8_t(rng() & 1);
    for (auto &b : message) b = uint8_t(rng() & 1);
    for (size_t k = 0; k < bytes.size(); k++) reals[k] = bytes[k] = uint8_t(rng() % 8);
    const Embedding fresh_real = embed(cover, message, reals, 12);
    const Embedding fresh_byte = embed(cover, message, bytes, 12);
    ASSERT_EQ(fresh_real.rc, 0);
    ASSERT_EQ(fresh_byte.rc, 0);
    for (int round = 0; round < 2; round++) {
        const Embedding real = embed(cover, message, reals, 12);
        const Embedding byte = embed(cover, message, bytes, 12);
        EXPECT_EQ(real.cost, fresh_real.cost);
        EXPECT_EQ(real.stego, fresh_real.stego);
        EXPECT_EQ(byte.cost, fresh_byte.cost);
        EXPECT_EQ(byte.stego, fresh_byte.stego);
    }
#if defined(__linux__)
    EXPECT_GT(cached_store_bytes(), 0u);
#endif
    release_cached_memory();
}

#if defined(__linux__)
TEST(Embed, ForkWhileAnotherThreadUsesTheKeptStores) {
    // A child forked while another thread takes and gives back path stores can take one
    // itself: the kept stores' lock is not left held in the child.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) free_path_store(alloc_path_store(size_t(4) << 20));
    });
    int failures = 0;
    for (int i = 0; i < 40 && failures == 0; i++) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(30); // a child that hangs (a lock left held) ends as a failure
            void *p = alloc_path_store(size_t(4) << 20);
            free_path_store(p);
            _exit(p ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            failures++;
    }
    stop = true;
    churn.join();
    EXPECT_EQ(failures, 0);
    release_cached_memory();
}
#endif

TEST(Embed, EmptyMessageAndNonZeroBytes) {
    Embedding e = embed(std::vector<uint8_t>{0, 7, 200, 1}, std::vector<uint8_t>{},
                        std::vector<double>(4, 1.0), 10);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.cost, 0.0);
    EXPECT_EQ(e.stego, (std::vector<uint8_t>{0, 1, 1, 1}));
    EXPECT_EQ(e.warnings, 0);
    // Message bytes 5 and 255 are bit 1; cover bytes 7 and 200 are bit 1.
    std::vector<uint8_t> cover = {7, 200, 0, 0, 1, 0, 200, 7, 0, 1};
    Embedding a = embed(cover, std::vector<uint8_t>{5, 255, 0}, std::vector<double>(10, 1.0), 10);
    Embedding b =
        embed(bits(cover), std::vector<uint8_t>{1, 1, 0}, std::vector<double>(10, 1.0), 10);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.cost, b.cost);
    EXPECT_EQ(a.stego, b.stego);
    EXPECT_EQ(syndrome(a.stego, 3, 10), (std::vector<uint8_t>{1, 1, 0}));
}

TEST(Embed, ByteCostsEqualTheReturnedVectorsPriceEvenWhenSaturating) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 60; trial++) {
        const int32_t m = 20 + int32_t(rng() % 20), n = m * (2 + int32_t(rng() % 6));
        std::vector<uint8_t> cover(static_cast<size_t>(n)), message(static_cast<size_t>(m)),
            prices(static_cast<size_t>(n));
        for (auto &c : cover) c = uint8_t(rng() & 1);
        for (auto &b : message) b = uint8_t(rng() & 1);
        for (auto &p : prices) p = uint8_t(rng() % 3 == 0 ? 200 + rng() % 56 : rng() % 60);
        Embedding e = embed(cover, message, prices, 7 + int32_t(rng() % 4));
        if (e.rc) {
            EXPECT_STREQ(e.status.text, MSG_PRICE_LIMIT);
            continue;
        }
        double total = 0;
        for (size_t k = 0; k < cover.size(); k++)
            if ((cover[k] != 0) != (e.stego[k] != 0)) total += prices[k];
        EXPECT_EQ(e.cost, total);
    }
}

TEST(Embed, ByteFirstPriceLimit) {
    for (auto [price, ok] : {std::pair{253, true}, {254, false}, {255, false}}) {
        std::vector<uint8_t> prices = {uint8_t(price), 0};
        Embedding e = embed(std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{1}, prices, 7);
        EXPECT_EQ(e.rc, ok ? 0 : 1) << price;
    }
    // 254 and 255 past a block's first element are accepted.
    Embedding e = embed(std::vector<uint8_t>{0, 1, 0, 1}, std::vector<uint8_t>{1},
                        std::vector<uint8_t>{3, 255, 1, 254}, 7);
    EXPECT_EQ(e.rc, 0) << e.status.text;
    EXPECT_EQ(syndrome(e.stego, 1, 7), std::vector<uint8_t>{1});
    Embedding z = embed(std::vector<uint8_t>(30, 1), std::vector<uint8_t>(10, 1),
                        std::vector<uint8_t>(30, 0), 10);
    EXPECT_EQ(z.rc, 0);
    EXPECT_EQ(z.cost, 0.0);
}

TEST(Embed, PathStoreTooLargeIsReportedBeforeTheLengthCheck) {
    // h = 31 needs 2^28 bytes of path bits per element: even the bounded mode's segment of
    // about sqrt(8 n) elements cannot be held, with n < m as with n >= m.
    const int32_t n = 1 << 20;
    std::vector<uint8_t> cover(size_t(n), 0), prices(size_t(n), 1);
    for (int32_t m : {n + 1, n / 2}) {
        Embedding e = embed(cover, std::vector<uint8_t>(size_t(m), 0), prices, 31);
        EXPECT_EQ(e.rc, 1);
        unsigned long long bytes = 0;
        ASSERT_EQ(std::sscanf(e.status.text, MSG_NO_MEMORY_FORMAT, &bytes), 1) << e.status.text;
        EXPECT_GT(bytes, uint64_t(1) << 38) << m;
        EXPECT_EQ(e.stego_asked, 0) << m;
    }
}

} // namespace
