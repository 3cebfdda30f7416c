// Benchmarks of quill: both forward passes in every available form, extraction, the whole
// embedder, and how time and heap grow with the cover length and the height; the rows of
// the whole call as users make it come from call_bench.cpp, the +-1 embedder against one
// binary embedding from ternary_bench.cpp, the cost functions from costs_bench.cpp.
//
// Every benchmark first checks its own result once, outside the timing: a pass against the
// plain form (same cost, same path-store bytes) and against the stego vector it leads to
// (its syndrome is the message, its changed prices add up to the cost); extraction against
// a plain syndrome. A failed check skips the benchmark with an error and makes the program
// exit with status 1, so a fast wrong kernel cannot post a figure.
//
// QUILL_BENCH_TINY=1 runs every benchmark once on a small input (the smoke test).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "call_bench.h"
#include "checkpoint.h"
#include "costs_bench.h"
#include "costs_jpeg_bench.h"
#include "features_core_bench.h"
#include "forward.h"
#include "heap_track.h"
#include "plan.h"
#include "quill/quill.h"
#include "ternary_bench.h"

using namespace quill;

namespace {

constexpr int32_t MIN_HEIGHT = 7;
constexpr int32_t MAX_HEIGHT = 14;
constexpr int32_t SCALE_HEIGHT = 10;

enum Operation {
    OP_REAL_PASS,
    OP_BYTE_PASS,
    OP_EMBED,
    OP_EXTRACT,
    OP_SCALE_EMBED,
    OP_SCALE_PASS,
    OP_EMBED_POLLED,
    OP_BOUNDED_EMBED,
    OP_BACKTRACK
};
const char *const OPERATION_NAMES[] = {"forward_real", "forward_byte",  "embed",
                                       "extract",      "scale_embed",   "scale_pass",
                                       "embed_polled", "bounded_embed", "backtrack"};

// Budget of the bounded-mode rows when the full path store exceeds it.
constexpr uint64_t BOUNDED_BUDGET = uint64_t(64) << 20;

bool tiny_sizes = false;
int check_failures = 0;

// Cover length of the pass and embed benchmarks at height h: 2^26 state updates a call,
// at most 65536 and at least 4096 elements, so that the plain form at h = 14 stays within
// a fraction of a second a call; the tables report figures per element.
int32_t pass_length(int32_t h) {
    if (tiny_sizes) return 192;
    int64_t n = (int64_t(1) << 26) >> h;
    if (n > 65536) n = 65536;
    if (n < 4096) n = 4096;
    return int32_t(n);
}

int32_t extract_length() {
    return tiny_sizes ? 4096 : 1 << 22;
}

// One input at payload 1/2: random cover and message bits, real and byte prices, the plan.
struct Input {
    int64_t id = 0; // tells inputs apart even when one reuses another's address
    int32_t n = 0, m = 0, h = 0;
    std::vector<uint8_t> cover, message, byte_prices;
    std::vector<double> real_prices;
    MatrixPlan plan{};
    bool planned = false;
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input() {
        if (planned) matrix_plan_release(&plan);
    }
};

std::unique_ptr<Input> make_input(int32_t n, int32_t h) {
    static int64_t made = 0;
    std::unique_ptr<Input> in(new Input);
    in->id = ++made;
    in->n = n;
    in->m = n / 2;
    in->h = h;
    std::mt19937 rng(uint32_t(n) * 31u + uint32_t(h));
    std::uniform_int_distribution<int> bit(0, 1), byte(1, 12);
    std::uniform_real_distribution<double> real(0.25, 8.0);
    in->cover.resize(size_t(n));
    in->byte_prices.resize(size_t(n));
    in->real_prices.resize(size_t(n));
    in->message.resize(size_t(in->m));
    for (int32_t k = 0; k < n; k++) {
        in->cover[size_t(k)] = uint8_t(bit(rng));
        in->byte_prices[size_t(k)] = uint8_t(byte(rng));
        in->real_prices[size_t(k)] = real(rng);
    }
    for (int32_t j = 0; j < in->m; j++) in->message[size_t(j)] = uint8_t(bit(rng));
    Status st;
    in->planned = matrix_plan_build(&in->plan, n, in->m, h, nullptr, &st) == 0;
    return in;
}

// The last input made; the benchmarks run in order of height, so one is enough.
Input *input_for(int32_t n, int32_t h) {
    static std::unique_ptr<Input> last;
    if (!last || last->n != n || last->h != h) {
        last.reset();
        last = make_input(n, h);
    }
    return last.get();
}

PassInput pass_input(const Input *in, bool real, uint8_t *path_store) {
    PassInput p{};
    p.cover = in->cover.data();
    p.n = in->n;
    p.message = in->message.data();
    p.m = in->m;
    p.prices = real ? static_cast<const void *>(in->real_prices.data())
                    : static_cast<const void *>(in->byte_prices.data());
    p.h = in->h;
    p.state_count = state_count_of(in->h);
    p.words_per_column = p.state_count / 32;
    p.widths = in->plan.widths;
    p.kinds = in->plan.kinds;
    p.narrow = in->plan.narrow;
    p.wide = in->plan.wide;
    p.path_store = path_store;
    return p;
}

int64_t path_store_bytes(int32_t n, int32_t h) {
    return int64_t(n) * state_count_of(h) / 8;
}

// The syndrome bit by bit, row by row of each column, cut at the bottom edge of H.
std::vector<uint8_t> plain_syndrome(const Input *in, const uint8_t *stego) {
    std::vector<uint8_t> out(size_t(in->m), 0);
    int64_t k = 0;
    for (int32_t j = 0; j < in->m; j++) {
        const uint32_t *columns = in->plan.kinds[j] ? in->plan.wide : in->plan.narrow;
        const int32_t rows = in->m - j < in->h ? in->m - j : in->h;
        for (int32_t t = 0; t < in->plan.widths[j]; t++, k++) {
            if (!stego[k]) continue;
            for (int32_t r = 0; r < rows; r++)
                if ((columns[t] >> r) & 1) out[size_t(j + r)] ^= 1;
        }
    }
    return out;
}

bool same_bits(const std::vector<uint8_t> &a, const uint8_t *b) {
    for (size_t j = 0; j < a.size(); j++)
        if ((a[j] != 0) != (b[j] != 0)) return false;
    return true;
}

// Price of turning the cover into the stego vector, summed as the pass sums it.
double changed_price(const Input *in, const uint8_t *stego, bool real) {
    float total = 0.0f;
    int64_t whole = 0;
    for (int32_t k = 0; k < in->n; k++) {
        if ((in->cover[size_t(k)] != 0) == (stego[k] != 0)) continue;
        if (real)
            total = total + float(in->real_prices[size_t(k)]);
        else
            whole += in->byte_prices[size_t(k)];
    }
    return real ? double(total) : double(whole);
}

int run_pass(const PassInput *p, bool real, PassForm form, double *cost, Status *st) {
    return real ? forward_pass_real(p, form, cost, st) : forward_pass_byte(p, form, cost, st);
}

// The stego vector that a filled path store leads to must carry the message at the cost.
std::string check_path(const Input *in, const uint8_t *path, double cost, bool real) {
    std::vector<uint8_t> stego(size_t(in->n));
    backtrack(path, state_count_of(in->h) / 32, in->message.data(), in->plan.widths, in->plan.kinds,
              in->plan.narrow, in->plan.wide, in->m, in->h, in->n, stego.data());
    if (!same_bits(plain_syndrome(in, stego.data()), in->message.data()))
        return "the stego vector's syndrome is not the message";
    if (changed_price(in, stego.data(), real) != cost)
        return "the cost is not the price of the changed elements";
    return "";
}

// Plain-form result of one pass, kept for the other forms at the same input.
struct Reference {
    int64_t input = 0;
    bool real = false;
    double cost = 0;
    std::string error;
    std::vector<uint8_t> path;
};

const Reference &reference_for(const Input *in, bool real) {
    static Reference ref;
    if (ref.input == in->id && ref.real == real) return ref;
    ref.input = in->id;
    ref.real = real;
    ref.error.clear();
    ref.path.assign(size_t(path_store_bytes(in->n, in->h)), 0);
    PassInput p = pass_input(in, real, ref.path.data());
    Status st;
    if (run_pass(&p, real, FORM_SCALAR, &ref.cost, &st))
        ref.error = std::string("plain form failed: ") + st.text;
    else
        ref.error = check_path(in, ref.path.data(), ref.cost, real);
    return ref;
}

std::string check_pass(const Input *in, bool real, PassForm form, std::vector<uint8_t> *path) {
    if (!in->planned) return "no matrix for this input";
    const Reference &ref = reference_for(in, real);
    if (!ref.error.empty()) return ref.error;
    std::memset(path->data(), 0xA5, path->size());
    PassInput p = pass_input(in, real, path->data());
    Status st;
    double cost = -1;
    if (run_pass(&p, real, form, &cost, &st)) return std::string("pass failed: ") + st.text;
    char text[160];
    if (cost != ref.cost) {
        std::snprintf(text, sizeof text, "cost differs from the plain form (%.9g, plain %.9g)",
                      cost, ref.cost);
        return text;
    }
    for (size_t i = 0; i < path->size(); i++) {
        if ((*path)[i] == ref.path[i]) continue;
        const int64_t column_bytes = state_count_of(in->h) / 8;
        std::snprintf(text, sizeof text,
                      "path bits differ from the plain form (element %lld, states %lld to %lld)",
                      (long long)(int64_t(i) / column_bytes),
                      (long long)(int64_t(i) % column_bytes * 8),
                      (long long)(int64_t(i) % column_bytes * 8 + 7));
        return text;
    }
    return check_path(in, path->data(), cost, real);
}

// Outcome of each benchmark's check, made on its first run (the framework calls a
// benchmark several times while it settles the iteration count).
struct Check {
    std::string error;
    int64_t peak = 0; // heap peak of the checked call, for the embedder
};
std::map<std::string, Check> checks;

// Reports a failed check; the benchmark then runs no iteration.
bool failed(benchmark::State &state, const Check &check) {
    if (check.error.empty()) return false;
    state.SkipWithError(check.error.c_str());
    return true;
}

void record(const std::string &name, const Check &check) {
    checks[name] = check;
    if (check.error.empty()) return;
    check_failures++;
    std::fprintf(stderr, "quill_bench: %s: %s\n", name.c_str(), check.error.c_str());
}

void set_counters(benchmark::State &state, int32_t n, int32_t h, int form) {
    state.counters["n"] = n;
    state.counters["h"] = h;
    state.counters["form"] = form;
    state.counters["elements_per_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["state_updates_per_s"] = benchmark::Counter(
        double(n) * double(int64_t(1) << h), benchmark::Counter::kIsIterationInvariantRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void bench_pass(benchmark::State &state, bool real, PassForm form, int32_t n, int32_t h,
                std::string name) {
    Input *in = input_for(n, h);
    std::vector<uint8_t> path(size_t(path_store_bytes(n, h)));
    if (!checks.count(name)) record(name, Check{check_pass(in, real, form, &path), 0});
    if (failed(state, checks[name])) return;
    PassInput p = pass_input(in, real, path.data());
    for (auto _ : state) {
        double cost;
        Status st;
        run_pass(&p, real, form, &cost, &st);
        benchmark::DoNotOptimize(cost);
        benchmark::ClobberMemory();
    }
    set_counters(state, n, h, int(form));
}

// The output provider of the benchmarks: a buffer made before the call.
struct OutputBuffer {
    std::vector<uint8_t> bytes;
};

uint8_t *provide(void *context, int64_t bytes) {
    OutputBuffer *out = static_cast<OutputBuffer *>(context);
    return int64_t(out->bytes.size()) >= bytes ? out->bytes.data() : nullptr;
}

EmbedCall embed_call(const Input *in, OutputBuffer *out, uint64_t max_memory = 0) {
    EmbedCall call{};
    call.cover = in->cover.data();
    call.n = in->n;
    call.message = in->message.data();
    call.m = in->m;
    call.prices = in->real_prices.data();
    call.price_count = in->n;
    call.price_class = PRICES_REAL;
    call.h = in->h;
    call.warning = nullptr;
    call.warning_context = nullptr;
    call.stego = provide;
    call.stego_context = out;
    call.max_memory = max_memory;
    return call;
}

// Budget that puts a call in the bounded mode: BOUNDED_BUDGET, or the least the bounded
// mode needs when the full path store fits in BOUNDED_BUDGET.
uint64_t bounded_budget(const Input *in) {
    PassInput p = pass_input(in, true, nullptr);
    const MemoryPlan full = segment_plan(&p, 0, 1, in->n);
    return full.bytes > BOUNDED_BUDGET ? BOUNDED_BUDGET : bounded_plan(&p, 0, 1).bytes;
}

// Bytes that the embedder needs besides the path store: the real pass's state costs (with
// the alignment slack), the block plan and both submatrices.
int64_t state_array_bytes(int32_t h) {
    const int64_t states = state_count_of(h);
    return 4 * states + int64_t(STATE_ALIGNMENT);
}

int64_t plan_bytes(const Input *in) {
    int32_t lo = in->n / in->m, hi = (in->n + in->m - 1) / in->m;
    return 8 * int64_t(in->m) + 4 * int64_t(lo + hi);
}

// One embedding with the heap counted; the result is checked like a pass's, and a call
// with a budget against the same call without one (same cost, same stego vector).
std::string check_embed(const Input *in, OutputBuffer *out, int64_t *peak, uint64_t max_memory) {
    if (!in->planned) return "no matrix for this input";
    EmbedCall call = embed_call(in, out, max_memory);
    double cost = -1;
    Status st;
    release_cached_memory(); // the peak of a call that maps its own path store
    heap_track_begin();
    const int result = embed_message(&call, &cost, &st);
    *peak = heap_track_end();
    if (result) return std::string("embed_message failed: ") + st.text;
    if (!same_bits(plain_syndrome(in, out->bytes.data()), in->message.data()))
        return "the stego vector's syndrome is not the message";
    if (changed_price(in, out->bytes.data(), true) != cost)
        return "the cost is not the price of the changed elements";
    if (max_memory) {
        OutputBuffer whole;
        whole.bytes.assign(out->bytes.size(), 0);
        EmbedCall unbounded = embed_call(in, &whole);
        double whole_cost = -1;
        if (embed_message(&unbounded, &whole_cost, &st))
            return std::string("embed_message without a budget failed: ") + st.text;
        if (std::memcmp(&whole_cost, &cost, sizeof cost) != 0 || whole.bytes != out->bytes)
            return "cost or stego vector differs from the call without a budget";
    }
    return "";
}

// A cancel check that never cancels: what a host's poll of its interrupt flag costs.
int never_cancel(void *context) {
    ++*static_cast<int64_t *>(context);
    return 0;
}

void bench_embed(benchmark::State &state, int32_t n, int32_t h, std::string name, bool polled,
                 bool bounded) {
    Input *in = input_for(n, h);
    OutputBuffer out;
    out.bytes.assign(size_t(n), 0);
    const uint64_t max_memory = bounded && in->planned ? bounded_budget(in) : 0;
    if (!checks.count(name)) {
        Check check;
        check.error = check_embed(in, &out, &check.peak, max_memory);
        record(name, check);
    }
    if (failed(state, checks[name])) return;
    const int64_t peak = checks[name].peak;
    EmbedCall call = embed_call(in, &out, max_memory);
    int64_t polls = 0;
    if (polled) {
        call.cancel = never_cancel;
        call.cancel_context = &polls;
    }
    for (auto _ : state) {
        double cost;
        Status st;
        embed_message(&call, &cost, &st);
        benchmark::DoNotOptimize(cost);
        benchmark::ClobberMemory();
    }
    set_counters(state, n, h, int(best_form()));
    state.counters["peak_heap_bytes"] = double(peak);
    state.counters["path_store_bytes"] = double(path_store_bytes(n, h));
    state.counters["state_array_bytes"] = double(state_array_bytes(h));
    state.counters["plan_bytes"] = double(plan_bytes(in));
    state.counters["max_memory"] = double(max_memory);
    if (polled)
        state.counters["polls"] =
            benchmark::Counter(double(polls), benchmark::Counter::kAvgIterations);
}

// Random stego bits at payload 1/2.
void bench_extract(benchmark::State &state, int32_t n, int32_t h, std::string name) {
    Input *in = input_for(n, h);
    OutputBuffer out;
    out.bytes.assign(size_t(in->m), 0);
    const uint8_t *stego = in->cover.data();
    Status st;
    if (!checks.count(name)) {
        Check check;
        if (!in->planned)
            check.error = "no matrix for this input";
        else if (extract_message(stego, n, in->m, h, provide, &out, &st))
            check.error = std::string("extract_message failed: ") + st.text;
        else if (!same_bits(plain_syndrome(in, stego), out.bytes.data()))
            check.error = "the message differs from the plain syndrome";
        record(name, check);
    }
    if (failed(state, checks[name])) return;
    for (auto _ : state) {
        extract_message(stego, n, in->m, h, provide, &out, &st);
        benchmark::ClobberMemory();
    }
    set_counters(state, n, h, -1);
}

// The backward walk alone, through a path store that the plain real pass filled (the check
// of that pass runs first). Covers of 512 x 512 elements: a path store of 4 to 128 MiB,
// beyond the caches from h = 10 up.
void bench_backtrack(benchmark::State &state, int32_t n, int32_t h, std::string name) {
    Input *in = input_for(n, h);
    if (!checks.count(name)) {
        Check check;
        if (!in->planned)
            check.error = "no matrix for this input";
        else
            check.error = reference_for(in, true).error;
        record(name, check);
    }
    if (failed(state, checks[name])) return;
    const Reference &ref = reference_for(in, true);
    std::vector<uint8_t> stego(size_t(in->n));
    for (auto _ : state) {
        backtrack(ref.path.data(), state_count_of(h) / 32, in->message.data(), in->plan.widths,
                  in->plan.kinds, in->plan.narrow, in->plan.wide, in->m, h, n, stego.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, h, -1);
}

void add(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMicrosecond);
    if (tiny_sizes) b->Iterations(1);
}

std::string bench_name(Operation op, const char *form, int32_t h, int32_t n) {
    return std::string(OPERATION_NAMES[op]) + "/" + form + "/h:" + std::to_string(h) +
           "/n:" + std::to_string(n);
}

void register_all() {
    for (int32_t h = MIN_HEIGHT; h <= MAX_HEIGHT; h++) {
        const int32_t n = pass_length(h);
        for (int real = 1; real >= 0; real--) {
            for (int f = 0; f < FORM_COUNT; f++) {
                const PassForm form = PassForm(f);
                if (!form_available(form)) continue;
                std::string name =
                    bench_name(real ? OP_REAL_PASS : OP_BYTE_PASS, form_name(form), h, n);
                add(benchmark::RegisterBenchmark(name.c_str(), bench_pass, real != 0, form, n, h,
                                                 name));
            }
        }
        std::string name = bench_name(OP_EMBED, form_name(best_form()), h, n);
        add(benchmark::RegisterBenchmark(name.c_str(), bench_embed, n, h, name, false, false));
        name = bench_name(OP_EMBED_POLLED, form_name(best_form()), h, n);
        add(benchmark::RegisterBenchmark(name.c_str(), bench_embed, n, h, name, true, false));
        name = bench_name(OP_EXTRACT, "plain", h, extract_length());
        add(benchmark::RegisterBenchmark(name.c_str(), bench_extract, extract_length(), h, name));
    }
    const int32_t walk_length = tiny_sizes ? 4096 : 512 * 512;
    for (int32_t h : {7, 10, 12}) {
        std::string name = bench_name(OP_BACKTRACK, "plain", h, walk_length);
        add(benchmark::RegisterBenchmark(name.c_str(), bench_backtrack, walk_length, h, name));
    }
    // Growth with the cover length at the default height: whole call, pass alone, and the
    // whole call in the bounded mode.
    const int32_t lengths[] = {1000, 3000, 10000, 30000, 100000, 300000, 1000000, 2000000};
    for (int32_t n : lengths) {
        if (tiny_sizes && n > 1000) break;
        std::string name = bench_name(OP_SCALE_EMBED, form_name(best_form()), SCALE_HEIGHT, n);
        add(benchmark::RegisterBenchmark(name.c_str(), bench_embed, n, SCALE_HEIGHT, name, false,
                                         false));
        name = bench_name(OP_BOUNDED_EMBED, form_name(best_form()), SCALE_HEIGHT, n);
        add(benchmark::RegisterBenchmark(name.c_str(), bench_embed, n, SCALE_HEIGHT, name, false,
                                         true));
        name = bench_name(OP_SCALE_PASS, form_name(best_form()), SCALE_HEIGHT, n);
        add(benchmark::RegisterBenchmark(name.c_str(), bench_pass, true, best_form(), n,
                                         SCALE_HEIGHT, name));
    }
}

} // namespace

int main(int argc, char **argv) {
    const char *tiny = std::getenv("QUILL_BENCH_TINY");
    tiny_sizes = tiny && *tiny && std::strcmp(tiny, "0") != 0;
    register_all();
    register_call_benchmarks(tiny_sizes);
    register_ternary(tiny_sizes, &check_failures);
    register_costs(tiny_sizes, &check_failures);
    register_costs_jpeg(tiny_sizes, &check_failures);
    register_features(tiny_sizes, &check_failures);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    std::string forms;
    for (int f = 0; f < FORM_COUNT; f++)
        if (form_available(PassForm(f)))
            forms += std::string(forms.empty() ? "" : ", ") + form_name(PassForm(f));
    benchmark::AddCustomContext("quill_forms", forms);
    benchmark::AddCustomContext("quill_best_form", form_name(best_form()));
    benchmark::AddCustomContext("quill_forms_in_use", forms_in_use());
    // The form that embed_message runs for each pass and height of the rows.
    for (int byte_pass = 0; byte_pass < 2; byte_pass++) {
        std::string runs;
        for (int32_t h = MIN_HEIGHT; h <= MAX_HEIGHT; h++)
            runs += std::string(runs.empty() ? "" : ",") + std::to_string(h) + ":" +
                    form_name(pass_form(FORM_BEST, byte_pass, state_count_of(h)));
        benchmark::AddCustomContext(byte_pass ? "quill_runs_byte" : "quill_runs_real", runs);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    check_failures += call_benchmark_failures();
    if (check_failures) {
        std::fprintf(stderr, "quill_bench: %d self-check(s) failed\n", check_failures);
        return 1;
    }
    return 0;
}
