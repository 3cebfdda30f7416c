// Benchmarks of the JPEG cost functions on a synthetic textured picture (512 x 512 and
// 3000 x 4000, 12 megapixels) compressed with the standard luminance table at quality 75:
// the cover coefficients are SI-UNIWARD's own rounding of the precover. Rows:
// costs/<cost>/<form>/rows:R/cols:C (UERD has the plain form only). At 12 megapixels the rows
// time repeated calls (a call before the timing, then 3 timed calls, each taking the heap that
// the one before kept), and .../first:1 rows the first call of a process: the kept heaps
// given back (untimed) before each of 3 timed calls, so that each maps and touches a fresh one.
//
// Each row checks its prices once before timing: every form gives the scalar form's bits
// (at 512 x 512; at 12 megapixels the scalar form is left out), and every price is +Inf
// or a finite number of at least 0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "costs_jpeg_bench.h"
#include "jpeg.h"
#include "quill/quill.h"
#include "textures.h"
#include "wavelet.h"

using namespace quill;

namespace {

// Values index COST_NAMES, and register_costs_jpeg loops over them as 0 to 2; keep all three in
// step.
enum Cost { COST_J_UNIWARD, COST_UERD, COST_SI_UNIWARD };
const char *const COST_NAMES[] = {"j_uniward", "uerd", "si_uniward"};

// A picture and its compressed form: precover and coefficients hold rows x cols entries each, the
// table 64.
struct Cover {
    int32_t rows = 0, cols = 0;
    std::vector<uint8_t> precover;
    std::vector<uint16_t> table;
    std::vector<int16_t> coefficients;
};

Cover *cover_for(int32_t rows, int32_t cols) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Cover>> made;
    std::unique_ptr<Cover> &c = made[{rows, cols}];
    if (!c) {
        c.reset(new Cover);
        c->rows = rows;
        c->cols = cols;
        c->precover = quill_bench::textured_picture(rows, cols, 3);
        c->table = quill_bench::quality_75();
        const size_t n = size_t(rows) * size_t(cols);
        c->coefficients.resize(n);
        std::vector<double> plus(n), minus(n);
        Status st;
        si_uniward(c->precover.data(), rows, cols, c->table.data(), c->coefficients.data(),
                   plus.data(), minus.data(), nullptr, &st);
    }
    return c.get();
}

int run(Cost cost, const Cover *c, CostForm form, double *plus, double *minus, Status *st) {
    // The coefficient functions count in 8 x 8 blocks: 3000 x 4000 becomes 375 x 500. Both sides
    // must be multiples of 8, or the block grid would not cover the whole array.
    const int32_t by = c->rows / 8, bx = c->cols / 8;
    switch (cost) {
    case COST_J_UNIWARD:
        return j_uniward_form(c->coefficients.data(), by, bx, c->table.data(), 1.0 / 64, plus,
                              minus, nullptr, form, WAVELET_ORIGIN, 0, st);
    case COST_UERD:
        return uerd(c->coefficients.data(), by, bx, c->table.data(), plus, minus, nullptr, st);
    default: {
        // SI-UNIWARD writes coefficients as well as prices. The cover is shared between rows and
        // const, so they go to a scratch vector, whose allocation is part of each timed call.
        std::vector<int16_t> out(c->coefficients.size());
        return si_uniward_form(c->precover.data(), c->rows, c->cols, c->table.data(), out.data(),
                               plus, minus, nullptr, form, st);
    }
    }
}

// Gives an empty string on success, otherwise the reason for skipping the row.
std::string check(Cost cost, const Cover *c, CostForm form) {
    const size_t n = c->coefficients.size();
    std::vector<double> plus(n), minus(n);
    Status st;
    if (run(cost, c, form, plus.data(), minus.data(), &st)) return st.text;
    // Written as "not at least 0" because any comparison with NaN is false, so NaN is caught too,
    // while +Inf passes.
    for (size_t i = 0; i < n; i++)
        if (!(plus[i] >= 0.0) || !(minus[i] >= 0.0)) return "a price is negative or NaN";
    // Above 2^20 pixels the scalar comparison is left out: 512 x 512 is 262144 and is compared,
    // 3000 x 4000 is 12000000 and is not. The range check above still applies to both.
    if (cost == COST_UERD || form == COST_FORM_SCALAR || c->rows * int64_t(c->cols) > 1 << 20)
        return "";
    std::vector<double> sp(n), sm(n);
    if (run(cost, c, COST_FORM_SCALAR, sp.data(), sm.data(), &st)) return st.text;
    if (sp != plus || sm != minus) return "the form's prices differ from the scalar form's";
    return "";
}

// Set at registration and used when the rows run, so the caller's counter must still exist then.
int *failures = nullptr;

void bench_cost(benchmark::State &state, Cost cost, int32_t rows, int32_t cols, CostForm form,
                bool first) {
    const Cover *c = cover_for(rows, cols);
    const std::string error = check(cost, c, form);
    if (!error.empty()) {
        (*failures)++;
        state.SkipWithError(error.c_str());
        return;
    }
    const size_t n = c->coefficients.size();
    std::vector<double> plus(n), minus(n);
    Status st;
    run(cost, c, form, plus.data(), minus.data(), &st); // the caller's arrays touched
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            release_cached_memory();
            state.ResumeTiming();
        }
        run(cost, c, form, plus.data(), minus.data(), &st);
        benchmark::DoNotOptimize(plus.data());
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = double(n);
}

} // namespace

void register_costs_jpeg(bool tiny, int *check_failures) {
    failures = check_failures;
    const int32_t sizes[2][2] = {{512, 512}, {3000, 4000}};
    for (int s = 0; s < (tiny ? 1 : 2); s++) {
        const int32_t rows = tiny ? 64 : sizes[s][0], cols = tiny ? 48 : sizes[s][1];
        for (int cost = 0; cost < 3; cost++) {
            for (int f = 0; f < COST_FORM_COUNT; f++) {
                const CostForm form = CostForm(f);
                if (!cost_form_available(form) || (cost == COST_UERD && f > 0)) continue;
                if (s == 1 && form == COST_FORM_SCALAR && cost != COST_UERD) continue;
                // The first call at 12 megapixels in the fastest form (and UERD's one).
                const bool best = form == form_for(USER_COSTS, FORM_BEST, 0) || cost == COST_UERD;
                for (int first = 0; first < (s == 1 && best ? 2 : 1); first++) {
                    const std::string name =
                        std::string("costs/") + COST_NAMES[cost] + "/" + cost_form_name(form) +
                        "/rows:" + std::to_string(rows) + "/cols:" + std::to_string(cols) +
                        (first ? "/first:1" : "");
                    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
                        name.c_str(), bench_cost, Cost(cost), rows, cols, form, first == 1);
                    b->Unit(benchmark::kMillisecond);
                    if (tiny)
                        b->Iterations(1);
                    else if (s == 1)
                        b->Iterations(3);
                }
            }
        }
    }
}
