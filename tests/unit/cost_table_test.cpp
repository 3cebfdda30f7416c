// The table of cost functions: every row runs its own cost (the same prices as the direct
// call, bit for bit), and the numbers that stego files store stay as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quill/costs.h"

using namespace quill;

namespace {

// A textured 24 x 40 picture and the coefficients of a 3 x 5 block plane.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> p(24 * 40);
    // The modulus keeps every value in 0..250, so the cast to a byte loses nothing: i = 41 gives
    // 1517 + 11 + 1681 = 3209, stored as 197.
    for (size_t i = 0; i < p.size(); i++) p[i] = uint8_t((i * 37 + (i / 40) * 11 + i * i) % 251);
    return p;
}

std::vector<int16_t> coefficients() {
    std::vector<int16_t> c(3 * 5 * 64);
    // Remainders 0..22 shifted by 11 give -11..11, so both signs and zero occur: i = 0 gives -11,
    // i = 1 gives 6 - 11 = -5.
    for (size_t i = 0; i < c.size(); i++) c[i] = int16_t(int(i * 29 % 23) - 11);
    return c;
}

std::vector<uint16_t> table() {
    std::vector<uint16_t> t(64);
    // Steps run from 4 to 12 and none is zero, which the JPEG costs would refuse.
    for (size_t i = 0; i < 64; i++) t[i] = uint16_t(4 + i % 9);
    return t;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    // memcmp is stricter than ==: 0.0 and -0.0 differ, while NaNs with the same bits agree. Sizes
    // are compared first so that it never reads past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(CostTable, RowsAreTheNamedCostsWithTheStoredCodes) {
    // The file codes are written into stego files by the quill command: never renumbered.
    const struct {
        const char *name;
        CostDomain domain;
        // Three outputs means that the row also writes a cover, besides the plus and minus prices.
        int32_t outputs, file_code;
    } want[] = {{"hill", COST_PICTURE, 2, 1},       {"s-uniward", COST_PICTURE, 2, 2},
                {"wow", COST_PICTURE, 2, 3},        {"mipod", COST_PICTURE, 2, 4},
                {"j-uniward", COST_JPEG, 2, 5},     {"uerd", COST_JPEG, 2, 6},
                {"si-uniward", COST_PRECOVER, 3, 7}};
    // The loop indexes want by table row, so a count that differs has to stop the test here. The
    // order of want matters for the same reason.
    ASSERT_EQ(cost_count(), int32_t(sizeof want / sizeof want[0]));
    for (int32_t i = 0; i < cost_count(); i++) {
        const CostEntry *e = cost_entry(i);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, want[i].name);
        EXPECT_EQ(e->domain, want[i].domain) << e->name;
        EXPECT_EQ(e->outputs, want[i].outputs) << e->name;
        EXPECT_EQ(e->file_code, want[i].file_code) << e->name;
        EXPECT_EQ(find_cost(e->name), i);
    }
    EXPECT_EQ(cost_entry(-1), nullptr);
    EXPECT_EQ(cost_entry(cost_count()), nullptr);
    // Names match exactly: case, a trailing space and an underscore for the hyphen each make a
    // name unknown.
    for (const char *name : {"", "HILL", "nzac", "hill ", "j_uniward"})
        EXPECT_EQ(find_cost(name), -1) << name;
    EXPECT_EQ(find_cost(nullptr), -1);
}

TEST(CostTable, OptionsAndDefaults) {
    const CostEntry *s = cost_entry(find_cost("s-uniward"));
    const CostEntry *m = cost_entry(find_cost("mipod"));
    const CostEntry *j = cost_entry(find_cost("j-uniward"));
    EXPECT_STREQ(s->option, "sigma");
    EXPECT_EQ(s->option_default, 1.0);
    EXPECT_STREQ(m->option, "payload");
    // NaN equals nothing, itself included, so EXPECT_EQ could not check this default.
    EXPECT_TRUE(std::isnan(m->option_default)); // must be given
    EXPECT_STREQ(j->option, "sigma");
    EXPECT_EQ(j->option_default, 1.0 / 64.0);
    for (const char *name : {"hill", "wow", "uerd", "si-uniward"})
        EXPECT_EQ(cost_entry(find_cost(name))->option, nullptr) << name;
}

TEST(CostTable, RunCostGivesTheDirectCallsPrices) {
    const std::vector<uint8_t> x = picture();
    const std::vector<int16_t> c = coefficients();
    const std::vector<uint16_t> t = table();
    const CostCall call{};
    for (int32_t i = 0; i < cost_count(); i++) {
        const CostEntry *e = cost_entry(i);
        const std::string name = e->name;
        CostInput in{};
        in.pixels = x.data();
        in.rows = 24;
        in.cols = 40;
        in.coefficients = c.data();
        in.blocks_y = 3;
        in.blocks_x = 5;
        in.table = t.data();
        // The three options differ from the defaults (none, 1.0 and 1/64 = 0.015625), so a row
        // that dropped its option would give other prices. Rows without an option get 0.02 as well
        // and must ignore it.
        in.option = name == "mipod" ? 0.3 : name == "s-uniward" ? 0.5 : 0.02;
        // Both lengths are 960: 24 x 40 pixels make 3 x 5 blocks of 64 coefficients.
        const size_t n = e->domain == COST_PICTURE ? x.size() : c.size();
        std::vector<double> p(n), q(n), p0(n), q0(n);
        // Both covers start as zeros, so the comparison at the end also catches a row that writes
        // a cover when its direct call has none.
        std::vector<int16_t> cover(c.size()), cover0(c.size());
        in.cover = cover.data();
        Status st, st0;
        ASSERT_EQ(run_cost(i, &in, p.data(), q.data(), &call, &st), 0) << name << st.text;
        // Starts as a failure, so a row added to the table without a branch below is reported
        // instead of comparing untouched zeros.
        int failed = 1;
        if (name == "hill") failed = hill(x.data(), 24, 40, p0.data(), q0.data(), &call, &st0);
        if (name == "s-uniward")
            failed = s_uniward(x.data(), 24, 40, 0.5, p0.data(), q0.data(), &call, &st0);
        if (name == "wow") failed = wow(x.data(), 24, 40, p0.data(), q0.data(), &call, &st0);
        if (name == "mipod") {
            // The row has no way to pass these options in, so it has to use the same defaults
            // itself.
            const MipodOptions o = mipod_defaults();
            failed = mipod(x.data(), 24, 40, 0.3, &o, p0.data(), q0.data(), &call, &st0);
        }
        if (name == "j-uniward")
            failed = j_uniward(c.data(), 3, 5, t.data(), 0.02, p0.data(), q0.data(), &call, &st0);
        if (name == "uerd")
            failed = uerd(c.data(), 3, 5, t.data(), p0.data(), q0.data(), &call, &st0);
        if (name == "si-uniward")
            failed = si_uniward(x.data(), 24, 40, t.data(), cover0.data(), p0.data(), q0.data(),
                                &call, &st0);
        ASSERT_EQ(failed, 0) << name << " has no direct call in this test";
        EXPECT_TRUE(same_bits(p, p0)) << name;
        EXPECT_TRUE(same_bits(q, q0)) << name;
        EXPECT_EQ(cover, cover0) << name;
    }
}

TEST(CostTable, AnUnknownRowFails) {
    const CostInput in{};
    const CostCall call{};
    double p = 0, q = 0;
    // One below the first row, one past the last, and the largest index.
    for (int32_t row : {-1, cost_count(), INT32_MAX}) {
        // A fresh Status for each row keeps an earlier message from satisfying the check.
        Status st;
        EXPECT_EQ(run_cost(row, &in, &p, &q, &call, &st), 1);
        EXPECT_STREQ(st.text, MSG_COST_UNKNOWN);
    }
}

} // namespace
