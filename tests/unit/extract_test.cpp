/*
 * Checks message extraction against hand-worked vectors, an independent reference, expected
 * failures and a memory budget. Most cases go through run, which passes provide as the output
 * callback and a Buffer as its context, so the Buffer ends up holding both the extracted message
 * and the number of times output was requested. The tests rely on that count: a successful
 * extraction asks exactly once, a rejected one not at all.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "extract_internal.h"
#include "quill/extract.h"
#include "reference.h"

using namespace quill;

namespace {

struct Buffer {
    std::vector<uint8_t> data;
    int asked = 0;
};

// ctx must point to a live Buffer. The returned pointer stays valid until the next call reassigns
// the vector. For zero bytes it may be null, and extraction must still succeed.
uint8_t *provide(void *ctx, int64_t bytes) {
    Buffer *b = static_cast<Buffer *>(ctx);
    b->asked++;
    // The filler is neither 0 nor 1, so a message byte the extractor fails to write shows up in
    // the comparison.
    b->data.assign(size_t(bytes), 0xAA);
    return b->data.data();
}

int run(const std::vector<uint8_t> &stego, int32_t m, int32_t h, Buffer *out, Status *st) {
    return extract_message(stego.data(), int32_t(stego.size()), m, h, provide, out, st);
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function; after a
// failure the caller still gets whatever the buffer holds.
std::vector<uint8_t> extract_ok(const std::vector<uint8_t> &stego, int32_t m, int32_t h) {
    Buffer out;
    Status st;
    EXPECT_EQ(run(stego, m, h, &out, &st), 0) << st.text;
    EXPECT_EQ(out.asked, 1);
    return out.data;
}

// Each index must be below n; if one is repeated, the later value wins.
std::vector<uint8_t> with_ones(size_t n, std::vector<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> y(n, 0);
    for (auto [k, v] : set) y[k] = v;
    return y;
}

TEST(Extract, WorkedExamples) {
    using V = std::vector<uint8_t>;
    EXPECT_EQ(extract_ok(with_ones(14, {{0, 1}}), 7, 7), (V{1, 0, 1, 1, 0, 1, 1}));
    EXPECT_EQ(extract_ok(with_ones(14, {{1, 1}}), 7, 7), (V{1, 1, 1, 0, 0, 0, 1}));
    // With n / m = 2, index 10 is the first column of block 5. Only rows 5 and 6 remain, so the
    // column 1011011 seen above is cut to its leading 1, 0.
    EXPECT_EQ(extract_ok(with_ones(14, {{10, 1}}), 7, 7), (V{0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(extract_ok(with_ones(14, {{13, 1}}), 7, 7), (V{0, 0, 0, 0, 0, 0, 1}));
    // Contributions add modulo 2: 1011011 ^ 0000010 ^ 0000001 = 1011000.
    EXPECT_EQ(extract_ok(with_ones(14, {{0, 1}, {10, 1}, {13, 1}}), 7, 7),
              (V{1, 0, 1, 1, 0, 0, 0}));
    // Any nonzero byte counts as a one: 200 is even, so reading only its low bit would lose index
    // 10 and give 1011010.
    EXPECT_EQ(extract_ok(with_ones(14, {{0, 7}, {10, 200}, {13, 1}}), 7, 7),
              (V{1, 0, 1, 1, 0, 0, 0}));
    // m < h: every block is cut to the rows inside the matrix.
    EXPECT_EQ(extract_ok(V{0, 1, 0, 0, 1}, 2, 7), (V{1, 0}));
}

TEST(Extract, MatchesTheByteTableReference) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; trial++) {
        int32_t h = 1 + int32_t(rng() % 14);
        int32_t m = 1 + int32_t(rng() % 40);
        // n runs from m to 21m - 1, so the message never exceeds the cover and a failure can only
        // come from the plan.
        int32_t n = m + int32_t(rng() % (20 * m));
        std::vector<uint8_t> y(static_cast<size_t>(n));
        for (auto &v : y) v = (rng() % 3 == 0) ? uint8_t(rng()) : 0;
        Buffer out;
        Status st;
        int rc = run(y, m, h, &out, &st);
        quill_test::Plan p = quill_test::make_plan(n, m, h);
        if (!p.ok) {
            EXPECT_EQ(rc, 1);
            EXPECT_STREQ(st.text, MSG_CANNOT_GENERATE);
            EXPECT_EQ(out.asked, 0);
            continue;
        }
        ASSERT_EQ(rc, 0) << st.text;
        EXPECT_EQ(out.data, quill_test::reference_syndrome(y, m, h)) << n << "/" << m << "/" << h;
    }
}

TEST(Extract, FollowsTheBlockPlanForEverySizeRatio) {
    // The extractor follows the plan on the fly; every (n, m) up to 120 must agree with
    // the stored plan, the double-precision boundary cases 34/28 and 11/6 among them.
    std::mt19937 rng(1);
    for (int32_t n = 1; n <= 120; n++) {
        std::vector<uint8_t> y(static_cast<size_t>(n));
        for (auto &v : y) v = uint8_t(rng() & 1);
        for (int32_t m = 1; m <= n; m++)
            ASSERT_EQ(extract_ok(y, m, 12), quill_test::reference_syndrome(y, m, 12))
                << n << "/" << m;
    }
}

TEST(Extract, FailuresNeverAskForOutput) {
    // A negative m shares the too-long text. Height 1 passes the minimum check that 0 and -3 fail,
    // but then cannot supply the columns.
    struct Case {
        size_t n;
        int32_t m, h;
        const char *text;
    } cases[] = {
        {5, 6, 10, MSG_MESSAGE_TOO_LONG_FOR_COVER},
        {5, -1, 10, MSG_MESSAGE_TOO_LONG_FOR_COVER},
        {0, 1, 10, MSG_MESSAGE_TOO_LONG_FOR_COVER},
        {5, 2, 32, MSG_HEIGHT_MAX},
        {5, 2, 0, MSG_HEIGHT_MIN},
        {5, 2, -3, MSG_HEIGHT_MIN},
        {5, 2, 1, MSG_CANNOT_GENERATE},
        {40, 1, 7, MSG_CANNOT_GENERATE}, // width 40 > 32 candidates at h = 7
    };
    for (const Case &c : cases) {
        Buffer out;
        Status st;
        EXPECT_EQ(run(std::vector<uint8_t>(c.n, 1), c.m, c.h, &out, &st), 1);
        EXPECT_STREQ(st.text, c.text) << c.n << "/" << c.m << "/" << c.h;
        EXPECT_EQ(out.asked, 0);
    }
}

// The submatrices (4 bytes per column, floor(n / m) and ceil(n / m) columns, generated at
// this width) must fit the budget; beyond it the call fails before it asks for the output.
TEST(Extract, SubmatricesWithinTheBudget) {
    // 4097 / 2 gives widths 2048 and 2049, so the ones at 5 and 4000 fall in different blocks.
    const std::vector<uint8_t> stego = with_ones(4097, {{5, 1}, {4000, 1}});
    const uint64_t need = 4 * (2048 + 2049);
    // need is 16388 bytes: exactly that passes, 16387 fails.
    for (uint64_t budget : {need, need - 1}) {
        Buffer out;
        Status st;
        const int rc = extract_message_within(stego.data(), int32_t(stego.size()), 2, 14, provide,
                                              &out, budget, &st);
        if (budget == need) {
            EXPECT_EQ(rc, 0) << st.text;
            EXPECT_EQ(out.data, extract_ok(stego, 2, 14));
        } else {
            char expected[160];
            std::snprintf(expected, sizeof expected, MSG_NO_MEMORY_FORMAT,
                          static_cast<unsigned long long>(need));
            // The message reports the bytes required, not the budget given.
            EXPECT_EQ(rc, 1);
            EXPECT_STREQ(st.text, expected);
            EXPECT_EQ(out.asked, 0);
        }
    }
}

// Even an empty message requests its output once, with size zero, since extract_ok checks the
// count.
TEST(Extract, EdgeSizes) {
    // m = 0 gives an empty message; n = m uses width-1 generated blocks at every height.
    EXPECT_TRUE(extract_ok(std::vector<uint8_t>(5, 1), 0, 10).empty());
    EXPECT_TRUE(extract_ok({}, 0, 10).empty());
    std::vector<uint8_t> y = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    for (int32_t h : {2, 7, 10, 12, 31})
        EXPECT_EQ(extract_ok(y, 10, h), quill_test::reference_syndrome(y, 10, h));
    // 31 is the largest accepted height; 32 is rejected above.
    EXPECT_EQ(extract_ok(std::vector<uint8_t>(31, 1), 31, 31),
              quill_test::reference_syndrome(std::vector<uint8_t>(31, 1), 31, 31));
}

} // namespace
