// DCTR against its definition computed the slow way (every pixel of the decompressed
// picture and every response summed term by term), the forms against the plain one, the
// quality and step rules, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "features_internal.h"
#include "quill/features.h"
#include "reference.h"

using namespace quill;

namespace {

using quill_test::dct;

// Baseline tables (steps up to 255), as the qualities of JPEG files have them.
std::vector<uint16_t> luminance_table(int quality) {
    return quill_test::luminance_table(quality, true);
}

// Coefficients with a spread that falls off with frequency, as a photograph's do.
std::vector<int16_t> coefficients(int by, int bx, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> c(size_t(64) * by * bx);
    for (size_t i = 0; i < c.size(); i++) {
        const int kl = int(i % 64), f = 1 + kl / 8 + kl % 8;
        std::uniform_int_distribution<int> d(-12 / f, 12 / f);
        c[i] = int16_t(kl == 0 ? int(rng() % 80) - 40 : d(rng));
    }
    return c;
}

// DCTR counts straight from the definition.
std::vector<int64_t> slow_counts(const std::vector<int16_t> &c, int by, int bx,
                                 const std::vector<uint16_t> &table, double q) {
    const int rows = 8 * by, cols = 8 * bx;
    std::vector<double> x(size_t(rows) * cols);
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++) {
            const int16_t *b = &c[size_t(64) * ((i / 8) * bx + j / 8)];
            double s = 128.0;
            for (int kl = 0; kl < 64; kl++)
                s += dct(kl / 8, i % 8) * dct(kl % 8, j % 8) * table[kl] * b[kl];
            x[size_t(i) * cols + j] = s;
        }
    }
    std::vector<int64_t> counts(DCTR_COUNTS, 0);
    for (int kl = 0; kl < 64; kl++) {
        for (int i = 0; i + 8 <= rows; i++) {
            for (int j = 0; j + 8 <= cols; j++) {
                double u = 0.0;
                for (int m = 0; m < 8; m++)
                    for (int n = 0; n < 8; n++)
                        u += x[size_t(i + m) * cols + j + n] * dct(kl / 8, m) * dct(kl % 8, n);
                double ratio = std::fabs(u) / q;
                const double half = std::round(2 * ratio) / 2;
                if (std::fabs(ratio - half) < 1e-9) ratio = half;
                const int r = std::min(4, int(std::floor(ratio + 0.5)));
                counts[size_t((kl * 64 + (i % 8) * 8 + j % 8) * 5 + r)]++;
            }
        }
    }
    return counts;
}

struct Result {
    int failed;
    Status status;
    std::vector<double> features;
    std::vector<int64_t> counts;
};

Result run(const std::vector<int16_t> &c, int by, int bx, const std::vector<uint16_t> &table,
           double q, CpuForm form = FORM_BEST, const FeatureCall *call = nullptr) {
    Result r;
    r.features.assign(DCTR_FEATURES, -1.0);
    r.counts.assign(DCTR_COUNTS, -1);
    r.failed = dctr_form(c.data(), by, bx, table.data(), q, form, r.features.data(),
                         r.counts.data(), call, &r.status);
    return r;
}

const int PHASE_CLASS[8] = {0, 1, 2, 3, 4, 3, 2, 1};

TEST(Dctr, CountsAndFeaturesFollowTheDefinition) {
    // Quality 75 at its own step (4: table steps 6, 10, 14... give exact halves at the grid's
    // phase) and quality 90 at an asked step.
    struct Case {
        int by, bx, quality;
        double q;
    } cases[] = {{3, 4, 75, 0.0}, {2, 3, 90, 1.5}, {4, 2, 50, 0.0}};
    for (const Case &k : cases) {
        const std::vector<int16_t> c = coefficients(k.by, k.bx, 7u + unsigned(k.quality));
        const std::vector<uint16_t> table = luminance_table(k.quality);
        const double q = k.q ? k.q : dctr_step(k.quality);
        const Result r = run(c, k.by, k.bx, table, k.q);
        ASSERT_EQ(r.failed, 0) << r.status.text;
        const std::vector<int64_t> want = slow_counts(c, k.by, k.bx, table, q);
        EXPECT_EQ(r.counts, want) << "quality " << k.quality;
        // Every bin is used somewhere, so the case reaches the edges of the histograms.
        int64_t used[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < DCTR_COUNTS; i++) used[i % 5] += want[size_t(i)];
        for (int b = 0; b < 5; b++) EXPECT_GT(used[b], 0) << "bin " << b;
        for (int kl = 0; kl < 64; kl++) {
            int64_t pooled[25][5] = {};
            for (int a = 0; a < 8; a++)
                for (int b = 0; b < 8; b++)
                    for (int bin = 0; bin < 5; bin++)
                        pooled[PHASE_CLASS[a] * 5 + PHASE_CLASS[b]][bin] +=
                            want[size_t((kl * 64 + a * 8 + b) * 5 + bin)];
            for (int p = 0; p < 25; p++) {
                const int64_t total =
                    pooled[p][0] + pooled[p][1] + pooled[p][2] + pooled[p][3] + pooled[p][4];
                for (int bin = 0; bin < 5; bin++)
                    EXPECT_EQ(r.features[size_t((kl * 25 + p) * 5 + bin)],
                              double(pooled[p][bin]) / double(total));
            }
        }
    }
}

TEST(Dctr, EveryFormGivesThePlainFormsCounts) {
    const int by = 7, bx = 9;
    const std::vector<int16_t> c = coefficients(by, bx, 11);
    const std::vector<uint16_t> table = luminance_table(80);
    const Result plain = run(c, by, bx, table, 0.0, FORM_SCALAR);
    ASSERT_EQ(plain.failed, 0);
    for (int f = 0; f < FORM_COUNT; f++) {
        const CpuForm form = CpuForm(f);
        if (!user_has_form(USER_FEATURES, form)) continue;
        EXPECT_EQ(feature_form(form), form);
        const Result r = run(c, by, bx, table, 0.0, form);
        ASSERT_EQ(r.failed, 0);
        EXPECT_EQ(r.counts, plain.counts) << form_name(form);
        EXPECT_EQ(std::memcmp(r.features.data(), plain.features.data(), 8 * DCTR_FEATURES), 0)
            << form_name(form);
    }
    // The public entry, and a form asked for by name.
    std::vector<double> best(DCTR_FEATURES);
    FeatureCall scalar{};
    scalar.form = "scalar";
    Status st;
    ASSERT_EQ(dctr(c.data(), by, bx, table.data(), 0.0, best.data(), nullptr, &scalar, &st), 0);
    EXPECT_EQ(best, plain.features);
}

TEST(Dctr, QualityAndStep) {
    for (int quality = 1; quality <= 100; quality++)
        EXPECT_EQ(jpeg_quality(luminance_table(quality).data()), quality);
    EXPECT_EQ(dctr_step(75), 4.0);
    EXPECT_EQ(dctr_step(95), 0.8);
    EXPECT_EQ(dctr_step(50), 8.0);
    EXPECT_EQ(dctr_step(25), 16.0);
    EXPECT_EQ(dctr_step(100), 0.5);
}

int polls = 0;
int cancel_ninth(void *) {
    return ++polls >= 9;
}

TEST(Dctr, Refusals) {
    const std::vector<int16_t> c = coefficients(4, 4, 3);
    const std::vector<uint16_t> table = luminance_table(75);
    EXPECT_STREQ(run(c, 1, 4, table, 0.0).status.text, MSG_FEATURE_BLOCKS);
    EXPECT_STREQ(run(c, 4, 1, table, 0.0).status.text, MSG_FEATURE_BLOCKS);
    for (double q : {-1.0, std::nan(""), HUGE_VAL})
        EXPECT_STREQ(run(c, 4, 4, table, q).status.text, MSG_FEATURE_STEP);
    std::vector<uint16_t> zero = table;
    zero[5] = 0;
    EXPECT_STREQ(run(c, 4, 4, zero, 0.0).status.text, MSG_TABLE_VALUE);
    std::vector<int16_t> wide = c;
    wide[70] = 2000;
    EXPECT_STREQ(run(wide, 4, 4, table, 0.0).status.text, MSG_AC_RANGE);
    FeatureCall tight{};
    tight.max_memory = 1000;
    const Result small = run(c, 4, 4, table, 0.0, FORM_BEST, &tight);
    EXPECT_EQ(small.failed, 1);
    EXPECT_EQ(std::strncmp(small.status.text, "Not enough memory", 17), 0) << small.status.text;
    EXPECT_EQ(small.features[0], -1.0); // refused before any work
    // A cancel check that stops the call at its ninth poll, within the rows (one poll per
    // block row of the decompression, 7, then one every 32 rows of the 49 of responses).
    const std::vector<int16_t> big = coefficients(7, 4, 5);
    FeatureCall stop{};
    stop.cancel = cancel_ninth;
    polls = 0;
    const Result cut = run(big, 7, 4, table, 0.0, FORM_BEST, &stop);
    EXPECT_EQ(cut.failed, 1);
    EXPECT_STREQ(cut.status.text, MSG_INTERRUPTED);
    EXPECT_EQ(polls, 9);
}

} // namespace
