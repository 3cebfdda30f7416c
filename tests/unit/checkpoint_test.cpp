// The bounded-memory embedding against the full path store: the same outcome, cost and
// stego vector bit for bit, for every form and both price classes, with segment ends inside
// blocks and at their edges; and the budget's choices and its failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checkpoint.h"
#include "forward.h"
#include "plan.h"
#include "quill/embed.h"
#include "system_memory.h"

using namespace quill;

namespace {

// A trellis with its own arrays: the matrix of (n, m, h), or random odd columns, which give
// partner patterns the matrix rarely does.
struct Trial {
    std::vector<uint8_t> cover, message, byte_prices;
    std::vector<double> real_prices;
    std::vector<int32_t> widths, kinds;
    std::vector<uint32_t> narrow, wide;
    int32_t h = 0;

    bool make(std::mt19937 &rng, int32_t n, int32_t m, int32_t height, bool matrix) {
        h = height;
        cover.resize(size_t(n));
        message.resize(size_t(m));
        for (auto &c : cover) c = uint8_t(rng() % 3 ? rng() & 1 : rng());
        for (auto &b : message) b = uint8_t(rng() % 2 ? 0 : 1 + rng() % 255);
        MatrixPlan plan;
        Status st;
        if (matrix_plan_build(&plan, n, m, h, nullptr, &st)) return false;
        widths.assign(plan.widths, plan.widths + m);
        kinds.assign(plan.kinds, plan.kinds + m);
        narrow.assign(plan.narrow, plan.narrow + plan.w_lo);
        wide.assign(plan.wide, plan.wide + plan.w_hi);
        matrix_plan_release(&plan);
        if (!matrix) {
            const uint32_t all = (uint32_t(1) << h) - 1;
            for (auto &c : narrow) c = (uint32_t(rng()) & all) | 1;
            for (auto &c : wide) c = (uint32_t(rng()) & all) | 1;
        }
        return true;
    }

    // kind 0: spread prices; 1: few values, many ties; 2: +Inf (wet) and large byte prices
    // near the limit.
    void prices(std::mt19937 &rng, int kind) {
        const size_t n = cover.size();
        real_prices.resize(n);
        byte_prices.resize(n);
        for (size_t k = 0; k < n; k++) {
            switch (kind) {
            case 0:
                real_prices[k] = (rng() % 1000) / 97.0;
                byte_prices[k] = uint8_t(rng() % 20);
                break;
            case 1:
                real_prices[k] = double(rng() % 3);
                byte_prices[k] = uint8_t(rng() % 3);
                break;
            default:
                real_prices[k] = rng() % 7 == 0 ? INFINITY : double(rng() % 50);
                byte_prices[k] = uint8_t(rng() % 9 == 0 ? 150 + rng() % 106 : rng() % 60);
                break;
            }
        }
    }

    PassInput input(bool byte_pass) const {
        PassInput in = {};
        in.cover = cover.data();
        in.n = int32_t(cover.size());
        in.message = message.data();
        in.m = int32_t(message.size());
        in.prices = byte_pass ? static_cast<const void *>(byte_prices.data())
                              : static_cast<const void *>(real_prices.data());
        in.h = h;
        in.state_count = state_count_of(h);
        in.words_per_column = in.state_count / 32;
        in.widths = widths.data();
        in.kinds = kinds.data();
        in.narrow = narrow.data();
        in.wide = wide.data();
        return in;
    }
};

struct Outcome {
    int rc = 0;
    double cost = 0;
    std::string text;
    std::vector<uint8_t> stego;
};

void expect_same(const Outcome &o, const Outcome &ref, const std::string &what) {
    ASSERT_EQ(o.rc, ref.rc) << what << ": " << o.text;
    EXPECT_EQ(o.text, ref.text) << what;
    if (ref.rc) return;
    EXPECT_EQ(std::memcmp(&o.cost, &ref.cost, sizeof(double)), 0)
        << what << ": " << o.cost << " vs " << ref.cost;
    EXPECT_EQ(o.stego, ref.stego) << what;
}

// The full path store, through the whole-pass driver and the whole walk.
Outcome full_store(const Trial &t, bool byte_pass, PassForm form) {
    Outcome o;
    std::vector<uint8_t> path(size_t(state_count_of(t.h) / 8) * t.cover.size());
    PassInput in = t.input(byte_pass);
    in.path_store = path.data();
    Status st;
    o.rc = byte_pass ? forward_pass_byte(&in, form, &o.cost, &st)
                     : forward_pass_real(&in, form, &o.cost, &st);
    if (o.rc) {
        o.text = st.text;
        return o;
    }
    o.stego.assign(t.cover.size(), 0xAA);
    backtrack(path.data(), in.words_per_column, in.message, in.widths, in.kinds, in.narrow, in.wide,
              in.m, in.h, in.n, o.stego.data());
    return o;
}

Outcome segmented(const Trial &t, bool byte_pass, PassForm form, int64_t segment) {
    Outcome o;
    o.stego.assign(t.cover.size(), 0xAA);
    const PassInput in = t.input(byte_pass);
    Status st;
    o.rc = run_segmented(&in, byte_pass, form, segment, o.stego.data(), &o.cost, &st);
    if (o.rc) o.text = st.text;
    return o;
}

std::vector<PassForm> forms() {
    std::vector<PassForm> all;
    for (int f = 0; f < FORM_COUNT; f++)
        if (form_available(PassForm(f))) all.push_back(PassForm(f));
    return all;
}

// Segment lengths that put ends inside blocks and on their edges: 1 (an end after every
// element), the widths around the first block's, whole runs of blocks, near n, and random.
std::vector<int64_t> segment_lengths(const Trial &t, std::mt19937 &rng) {
    const int64_t n = int64_t(t.cover.size()), w = t.widths[0];
    std::vector<int64_t> s = {
        1, 2, 3, w - 1, w, w + 1, 2 * w, 3 * w + 1, n / 2, n - 1, 1 + int64_t(rng() % uint32_t(n))};
    std::vector<int64_t> kept;
    for (int64_t x : s)
        if (x >= 1 && x < n) kept.push_back(x);
    return kept;
}

TEST(Checkpoint, SegmentedEqualsFullStoreBitForBit) {
    std::mt19937 rng(1313);
    int compared[2][2] = {{0, 0}, {0, 0}}; // [byte pass][reference failed]
    int edge_ends = 0, inner_ends = 0;
    for (int32_t h = 1; h <= 14; h++) {
        for (int32_t ratio : {1, 2, 3, 4, 7}) {
            for (int variant = 0; variant < 3; variant++) {
                const int32_t m = 1 + int32_t(rng() % (h > 11 ? 6u : h > 8 ? 14u : 40u));
                const int32_t n = m * ratio + int32_t(rng() % uint32_t(ratio));
                Trial t;
                if (!t.make(rng, n, m, h, variant != 2)) continue; // no such matrix
                t.prices(rng, variant);
                const std::vector<int64_t> lengths = segment_lengths(t, rng);
                for (int64_t s : lengths) {
                    // Count where the segment ends fall.
                    int64_t start = 0;
                    std::vector<bool> edge(size_t(n) + 1, false);
                    for (int32_t w : t.widths) edge[size_t(start += w)] = true;
                    for (int64_t k = s; k < n; k += s) (edge[size_t(k)] ? edge_ends : inner_ends)++;
                }
                for (bool byte_pass : {false, true}) {
                    for (PassForm f : forms()) {
                        const Outcome ref = full_store(t, byte_pass, f);
                        if (f == FORM_SCALAR) compared[byte_pass][ref.rc != 0]++;
                        for (int64_t s : lengths) {
                            const std::string what =
                                std::string(form_name(f)) + (byte_pass ? " byte" : " real") +
                                " h=" + std::to_string(h) + " n=" + std::to_string(n) +
                                " m=" + std::to_string(m) + " s=" + std::to_string(s);
                            expect_same(segmented(t, byte_pass, f, s), ref, what);
                            if (HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
    // Both outcomes of both passes (counted once for all forms), and both kinds of segment
    // end, were reached.
    EXPECT_GT(compared[0][0], 100);
    EXPECT_GT(compared[1][0], 100);
    EXPECT_GT(compared[0][1], 0);
    EXPECT_GT(compared[1][1], 0);
    EXPECT_GT(edge_ends, 1000);
    EXPECT_GT(inner_ends, 1000);
}

TEST(Checkpoint, LongCoverFullBandEveryForm) {
    // Many blocks with the whole band of h rows, and segments of about sqrt(32 n) elements.
    std::mt19937 rng(77);
    Trial t;
    ASSERT_TRUE(t.make(rng, 20000, 5000, 11, true));
    t.prices(rng, 0);
    for (bool byte_pass : {false, true}) {
        const Outcome ref = full_store(t, byte_pass, FORM_SCALAR);
        ASSERT_EQ(ref.rc, 0) << ref.text;
        const PassInput in = t.input(byte_pass);
        const MemoryPlan plan = bounded_plan(&in, byte_pass, 1);
        EXPECT_TRUE(plan.bounded);
        for (PassForm f : forms())
            for (int64_t s : {plan.segment, int64_t(4001)})
                expect_same(segmented(t, byte_pass, f, s), ref,
                            std::string(form_name(f)) + " s=" + std::to_string(s));
    }
}

// embed_message with a budget, and what it allocates.
struct Call {
    int rc = 0;
    double cost = 0;
    Status status{};
    std::vector<uint8_t> stego;
};

uint8_t *stego_out(void *ctx, int64_t n) {
    auto *v = static_cast<std::vector<uint8_t> *>(ctx);
    v->assign(size_t(n), 0xAA);
    return v->data();
}

template <class P>
Call embed(const Trial &t, const std::vector<P> &prices, uint64_t max_memory, bool with_stego) {
    Call c;
    EmbedCall call{};
    call.cover = t.cover.data();
    call.n = int32_t(t.cover.size());
    call.message = t.message.data();
    call.m = int32_t(t.message.size());
    call.prices = prices.data();
    call.price_count = int64_t(prices.size());
    call.price_class = sizeof(P) == 1 ? PRICES_BYTE : PRICES_REAL;
    call.h = t.h;
    call.stego = with_stego ? stego_out : nullptr;
    call.stego_context = &c.stego;
    call.max_memory = max_memory;
    c.rc = embed_message(&call, &c.cost, &c.status);
    return c;
}

TEST(Checkpoint, BudgetChoosesTheModeAndFailsBelowTheNeed) {
    std::mt19937 rng(5);
    Trial t;
    ASSERT_TRUE(t.make(rng, 30000, 7000, 10, true));
    t.prices(rng, 0);
    for (bool byte_pass : {false, true}) {
        const PassInput in = t.input(byte_pass);
        const MemoryPlan full = segment_plan(&in, byte_pass, 1, in.n);
        const MemoryPlan bounded = bounded_plan(&in, byte_pass, 1);
        ASSERT_FALSE(full.bounded);
        ASSERT_TRUE(bounded.bounded);
        // The balanced segment: checkpoints and one segment's path store of similar size.
        const uint64_t path = uint64_t(bounded.segment) * uint64_t(in.words_per_column) * 4;
        const uint64_t saved =
            uint64_t(bounded.segments - 2) * pass_state_bytes(in.state_count, byte_pass);
        EXPECT_LT(path, 2 * saved + 4 * uint64_t(in.state_count));
        EXPECT_LT(saved, 2 * path);
        EXPECT_LT(bounded.bytes, full.bytes / 5);

        auto run = [&](uint64_t budget, bool with_stego) {
            return byte_pass ? embed(t, t.byte_prices, budget, with_stego)
                             : embed(t, t.real_prices, budget, with_stego);
        };
        const Call automatic = run(0, true);
        ASSERT_EQ(automatic.rc, 0) << automatic.status.text;
        struct Case {
            uint64_t budget;
            bool ok;
        } cases[] = {{full.bytes, true},
                     {full.bytes - 1, true},
                     {bounded.bytes, true},
                     {bounded.bytes - 1, false},
                     {1, false}};
        for (const Case &c : cases) {
            const Call r = run(c.budget, true);
            ASSERT_EQ(r.rc, c.ok ? 0 : 1) << c.budget;
            if (c.ok) {
                EXPECT_EQ(std::memcmp(&r.cost, &automatic.cost, sizeof(double)), 0) << c.budget;
                EXPECT_EQ(r.stego, automatic.stego) << c.budget;
            } else {
                // The text names the bytes the bounded mode needs.
                char expected[160];
                std::snprintf(expected, sizeof expected, MSG_NO_MEMORY_FORMAT,
                              static_cast<unsigned long long>(bounded.bytes));
                EXPECT_STREQ(r.status.text, expected);
            }
        }
        // The cost alone needs only the state arrays and the plan.
        const uint64_t cost_need =
            pass_buffer_bytes(byte_pass ? PRICES_BYTE : PRICES_REAL, in.state_count) +
            call_bytes(in.n, in.m, 0);
        EXPECT_LT(cost_need, bounded.bytes);
        const Call cost_only = run(cost_need, false);
        ASSERT_EQ(cost_only.rc, 0) << cost_only.status.text;
        EXPECT_EQ(cost_only.cost, automatic.cost);
        EXPECT_EQ(run(cost_need - 1, false).rc, 1);
    }
}

// Without a budget the cost alone is held to half the memory available now, as the stego
// vector's search is: h = 31 needs 17 GB of state arrays, refused at once where half the
// available memory is less (skipped on a machine with more).
TEST(Checkpoint, CostAloneWithinHalfTheAvailableMemory) {
    std::mt19937 rng(6);
    Trial t;
    ASSERT_TRUE(t.make(rng, 1000, 100, 31, true));
    t.prices(rng, 0);
    const uint64_t need =
        pass_buffer_bytes(PRICES_REAL, int64_t(1) << 31) + call_bytes(1000, 100, 0);
    const uint64_t available = available_memory_bytes();
    if (available == 0 || available / 2 >= need)
        GTEST_SKIP() << "half the available memory holds h = 31";
    const Call r = embed(t, t.real_prices, 0, false);
    ASSERT_EQ(r.rc, 1);
    char expected[160];
    std::snprintf(expected, sizeof expected, MSG_NO_MEMORY_FORMAT,
                  static_cast<unsigned long long>(need));
    EXPECT_STREQ(r.status.text, expected);
}

} // namespace

// A cancel check that ends the call at its n-th poll.
struct Countdown {
    int polls = 0, cancel_at = 0;
};

int count_down(void *context) {
    Countdown *c = static_cast<Countdown *>(context);
    return ++c->polls >= c->cancel_at ? 1 : 0;
}

TEST(Checkpoint, CancelledInEitherPassOfTheBoundedMode) {
    std::mt19937 rng(21);
    Trial t;
    ASSERT_TRUE(t.make(rng, 200000, 50000, 10, true));
    t.prices(rng, 0);
    const PassInput in = t.input(false);
    const uint64_t budget = bounded_plan(&in, 0, 1).bytes;
    // How many polls a whole bounded call makes.
    Countdown never;
    never.cancel_at = 1 << 30;
    EmbedCall call{};
    call.cover = t.cover.data();
    call.n = in.n;
    call.message = t.message.data();
    call.m = in.m;
    call.prices = t.real_prices.data();
    call.price_count = in.n;
    call.price_class = PRICES_REAL;
    call.h = t.h;
    std::vector<uint8_t> stego;
    call.stego = stego_out;
    call.stego_context = &stego;
    call.cancel = count_down;
    call.cancel_context = &never;
    call.max_memory = budget;
    double cost;
    Status st;
    ASSERT_EQ(embed_message(&call, &cost, &st), 0) << st.text;
    ASSERT_GT(never.polls, 8); // both passes poll
    // Early in the first pass, and late, in the second pass that goes from the last segment
    // back to the first.
    for (int at : {2, never.polls - 1}) {
        Countdown c;
        c.cancel_at = at;
        call.cancel_context = &c;
        EXPECT_EQ(embed_message(&call, &cost, &st), 1) << at;
        EXPECT_STREQ(st.text, MSG_INTERRUPTED) << at;
        EXPECT_EQ(c.polls, at);
    }
}
