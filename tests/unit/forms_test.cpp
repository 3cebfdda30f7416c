// Every vector form of both forward passes against the scalar form: same cost or failure,
// same path-store bytes, on random inputs over every height up to 14.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "forward.h"
#include "plan.h"
#include "quill/embed.h"

using namespace quill;

namespace {

// The number of the kind appears as kind= in the failure labels, so a failing trial can be traced
// back to its column source.
enum ColumnKind { COLUMNS_MATRIX, COLUMNS_RANDOM_ODD, COLUMNS_RANDOM_ANY };

// A pass input with its own arrays. Random columns stress partner patterns the matrix
// rarely gives (equal partners, partners of 0); columns that may be even also reach the
// case where pruning leaves no finite state.
struct Trial {
    std::vector<uint8_t> cover, message, byte_prices;
    std::vector<double> real_prices;
    std::vector<int32_t> widths, kinds;
    std::vector<uint32_t> narrow, wide;
    int32_t h = 0;
    std::string label;

    // Draws everything except the prices. Returns false when matrix_plan_build finds no matrix for
    // this n, m and h. Widths and columns are then not filled in, so the trial has to be dropped.
    // The two random kinds never fail.
    bool make(std::mt19937 &rng, int32_t height, int32_t m, int32_t ratio, ColumnKind kind) {
        h = height;
        // The surplus is 0 to ratio - 1. For m = 10 and ratio = 3, n is 30, 31 or 32.
        const int32_t n = m * ratio + int32_t(rng() % uint32_t(ratio));
        cover.resize(size_t(n));
        message.resize(size_t(m));
        // Two thirds of the cover bytes are 0 or 1 and the rest are arbitrary, so the passes also
        // meet elements with higher bits set.
        for (auto &c : cover) c = uint8_t(rng() % 3 ? rng() & 1 : rng());
        // About half the message bytes are 0 and the others lie in 1 to 255, so a form that
        // handles 1 but not 2 or 128 would differ from one that tests for nonzero.
        for (auto &b : message) b = uint8_t(rng() % 2 ? 0 : 1 + rng() % 255);
        widths.resize(size_t(m));
        kinds.resize(size_t(m));
        if (kind == COLUMNS_MATRIX) {
            MatrixPlan plan;
            Status st;
            if (matrix_plan_build(&plan, n, m, h, nullptr, &st)) return false;
            // The plan's arrays are copied before matrix_plan_release, because input() later hands
            // out pointers into this Trial's own vectors.
            std::memcpy(widths.data(), plan.widths, sizeof(int32_t) * size_t(m));
            std::memcpy(kinds.data(), plan.kinds, sizeof(int32_t) * size_t(m));
            narrow.assign(plan.narrow, plan.narrow + plan.w_lo);
            wide.assign(plan.wide, plan.wide + plan.w_hi);
            matrix_plan_release(&plan);
        } else {
            // Blocks of ratio or ratio + 1 elements adding up to n.
            int32_t left = n - m * ratio;
            for (int32_t j = 0; j < m; j++) {
                kinds[size_t(j)] = left > 0 && rng() % 2 ? 1 : 0;
                if (j >= m - left) kinds[size_t(j)] = 1;
                left -= kinds[size_t(j)];
                widths[size_t(j)] = ratio + kinds[size_t(j)];
            }
            // Mask of the h rows of a column, such as 7 for h = 3. The shift is defined for h up
            // to 31.
            const uint32_t all = (uint32_t(1) << h) - 1;
            auto column = [&] {
                uint32_t c = uint32_t(rng()) & all;
                // Setting bit 0 gives the column a one in its top row, which the last kind leaves
                // to chance.
                return kind == COLUMNS_RANDOM_ODD ? c | 1 : c;
            };
            narrow.resize(size_t(ratio));
            wide.resize(size_t(ratio + 1));
            for (auto &c : narrow) c = column();
            // About a quarter of the wide columns repeat the first narrow one, which makes equal
            // columns common within a block and between the two submatrices.
            for (auto &c : wide) c = rng() % 4 == 0 ? narrow[0] : column();
        }
        return true;
    }

    // Needs make() first, since both price arrays take their length from cover. The two kinds are
    // independent, so any real price pattern can meet any byte pattern.
    void prices(std::mt19937 &rng, int real_kind, int byte_kind) {
        const size_t n = cover.size();
        real_prices.resize(n);
        byte_prices.resize(n);
        // Chosen around the limits of float: 1e39 is above its largest value of about 3.4e38, 3e38
        // fits but twice that does not, and 1e-45 rounds to the smallest subnormal. The signed
        // zeros show up in a comparison of bits though they compare equal as numbers.
        const double special[] = {INFINITY, -1.5, -0.0, 0.0, 1e39, 3e38, -2e38, 1e-45, 0.1};
        for (size_t k = 0; k < n; k++) {
            double &p = real_prices[k];
            switch (real_kind) {
            case 0:
                // Prices from 0 to about 10.3 in steps of 1/97, mostly without an exact binary
                // form, so the order of additions can show in the last bits.
                p = (rng() % 1000) / 97.0;
                break;
            case 1:
                p = double(rng() % 4);
                break; // many ties
            default:
                p = rng() % 3 ? double(rng() % 8) : special[rng() % 9];
                break;
            }
            uint8_t &b = byte_prices[k];
            switch (byte_kind) {
            case 0:
                b = uint8_t(rng() % 8);
                break;
            case 1:
                // A third of the prices are 200 to 255, so two of them add up to more than a byte
                // can hold.
                b = uint8_t(rng() % 3 == 0 ? 200 + rng() % 56 : rng() % 60);
                break;
            default:
                // Mostly small prices with about one in ten at 254 or 255, which puts the top of
                // the byte range next to cheap elements.
                b = uint8_t(rng() % 10 == 0 ? 254 + rng() % 2 : rng() % 40);
                break;
            }
        }
    }

    // Borrows every array: the Trial must outlive the returned input and its vectors must not be
    // resized meanwhile. A null path asks for the cost alone.
    PassInput input(const void *prices_data, uint8_t *path) const {
        PassInput in{};
        in.cover = cover.data();
        in.n = int32_t(cover.size());
        in.message = message.data();
        in.m = int32_t(message.size());
        in.prices = prices_data;
        in.h = h;
        in.state_count = state_count_of(h);
        // The path store has one bit per state in each column. The words counted here and the
        // bytes run_form allocates agree when the state count is a multiple of 32.
        in.words_per_column = in.state_count / 32;
        in.widths = widths.data();
        in.kinds = kinds.data();
        in.narrow = narrow.data();
        in.wide = wide.data();
        in.path_store = path;
        return in;
    }
};

// What is compared between forms. On success text is empty; without a path store path is empty, so
// the comparison of paths then holds trivially.
struct Outcome {
    int rc;
    double cost;
    std::string text;
    std::vector<uint8_t> path;
};

Outcome run_form(const Trial &t, bool byte_pass, PassForm form, bool with_path) {
    Outcome o;
    const size_t bytes = size_t(state_count_of(t.h) / 8) * t.cover.size();
    // Filled with a marker, so that a byte no form writes shows up.
    o.path.assign(with_path ? bytes : 0, 0xA5);
    // The price pointer is untyped, so it must match the pass called below: bytes for
    // forward_pass_byte, doubles for forward_pass_real.
    PassInput in = t.input(byte_pass ? static_cast<const void *>(t.byte_prices.data())
                                     : static_cast<const void *>(t.real_prices.data()),
                           with_path ? o.path.data() : nullptr);
    Status st;
    status_ok(&st);
    // No input decides this value: it is a start mark that stays visible if a pass returns without
    // storing a cost.
    o.cost = -1;
    o.rc = byte_pass ? forward_pass_byte(&in, form, &o.cost, &st)
                     : forward_pass_real(&in, form, &o.cost, &st);
    o.text = o.rc ? st.text : "";
    return o;
}

// Relies on the vector forms being numbered between FORM_SCALAR and FORM_COUNT. The list is empty
// on a CPU without any of them, and the comparisons then run the scalar form alone.
std::vector<PassForm> vector_forms() {
    std::vector<PassForm> forms;
    for (int f = FORM_SCALAR + 1; f < FORM_COUNT; f++)
        if (form_available(PassForm(f))) forms.push_back(PassForm(f));
    return forms;
}

// Runs every vector form on t and compares it with the scalar form; counts the scalar
// outcome into counts[pass][failed].
void compare_forms(const Trial &t, bool with_path, const std::string &label, int counts[2][2]) {
    // false is the real pass and true the byte pass, which makes them rows 0 and 1 of counts.
    for (bool byte_pass : {false, true}) {
        const Outcome ref = run_form(t, byte_pass, FORM_SCALAR, with_path);
        counts[byte_pass][ref.rc != 0]++;
        for (PassForm f : vector_forms()) {
            const Outcome o = run_form(t, byte_pass, f, with_path);
            const std::string what =
                std::string(form_name(f)) + (byte_pass ? " byte " : " real ") + label;
            // A fatal failure leaves this function but not the test, so the callers with long
            // loops ask HasFatalFailure afterwards.
            ASSERT_EQ(o.rc, ref.rc) << what;
            EXPECT_EQ(o.text, ref.text) << what;
            if (!ref.rc) {
                // Comparing bytes tells -0.0 from 0.0, which == would not. The cost is skipped
                // after a failure, where the return code, text and path are what must agree.
                EXPECT_EQ(std::memcmp(&o.cost, &ref.cost, sizeof(double)), 0)
                    << what << ": " << o.cost << " vs " << ref.cost;
            }
            // Checked after failures too: a form has to stop at the same place, leaving the same
            // marker bytes untouched.
            ASSERT_EQ(o.path, ref.path) << what;
        }
    }
}

TEST(Forms, EveryFormMatchesScalarBitForBit) {
    std::mt19937 rng(2024);
    int counts[2][2] = {{0, 0}, {0, 0}};
    for (int32_t h = 1; h <= 14; h++) {
        for (int32_t ratio : {1, 2, 3, 5, 20}) {
            for (ColumnKind kind : {COLUMNS_MATRIX, COLUMNS_RANDOM_ODD, COLUMNS_RANDOM_ANY}) {
                for (int repeat = 0; repeat < 2; repeat++) {
                    Trial t;
                    // The work grows with 2^h, so messages get shorter as h rises: up to 30 bits
                    // through h = 9, up to 12 through h = 12 and up to 5 above.
                    const int32_t m = 1 + int32_t(rng() % (h > 12 ? 5u : h > 9 ? 12u : 30u));
                    if (!t.make(rng, h, m, ratio, kind)) continue; // no such matrix
                    t.prices(rng, int(rng() % 3), int(rng() % 3));
                    const std::string label =
                        "h=" + std::to_string(h) + " ratio=" + std::to_string(ratio) +
                        " m=" + std::to_string(m) + " kind=" + std::to_string(int(kind));
                    // About three trials in four keep a path store. The others run the cost-only
                    // route.
                    compare_forms(t, rng() % 4 != 0, label, counts);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
    // The table must reach both outcomes of both passes, not only successes.
    EXPECT_GT(counts[0][0], 200);
    // There are at most 14 x 5 x 3 x 2 = 420 trials, less the skipped ones, and each adds one to
    // both rows of counts.
    EXPECT_GT(counts[1][0], 100);
    EXPECT_GT(counts[0][1], 0);
    EXPECT_GT(counts[1][1], 0);
}

TEST(Forms, FullBandTrellisesAtHeights12To14) {
    // m well above h: every block but the last h - 1 keeps all h rows of the band, so the
    // pruning of full-height state sets and the masks of the bottom edge both run.
    std::mt19937 rng(1414);
    int counts[2][2] = {{0, 0}, {0, 0}};
    for (int32_t h = 12; h <= 14; h++) {
        for (int32_t ratio : {2, 3}) {
            for (ColumnKind kind : {COLUMNS_MATRIX, COLUMNS_RANDOM_ODD}) {
                Trial t;
                // Between 3h and 4h - 1 bits, such as 36 to 47 at h = 12.
                const int32_t m = 3 * h + int32_t(rng() % uint32_t(h));
                ASSERT_TRUE(t.make(rng, h, m, ratio, kind));
                t.prices(rng, int(rng() % 3), int(rng() % 2));
                const std::string label = "full band h=" + std::to_string(h) +
                                          " ratio=" + std::to_string(ratio) +
                                          " kind=" + std::to_string(int(kind));
                // The same trial runs without and with a path store, so a failure in just one of
                // the two points at the handling of the path.
                for (bool with_path : {false, true}) compare_forms(t, with_path, label, counts);
                if (HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GT(counts[0][0], 0);
    EXPECT_GT(counts[1][0], 0);
}

TEST(Forms, NoFiniteStateLeftAfterPruning) {
    // Column 2 keeps every reached state even, so pruning by message bit 1 leaves none.
    // The byte pass then goes on: in the last block, or past a first price of 255, whose
    // test wraps around the spread of an element without finite states.
    struct Case {
        std::vector<uint8_t> message, prices;
        // Splits the prices into blocks, one width per message bit: {1, 1, 2} covers four prices.
        std::vector<int32_t> widths;
    } cases[] = {
        {{1, 0}, {3, 4, 5}, {1, 2}},
        {{1, 0, 1}, {3, 4, 255, 6}, {1, 1, 2}},
        {{1, 0, 1}, {3, 4, 7, 6}, {1, 1, 2}},
    };
    int counts[2][2] = {{0, 0}, {0, 0}};
    for (const Case &c : cases) {
        // One height below and one above h = 6, where the 8-bit pass starts to use the 512-bit
        // form.
        for (int32_t h : {3, 9}) {
            Trial t;
            t.h = h;
            t.message = c.message;
            t.widths = c.widths;
            // Every block is of the narrow kind whatever its width, so wide stays empty and narrow
            // needs as many columns as the widest block, which is two.
            t.kinds.assign(c.widths.size(), 0);
            t.cover.assign(c.prices.size(), 0);
            t.byte_prices = c.prices;
            t.real_prices.assign(c.prices.begin(), c.prices.end());
            t.narrow = {2, 2};
            for (bool with_path : {false, true})
                compare_forms(t, with_path, "h=" + std::to_string(h), counts);
        }
    }
    EXPECT_GT(counts[1][0], 0); // the byte pass got through a case
    EXPECT_GT(counts[1][1], 0); // and failed on another
}

TEST(Forms, WhatRunsIsAvailableAndTheWideByteFormNeeds64States) {
    for (int f = FORM_BEST; f < FORM_COUNT; f++) {
        if (f != FORM_BEST) {
            // FORM_BEST is left out of the round trip because it is a request, not a form with a
            // name of its own to match.
            EXPECT_EQ(form_by_name(form_name(PassForm(f))), PassForm(f));
        }
        for (int byte_pass = 0; byte_pass < 2; byte_pass++) {
            for (int32_t h = 1; h <= 31; h++) {
                const PassForm runs = pass_form(PassForm(f), byte_pass, state_count_of(h));
                // Holds for unavailable requests as well: pass_form has to replace them by
                // something this CPU can run.
                EXPECT_TRUE(form_available(runs)) << f << " " << byte_pass << " h=" << h;
                // An available form asked for runs as asked, but for the 8-bit 512-bit form
                // at h < 6.
                if (f != FORM_BEST && form_available(PassForm(f)) &&
                    !(f == FORM_AVX512 && byte_pass && h < 6)) {
                    EXPECT_EQ(runs, PassForm(f)) << f << " h=" << h;
                }
            }
        }
    }
    // An unknown name is no error; it falls back to FORM_BEST.
    EXPECT_EQ(form_by_name("avx1024"), FORM_BEST);
    EXPECT_NE(std::string(forms_available()).find(form_name(best_form())), std::string::npos);
    // The skip comes last so that the checks above still count on a CPU without AVX-512.
    if (!form_available(FORM_AVX512)) GTEST_SKIP() << "no AVX-512 on this CPU";
    // h = 5 gives 32 states and h = 6 gives 64, one byte each for a 64-byte register. The real
    // pass has no such lower limit, as the check at h = 1 shows.
    EXPECT_EQ(pass_form(FORM_AVX512, 1, state_count_of(5)), FORM_AVX2);
    EXPECT_EQ(pass_form(FORM_AVX512, 1, state_count_of(6)), FORM_AVX512);
    EXPECT_EQ(pass_form(FORM_AVX512, 0, state_count_of(1)), FORM_AVX512);
}

// QUILL_FORM (here the cap that it sets) reaches every user of the forms: a form that a
// user has runs as forced, at every height; one it lacks gives a narrower form, scalar for
// scalar. Nothing forced, every user runs a form it has.
TEST(Forms, AForcedFormCapsEveryUser) {
    const FormUser users[] = {USER_PASS_REAL, USER_PASS_BYTE, USER_SUMS, USER_COSTS};
    for (FormUser user : users) {
        EXPECT_TRUE(user_has_form(user, FORM_SCALAR)) << user;
        EXPECT_TRUE(user_has_form(user, form_for_forced(user, FORM_BEST, 0, FORM_BEST))) << user;
        for (int f = 0; f < FORM_COUNT; f++) {
            const CpuForm forced = CpuForm(f);
            if (!form_available(forced)) continue;
            for (int32_t h : {0, 1, 5, 6, 9, 20}) {
                const int64_t states = h ? state_count_of(h) : 0;
                const CpuForm runs = form_for_forced(user, FORM_BEST, states, forced);
                const std::string what = std::string(form_name(forced)) + " user " +
                                         std::to_string(user) + " h=" + std::to_string(h);
                EXPECT_TRUE(user_has_form(user, runs)) << what;
                // The 8-bit 512-bit pass needs 64 states, below which the 256-bit one runs.
                CpuForm expected = user_has_form(user, forced) ? forced : runs;
                if (user == USER_PASS_BYTE && forced == FORM_AVX512 && h && h < 6)
                    expected = FORM_AVX2;
                EXPECT_EQ(runs, expected) << what;
                EXPECT_TRUE(user_has_form(user, forced) || runs != forced) << what;
                EXPECT_TRUE(forced != FORM_SCALAR || runs == FORM_SCALAR) << what;
            }
        }
    }
    // SSE2 is a form of the passes alone: forced, the sums and the kernels run scalar.
    if (form_available(FORM_SSE2)) {
        EXPECT_EQ(form_for_forced(USER_SUMS, FORM_BEST, 0, FORM_SSE2), FORM_SCALAR);
        EXPECT_EQ(form_for_forced(USER_COSTS, FORM_BEST, 0, FORM_SSE2), FORM_SCALAR);
    }
}

struct Embedding {
    int rc = 0;
    double cost = 0;
    std::vector<uint8_t> stego;
};

// Called back by the embedder to get its output buffer. The fill makes an element that one form
// leaves unwritten differ from the scalar result, unless the value happens to be 0xAA.
uint8_t *stego_out(void *ctx, int64_t n) {
    auto *v = static_cast<std::vector<uint8_t> *>(ctx);
    v->assign(size_t(n), 0xAA);
    return v->data();
}

template <class P> Embedding embed(const Trial &t, const std::vector<P> &prices, PassForm form) {
    Embedding e;
    EmbedCall call{};
    call.cover = t.cover.data();
    call.n = int32_t(t.cover.size());
    call.message = t.message.data();
    call.m = int32_t(t.message.size());
    call.prices = prices.data();
    call.price_count = int64_t(prices.size());
    // The element size alone selects the price class, so P has to be a one-byte type or double.
    call.price_class = sizeof(P) == 1 ? PRICES_BYTE : PRICES_REAL;
    call.h = t.h;
    call.warning = nullptr;
    call.warning_context = nullptr;
    call.stego = stego_out;
    call.stego_context = &e.stego;
    Status st;
    e.rc = embed_message_form(&call, form, &e.cost, &st);
    return e;
}

TEST(Forms, EmbedMessageGivesTheSameStegoWithEveryForm) {
    const std::vector<PassForm> forms = vector_forms();
    std::mt19937 rng(77);
    const std::pair<int32_t, int32_t> shapes[] = {{4, 2}, {7, 8}, {10, 2}, {10, 8}, {12, 5}};
    int byte_successes = 0;
    for (int s = 0; s < 5; s++) {
        const auto [h, ratio] = shapes[s];
        Trial t;
        ASSERT_TRUE(t.make(rng, h, 20, ratio, COLUMNS_MATRIX));
        // Real prices of 0 to 3 give many paths of equal cost. The stego vectors then agree just
        // when all forms break ties alike.
        t.prices(rng, 1, s == 1 || s == 4 ? 1 : 0); // byte prices that saturate, or not
        const Embedding real_ref = embed(t, t.real_prices, FORM_SCALAR);
        const Embedding byte_ref = embed(t, t.byte_prices, FORM_SCALAR);
        ASSERT_EQ(real_ref.rc, 0);
        // The byte pass may fail on saturating prices, so its result is counted instead of
        // required; the real pass has to succeed.
        byte_successes += byte_ref.rc == 0;
        for (PassForm f : forms) {
            const std::string what = std::string(form_name(f)) + " h=" + std::to_string(h);
            const Embedding r = embed(t, t.real_prices, f), b = embed(t, t.byte_prices, f);
            EXPECT_EQ(r.rc, 0) << what;
            EXPECT_EQ(r.cost, real_ref.cost) << what;
            EXPECT_EQ(r.stego, real_ref.stego) << what;
            ASSERT_EQ(b.rc, byte_ref.rc) << what;
            if (byte_ref.rc) continue;
            EXPECT_EQ(b.cost, byte_ref.cost) << what;
            EXPECT_EQ(b.stego, byte_ref.stego) << what;
        }
    }
    // Three of the five shapes use byte prices of 0 to 7, and the two with prices up to 255 may
    // fail.
    EXPECT_GE(byte_successes, 3);
}

} // namespace
