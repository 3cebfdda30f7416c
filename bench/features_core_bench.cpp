// Benchmarks of the feature sets on a synthetic textured picture of 512 x 512, compressed
// with the standard luminance table at quality 75 (SI-UNIWARD's rounding of the precover,
// as in the JPEG cost functions' rows), one thread. Rows: features/dctr/<form>/rows:R/cols:C.
//
// Each row checks its features once before timing: every form gives the scalar form's
// counts and features, bit for bit, and every histogram of the 1,600 sums to 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "features_core_bench.h"
#include "features_internal.h"
#include "quill/quill.h"
#include "textures.h"

using namespace quill;

namespace {

// One picture's quantised coefficients with the table they were rounded by; by and bx count 8 x 8
// blocks, and their zeros mean nothing has been made yet.
struct Channel {
    int32_t by = 0, bx = 0;
    std::vector<uint16_t> table;
    std::vector<int16_t> coefficients;
};

// Keeps the last size made, so rows of equal size share one picture. Another size overwrites the
// same object, and references returned earlier then see the new data. Both sides must be multiples
// of 8, since by and bx round down while the arrays hold rows * cols entries.
const Channel &channel(int32_t rows, int32_t cols) {
    static Channel c;
    if (c.by != rows / 8 || c.bx != cols / 8) {
        static const int base[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
        c.table.resize(64);
        // Quality 75 scales the base table by 50 percent, rounding halves up: 16 gives 850 / 100 =
        // 8, and 11 gives 600 / 100 = 6.
        for (int i = 0; i < 64; i++) c.table[i] = uint16_t((base[i] * 50 + 50) / 100);
        const std::vector<uint8_t> picture = quill_bench::textured_picture(rows, cols, 3);
        const size_t n = size_t(rows) * size_t(cols);
        c.coefficients.resize(n);
        std::vector<double> plus(n), minus(n);
        Status st;
        // Only the coefficients are kept; the prices are dropped on return.
        si_uniward(picture.data(), rows, cols, c.table.data(), c.coefficients.data(), plus.data(),
                   minus.data(), nullptr, &st);
        c.by = rows / 8;
        c.bx = cols / 8;
    }
    return c;
}

// Returns an empty string when all checks pass, otherwise the reason for the failure.
std::string check(const Channel &c, CpuForm form) {
    std::vector<double> f(DCTR_FEATURES), plain(DCTR_FEATURES);
    std::vector<int64_t> n(DCTR_COUNTS), plain_n(DCTR_COUNTS);
    Status st;
    const uint16_t *t = c.table.data();
    if (dctr_form(c.coefficients.data(), c.by, c.bx, t, 0.0, form, f.data(), n.data(), nullptr,
                  &st))
        return st.text;
    // Five consecutive features form one histogram: h = 2 covers f[10] to f[14].
    for (int h = 0; h < DCTR_FEATURES / 5; h++) {
        double s = 0.0;
        for (int r = 0; r < 5; r++) s += f[size_t(5 * h + r)];
        // Written as a negated comparison so that a NaN sum fails too.
        if (!(std::fabs(s - 1.0) < 1e-12)) return "a histogram does not sum to 1";
    }
    if (form == FORM_SCALAR) return "";
    if (dctr_form(c.coefficients.data(), c.by, c.bx, t, 0.0, FORM_SCALAR, plain.data(),
                  plain_n.data(), nullptr, &st))
        return st.text;
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different.
    if (n != plain_n || std::memcmp(f.data(), plain.data(), 8 * DCTR_FEATURES) != 0)
        return "the form's features differ from the scalar form's";
    return "";
}

// Set by register_features and written when a row fails, so the caller's counter must outlive the
// benchmark run.
int *failures = nullptr;

void bench_dctr(benchmark::State &state, int32_t rows, int32_t cols, CpuForm form) {
    const Channel &c = channel(rows, cols);
    // Stays ahead of the state loop, which is where timing starts.
    const std::string error = check(c, form);
    if (!error.empty()) {
        (*failures)++;
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> f(DCTR_FEATURES);
    for (auto _ : state) {
        Status st;
        // Passes null for the counts, which check does request, so the rows time the call for
        // features alone.
        dctr_form(c.coefficients.data(), c.by, c.bx, c.table.data(), 0.0, form, f.data(), nullptr,
                  nullptr, &st);
        benchmark::DoNotOptimize(f.data());
        benchmark::ClobberMemory();
    }
    // Converting rows first makes the product a double, which cannot overflow int32_t.
    state.counters["pixels"] = double(rows) * cols;
}

} // namespace

void register_features(bool tiny, int *check_failures) {
    failures = check_failures;
    const int32_t rows = tiny ? 64 : 512, cols = tiny ? 48 : 512;
    for (int f = 0; f < FORM_COUNT; f++) {
        const CpuForm form = CpuForm(f);
        if (!user_has_form(USER_FEATURES, form)) continue;
        const std::string name = std::string("features/dctr/") + form_name(form) +
                                 "/rows:" + std::to_string(rows) + "/cols:" + std::to_string(cols);
        // Only stores the arguments; bench_dctr runs later, when the program runs its benchmarks.
        benchmark::internal::Benchmark *b =
            benchmark::RegisterBenchmark(name.c_str(), bench_dctr, rows, cols, form);
        b->Unit(benchmark::kMillisecond);
        if (tiny) b->Iterations(1);
    }
}
