/*
 * Checks the two parts a matrix plan is made of: the columns of a submatrix and the split of n
 * elements into m blocks of two widths. Columns come from a stored table for heights 7 to 12 and
 * widths 2 to 20, and otherwise from a generator that imitates the C library's rand from seed 1.
 * The splits are held against worked cases, against the total n and against the walk that decides
 * block by block. The column tests go through one helper that turns the C array into a vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "plan.h"
#include "reference.h"

using namespace quill;

namespace {

// Expects success. On failure it records a test failure and returns an empty vector, so callers
// that index the result check its size first.
std::vector<uint32_t> columns(int32_t w, int32_t h) {
    Status st;
    uint32_t *c = submatrix_columns(w, h, &st);
    EXPECT_NE(c, nullptr) << "w=" << w << " h=" << h;
    std::vector<uint32_t> v;
    if (c) v.assign(c, c + w);
    // submatrix_columns hands over an array the caller must release with free; free accepts the
    // null of a failure.
    free(c);
    return v;
}

TEST(Table, EveryEntryHasOuterRowsSetAndDistinctColumns) {
    for (int h = 7; h <= 12; h++) {
        for (int w = 1; w <= 20; w++) {
            // Entries are 20 slots long, with 20 widths per height. Height 8 and width 3 start at
            // slot (1 * 20 + 2) * 20 = 440.
            const uint32_t *e = SUBMATRIX_TABLE + ((h - 7) * 20 + (w - 1)) * 20;
            for (int t = 0; t < 20; t++) {
                // Slots past the width are zero, and so is the whole entry of width 1, because
                // that column is generated even at table heights.
                if (t >= w || w == 1) {
                    EXPECT_EQ(e[t], 0u) << h << "," << w << "," << t;
                    continue;
                }
                EXPECT_EQ(e[t] & 1u, 1u);
                EXPECT_NE(e[t] & (1u << (h - 1)), 0u);
                // Together with the two bit checks this puts the highest set bit exactly at row h
                // - 1.
                EXPECT_LT(e[t], 1u << h);
                for (int u = 0; u < t; u++) EXPECT_NE(e[t], e[u]) << h << "," << w;
            }
        }
    }
}

TEST(Table, RepresentativeEntries) {
    EXPECT_EQ(columns(2, 7), (std::vector<uint32_t>{109, 71}));
    EXPECT_EQ(columns(3, 7), (std::vector<uint32_t>{109, 79, 83}));
    EXPECT_EQ(columns(5, 10), (std::vector<uint32_t>{959, 729, 679, 609, 843}));
    EXPECT_EQ(columns(2, 11), (std::vector<uint32_t>{1655, 1493}));
    std::vector<uint32_t> last = columns(20, 12);
    ASSERT_EQ(last.size(), 20u);
    EXPECT_EQ(last.front(), 2939u);
    EXPECT_EQ(last[10], 2479u);
    EXPECT_EQ(last.back(), 2069u);
}

TEST(Rand, MatchesTheCLibrarySequence) {
    RandState s;
    rand_seed_one(&s);
    EXPECT_EQ(rand_next(&s), 1804289383);
    EXPECT_EQ(rand_next(&s), 846930886);
    EXPECT_EQ(rand_next(&s), 1681692777);
#ifdef __GLIBC__
    srand(1);
    // Three draws were taken above, so the state is seeded again to start level with srand(1).
    rand_seed_one(&s);
    for (int i = 0; i < 100000; i++) ASSERT_EQ(rand_next(&s), rand()) << "draw " << i;
#endif
}

TEST(Generator, WidthOneAndOutsideTheTable) {
    RandState s;
    rand_seed_one(&s);
    const uint32_t first = uint32_t(rand_next(&s));
    for (int h = 2; h <= 31; h++) {
        // Bits 0 and h - 1 are fixed and the h - 2 bits between come from the first draw. At h = 7
        // the draw 1804289383 has low five bits 7, which gives 64 + 1 + 14 = 79. At h = 2 the mask
        // is 0 and the column is 3.
        uint32_t expect = (1u << (h - 1)) + 1 + 2 * (first & ((1u << (h - 2)) - 1));
        EXPECT_EQ(columns(1, h), std::vector<uint32_t>{expect}) << "h=" << h;
    }
    // Heights 6 and 13 and width 21 go to the generator: odd, top row set, distinct.
    for (auto [w, h] : {std::pair{2, 6}, {16, 6}, {5, 13}, {21, 7}, {21, 12}, {300, 20}}) {
        std::vector<uint32_t> c = columns(w, h);
        ASSERT_EQ(c.size(), size_t(w));
        for (size_t t = 0; t < c.size(); t++) {
            EXPECT_EQ(c[t] & 1u, 1u);
            // The shift checks two things at once: row h - 1 is set and no bit lies above it.
            EXPECT_EQ(c[t] >> (h - 1), 1u);
            for (size_t u = 0; u < t; u++) EXPECT_NE(c[t], c[u]);
        }
    }
}

TEST(Generator, WiderSubmatrixExtendsNarrowerOne) {
    // These heights lie outside the table, whose entries need not extend one another.
    for (int h : {5, 6, 13, 16}) {
        std::vector<uint32_t> prev;
        // There are 2^(h - 2) distinct candidates, so h = 5 stops at width 8 while h = 13 and 16
        // reach 40.
        for (int w = 1; w <= 40 && w <= (1 << (h - 2)); w++) {
            std::vector<uint32_t> c = columns(w, h);
            // Holds because each call starts the generator from the same seed. At width 1 both
            // sides are empty.
            ASSERT_EQ(std::vector<uint32_t>(c.begin(), c.begin() + w - 1), prev);
            prev = c;
        }
    }
}

TEST(Generator, FailsWhenCandidatesRunOut) {
    Status st;
    // h = 7, width 32: every candidate (table only goes to 20, so width 32 is generated).
    std::vector<uint32_t> all = columns(32, 7);
    std::vector<bool> seen(128, false);
    for (uint32_t c : all) seen[c] = true;
    // With both outer bits fixed, height 7 has 2^5 = 32 candidates, the odd numbers 65 to 127.
    // Width 32 must use them all, which is why 33 fails below.
    for (uint32_t v = 0; v < 32; v++) EXPECT_TRUE(seen[64 + 1 + 2 * v]);
    struct Case {
        int32_t w, h;
    } failing[] = {{33, 7}, {2, 2}, {1, 1}, {2, 1}, {5, 3}, {2, 32}, {1, 0}};
    for (const Case &c : failing) {
        // Cleared for each case, so that a flag left by the previous one cannot satisfy the check.
        st.failed = 0;
        EXPECT_EQ(submatrix_columns(c.w, c.h, &st), nullptr) << c.w << "," << c.h;
        EXPECT_TRUE(st.failed);
        EXPECT_STREQ(st.text, MSG_CANNOT_GENERATE);
    }
    EXPECT_EQ(columns(1, 2), std::vector<uint32_t>{3});
    // Height 4 has exactly four candidates: 9, 11, 13 and 15.
    EXPECT_EQ(columns(4, 4).size(), 4u);
}

TEST(Generator, LargeWidthsUseEveryCandidateOnce) {
    // Enough columns to exercise the hashed duplicate test; equal to a linear scan.
    std::vector<uint32_t> c = columns(1000, 12);
    RandState s;
    rand_seed_one(&s);
    std::vector<uint32_t> expect;
    while (expect.size() < 1000) {
        uint32_t word = 2048 + 1 + 2 * (uint32_t(rand_next(&s)) & 1023);
        bool dup = false;
        for (uint32_t e : expect) dup = dup || e == word;
        if (!dup) expect.push_back(word);
    }
    EXPECT_EQ(c, expect);
}

struct PlanCase {
    int32_t n, m;
    std::vector<int32_t> widths, kinds;
};

TEST(Plan, Widths) {
    // For 10 elements in 4 blocks alpha is 2.5, and the ends floor(2.5 j + 0.5) for j = 1 to 4 are
    // 3, 5, 8 and 10, hence widths 3, 2, 3, 2. When m divides n both widths are equal and the kind
    // is 1 throughout.
    const PlanCase cases[] = {
        {10, 4, {3, 2, 3, 2}, {1, 0, 1, 0}},
        {20, 3, {7, 6, 7}, {1, 0, 1}},
        {100, 7, {14, 15, 14, 14, 14, 15, 14}, {0, 1, 0, 0, 0, 1, 0}},
        {12, 4, {3, 3, 3, 3}, {1, 1, 1, 1}},
        {5, 2, {3, 2}, {1, 0}},
        // 3 * (11/6) + 0.5 is exactly 6 in double precision: block 2 is wide.
        {11, 6, {2, 2, 2, 1, 2, 2}, {1, 1, 1, 0, 1, 1}},
    };
    for (const PlanCase &c : cases) {
        quill_test::Plan p = quill_test::make_plan(c.n, c.m, 10);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.widths, c.widths) << c.n << "/" << c.m;
        EXPECT_EQ(p.kinds, c.kinds) << c.n << "/" << c.m;
    }
}

TEST(Plan, DoublePrecisionDecidesBoundaryCases) {
    // n = 34, m = 28: 21 alpha + 0.5 rounds to 25.999999999999996, so block 20 is narrow
    // and block 21 wide (exact arithmetic or a fused multiply-add give the reverse).
    quill_test::Plan p = quill_test::make_plan(34, 28, 10);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.kinds[20], 0);
    EXPECT_EQ(p.kinds[21], 1);
    quill_test::Plan q = quill_test::make_plan(11, 6, 10);
    EXPECT_EQ(q.kinds[2], 1);
}

TEST(Plan, WidthsAlwaysAddUpToN) {
    for (int32_t n = 1; n <= 300; n++) {
        // The growing step thins out large m: single steps up to 7, then 9, 11, 13, 15 and wider.
        for (int32_t m = 1; m <= n; m += 1 + m / 7) {
            std::vector<int32_t> widths(static_cast<size_t>(m)), kinds(static_cast<size_t>(m));
            double alpha = double(n) / double(m);
            int32_t lo = int32_t(std::floor(alpha)), hi = int32_t(std::ceil(alpha));
            plan_blocks(alpha, lo, hi, m, widths.data(), kinds.data());
            int64_t total = 0, wide = 0;
            for (int32_t j = 0; j < m; j++) {
                total += widths[size_t(j)];
                wide += kinds[size_t(j)];
                EXPECT_EQ(widths[size_t(j)], kinds[size_t(j)] ? hi : lo);
            }
            ASSERT_EQ(total, n) << n << "/" << m;
            if (lo != hi) {
                // With hi = lo + 1 the total fixes the number of wide blocks: 10 elements in 4
                // blocks of at least 2 leave 10 - 8 = 2 of them. When lo equals hi the total says
                // nothing about kinds.
                EXPECT_EQ(wide, n - int64_t(m) * lo);
            }
        }
    }
}

TEST(Plan, EqualsTheBlockByBlockWalk) {
    // plan_blocks takes a shortcut where it can prove the walk's outcome; the walk as
    // written is the definition. Small covers whole, large ones near 2^31, and widths
    // that do not fit alpha, where the shortcut does not hold.
    struct Case {
        double alpha;
        int32_t w_lo, w_hi, m;
    };
    std::vector<Case> cases;
    for (int32_t n = 1; n <= 200; n++)
        for (int32_t m = 1; m <= n; m++) {
            const double alpha = double(n) / double(m);
            cases.push_back({alpha, int32_t(std::floor(alpha)), int32_t(std::ceil(alpha)), m});
        }
    for (int64_t n : {int64_t(2147483647), int64_t(2147483000), int64_t(1) << 30})
        for (int32_t m : {3, 1000, 65537, 999983}) {
            const double alpha = double(n) / double(m);
            cases.push_back({alpha, int32_t(std::floor(alpha)), int32_t(std::ceil(alpha)), m});
        }
    cases.push_back({2.5, 1, 5, 50});
    cases.push_back({2.5, 2, 2, 50});
    cases.push_back({7.0, 2, 3, 50});
    for (const Case &c : cases) {
        std::vector<int32_t> widths(size_t(c.m)), kinds(size_t(c.m));
        plan_blocks(c.alpha, c.w_lo, c.w_hi, c.m, widths.data(), kinds.data());
        PlanWalk walk = {c.alpha, c.w_lo, c.w_hi, 0};
        // Mismatches are counted and reported once per case, since m reaches 999983.
        int32_t mismatches = 0;
        for (int32_t j = 0; j < c.m; j++) {
            // The walk carries its position from block to block, so j has to run from 0 without
            // gaps.
            const bool wide = plan_walk_next(&walk, j);
            if (kinds[size_t(j)] != (wide ? 1 : 0) || widths[size_t(j)] != (wide ? c.w_hi : c.w_lo))
                mismatches++;
        }
        EXPECT_EQ(mismatches, 0) << c.alpha << " " << c.w_lo << " " << c.w_hi << " " << c.m;
    }
}

TEST(BandTruncation, RowMasks) {
    // The mask has min(h, m - j) low bits: two rows remain for block 0 of 2, giving 3. For m = 100
    // and h = 10, block 90 still has all ten rows and block 91 has nine, giving 511.
    EXPECT_EQ(block_row_mask(10, 2, 0), 3u);
    EXPECT_EQ(block_row_mask(10, 2, 1), 1u);
    EXPECT_EQ(block_row_mask(10, 10, 0), 1023u);
    EXPECT_EQ(block_row_mask(10, 10, 1), 511u);
    EXPECT_EQ(block_row_mask(10, 100, 90), 1023u);
    EXPECT_EQ(block_row_mask(10, 100, 91), 511u);
    EXPECT_EQ(block_row_mask(31, 100, 0), 0x7fffffffu);
}

} // namespace
