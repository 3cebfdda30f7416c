// The picture costs on a textured picture: 512 x 512 in every kernel form, and 12
// megapixels (3000 x 4000) in the fastest. Each row first checks, outside the timing, that
// its form gives the plain form's prices bit for bit (on the 512 x 512 picture).
//
// Rows: costs/<cost>/<form>/rows:R/cols:C; MiPOD at 0.4 bits per pixel. Each row makes one call
// before the timing, so that the timed calls are repeated ones, each taking the heap that the
// one before kept (3 of them at 12 megapixels); the .../first:1 rows at 12 megapixels time the
// first call of a process instead: the kept heaps given back (untimed) before each call.
#include "costs_bench.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "costs_internal.h"
#include "textures.h"

using namespace quill;

namespace {

// The caller's failure counter, set by register_costs. The rows run long after registration, so
// the integer it points to must outlive them.
int *failures = nullptr;

// Values index COST_NAMES and are looped from the first to the last in register_costs, so a new
// cost must be added to both lists in the same place, and to run.
enum Cost { COST_HILL, COST_S_UNIWARD, COST_WOW, COST_MIPOD };
const char *const COST_NAMES[] = {"hill", "s_uniward", "wow", "mipod"};

// Calls one cost function with the settings shared by checks and timing, so both measure the same
// work. HILL takes no form and ignores the argument. Nonzero means failure, with the text in st.
int run(Cost cost, CostForm form, const std::vector<uint8_t> &pixels, int32_t rows, int32_t cols,
        double *plus, double *minus, Status *st) {
    const uint8_t *p = pixels.data();
    switch (cost) {
    case COST_HILL:
        return hill(p, rows, cols, plus, minus, nullptr, st);
    case COST_S_UNIWARD:
        return s_uniward_with(p, rows, cols, 1.0, 8, form, plus, minus, nullptr, st);
    case COST_WOW:
        return wow_with(p, rows, cols, 8, form, plus, minus, nullptr, st);
    default: {
        const MipodOptions o = mipod_defaults();
        return mipod_with(p, rows, cols, 0.4, &o, form, plus, minus, nullptr, nullptr, st);
    }
    }
}

// The form's prices against the plain form's on a 512 x 512 picture (HILL has one form).
bool check_form(Cost cost, CostForm form, benchmark::State &state) {
    if (cost == COST_HILL || form == COST_FORM_SCALAR) return true;
    const int32_t side = 512;
    const std::vector<uint8_t> pic = quill_bench::textured_picture(side, side, 7);
    const size_t n = pic.size();
    std::vector<double> p0(n), m0(n), p1(n), m1(n);
    Status st;
    // The first nonzero result ends the chain, so prices are compared only after both runs
    // succeed. Comparing bytes is stricter than ==: 0.0 and -0.0 would count as different.
    if (run(cost, COST_FORM_SCALAR, pic, side, side, p0.data(), m0.data(), &st) ||
        run(cost, form, pic, side, side, p1.data(), m1.data(), &st) ||
        std::memcmp(p0.data(), p1.data(), n * sizeof(double)) ||
        std::memcmp(m0.data(), m1.data(), n * sizeof(double))) {
        state.SkipWithError("prices differ from the plain form's");
        ++*failures;
        return false;
    }
    return true;
}

void bench_cost(benchmark::State &state, Cost cost, CostForm form, int32_t rows, int32_t cols,
                bool check, bool first) {
    if (check && !check_form(cost, form, state)) return;
    const std::vector<uint8_t> pic = quill_bench::textured_picture(rows, cols, 11);
    std::vector<double> plus(pic.size()), minus(pic.size());
    Status st;
    run(cost, form, pic, rows, cols, plus.data(), minus.data(), &st); // checked in the loop
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            release_cached_memory();
            state.ResumeTiming();
        }
        if (run(cost, form, pic, rows, cols, plus.data(), minus.data(), &st)) {
            state.SkipWithError(st.text);
            ++*failures;
            return;
        }
        benchmark::DoNotOptimize(plus.data());
    }
    state.counters["n"] = double(pic.size());
}

} // namespace

void register_costs(bool tiny, int *check_failures) {
    failures = check_failures;
    struct Size {
        int32_t rows, cols;
        bool every_form;
    };
    const Size sizes[2] = {{tiny ? 40 : 512, tiny ? 40 : 512, true},
                           {tiny ? 30 : 3000, tiny ? 50 : 4000, false}};
    for (int c = COST_HILL; c <= COST_MIPOD; c++) {
        for (const Size &s : sizes) {
            for (int f = 0; f < COST_FORM_COUNT; f++) {
                const CostForm form = CostForm(f);
                if (!cost_form_available(form)) continue;
                if (c == COST_HILL && f > 0) continue; // one form
                // The fastest form only (HILL has the plain one).
                const bool faster = c != COST_HILL && form != form_for(USER_COSTS, FORM_BEST, 0);
                if (!s.every_form && faster) continue;
                for (int first = 0; first < (s.every_form ? 1 : 2); first++) {
                    const std::string name =
                        std::string("costs/") + COST_NAMES[c] + "/" + cost_form_name(form) +
                        "/rows:" + std::to_string(s.rows) + "/cols:" + std::to_string(s.cols) +
                        (first ? "/first:1" : "");
                    auto *b =
                        benchmark::RegisterBenchmark(name.c_str(), bench_cost, Cost(c), form,
                                                     s.rows, s.cols, s.every_form, first == 1);
                    b->Unit(benchmark::kMillisecond);
                    if (tiny)
                        b->Iterations(1);
                    else if (!s.every_form)
                        b->Iterations(3);
                }
            }
        }
    }
}
