// The whole embedder call as users make it: a fresh embed_message call on a 512 x 512
// cover at h = 10, stego vector returned into a buffer allocated for the call, for both
// price classes and two payloads; and the extractor's call on the stego vector, message
// returned likewise. Uses the public interface only, so that the same rows can be built
// against an older revision of the library (scripts/bench --baseline).
//
// Each row checks one call first, outside the timing: the stego vector's syndrome must be
// the message and its changed prices must add up to the cost. A failed check skips the row
// with an error.
//
// Linked into quill_bench; with QUILL_CALL_BENCH_MAIN defined it is a program of its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "call_bench.h"
#include "quill/quill.h"

using namespace quill;

namespace {

constexpr int32_t CALL_SIDE = 512;
constexpr int32_t CALL_HEIGHT = 10;

int call_failures = 0;

struct CallInput {
    int32_t n = 0, m = 0;
    std::vector<uint8_t> cover, message, byte_prices;
    std::vector<double> real_prices;
};

CallInput make_call_input(int32_t n, int32_t m) {
    CallInput in;
    in.n = n;
    in.m = m;
    std::mt19937 rng(uint32_t(n) * 17u + uint32_t(m));
    std::uniform_int_distribution<int> bit(0, 1), byte(1, 12);
    std::uniform_real_distribution<double> real(0.25, 8.0);
    in.cover.resize(size_t(n));
    in.byte_prices.resize(size_t(n));
    in.real_prices.resize(size_t(n));
    in.message.resize(size_t(m));
    for (int32_t k = 0; k < n; k++) {
        in.cover[size_t(k)] = uint8_t(bit(rng));
        in.byte_prices[size_t(k)] = uint8_t(byte(rng));
        in.real_prices[size_t(k)] = real(rng);
    }
    for (int32_t j = 0; j < m; j++) in.message[size_t(j)] = uint8_t(bit(rng));
    return in;
}

// The caller's output: a buffer allocated by the call, as a host array would be.
struct FreshBuffer {
    uint8_t *bytes = nullptr;
};

uint8_t *provide_fresh(void *context, int64_t bytes) {
    FreshBuffer *out = static_cast<FreshBuffer *>(context);
    std::free(out->bytes);
    out->bytes = static_cast<uint8_t *>(std::malloc(bytes > 0 ? size_t(bytes) : 1));
    return out->bytes;
}

uint8_t *provide_vector(void *context, int64_t bytes) {
    std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(context);
    out->assign(size_t(bytes > 0 ? bytes : 0), 0);
    return out->data();
}

// Older revisions have EmbedCall::form, whose zero is the scalar form; -1 is their best
// form. Newer ones run the best form for a value-initialised call and have no such field.
template <typename Call>
auto choose_best_form(Call *call, int) -> decltype(void(call->form = call->form)) {
    call->form = decltype(call->form)(-1);
}
template <typename Call> void choose_best_form(Call *, long) {}

int call_once(const CallInput &in, bool real, FreshBuffer *out, double *cost, Status *st) {
    EmbedCall call{};
    call.cover = in.cover.data();
    call.n = in.n;
    call.message = in.message.data();
    call.m = in.m;
    call.prices = real ? static_cast<const void *>(in.real_prices.data())
                       : static_cast<const void *>(in.byte_prices.data());
    call.price_count = in.n;
    call.price_class = real ? PRICES_REAL : PRICES_BYTE;
    call.h = CALL_HEIGHT;
    choose_best_form(&call, 0);
    call.stego = provide_fresh;
    call.stego_context = out;
    return embed_message(&call, cost, st);
}

std::string check_call(const CallInput &in, bool real) {
    FreshBuffer out;
    double cost = -1;
    Status st;
    if (call_once(in, real, &out, &cost, &st)) {
        std::free(out.bytes);
        return std::string("embed_message failed: ") + st.text;
    }
    std::string error;
    std::vector<uint8_t> message;
    if (extract_message(out.bytes, in.n, in.m, CALL_HEIGHT, provide_vector, &message, &st))
        error = std::string("extract_message failed: ") + st.text;
    for (int32_t j = 0; error.empty() && j < in.m; j++)
        if ((message[size_t(j)] != 0) != (in.message[size_t(j)] != 0))
            error = "the stego vector's syndrome is not the message";
    // The price of the changed elements, summed as the pass sums it.
    float total = 0.0f;
    int64_t whole = 0;
    for (int32_t k = 0; k < in.n; k++) {
        if ((in.cover[size_t(k)] != 0) == (out.bytes[k] != 0)) continue;
        if (real)
            total = total + float(in.real_prices[size_t(k)]);
        else
            whole += in.byte_prices[size_t(k)];
    }
    if (error.empty() && (real ? double(total) : double(whole)) != cost)
        error = "the cost is not the price of the changed elements";
    std::free(out.bytes);
    return error;
}

void bench_call(benchmark::State &state, std::string name, bool real, int32_t n, int32_t m,
                bool cold) {
    const CallInput in = make_call_input(n, m);
    const std::string error = check_call(in, real);
    if (!error.empty()) {
        call_failures++;
        std::fprintf(stderr, "quill_bench: %s: %s\n", name.c_str(), error.c_str());
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
#ifndef QUILL_CALL_BENCH_MAIN
        if (cold) {
            // Each call maps a fresh path store, as the first call of a process does.
            state.PauseTiming();
            release_cached_memory();
            state.ResumeTiming();
        }
#else
        (void)cold;
#endif
        FreshBuffer out;
        double cost;
        Status st;
        call_once(in, real, &out, &cost, &st);
        benchmark::DoNotOptimize(cost);
        benchmark::DoNotOptimize(out.bytes);
        std::free(out.bytes);
    }
    state.counters["n"] = n;
    state.counters["h"] = CALL_HEIGHT;
    state.counters["m"] = m;
    state.counters["elements_per_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

// Extraction of the message from the stego vector of the checked embedding (uint8 prices).
void bench_extract_call(benchmark::State &state, std::string name, int32_t n, int32_t m) {
    const CallInput in = make_call_input(n, m);
    std::string error = check_call(in, false);
    FreshBuffer stego;
    double cost;
    Status st;
    if (error.empty() && call_once(in, false, &stego, &cost, &st))
        error = std::string("embed_message failed: ") + st.text;
    if (!error.empty()) {
        call_failures++;
        std::fprintf(stderr, "quill_bench: %s: %s\n", name.c_str(), error.c_str());
        state.SkipWithError(error.c_str());
        std::free(stego.bytes);
        return;
    }
    for (auto _ : state) {
        FreshBuffer out;
        extract_message(stego.bytes, n, m, CALL_HEIGHT, provide_fresh, &out, &st);
        benchmark::DoNotOptimize(out.bytes);
        std::free(out.bytes);
    }
    std::free(stego.bytes);
    state.counters["n"] = n;
    state.counters["h"] = CALL_HEIGHT;
    state.counters["m"] = m;
    state.counters["elements_per_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

void register_call_benchmarks(bool tiny) {
    const int32_t side = tiny ? 32 : CALL_SIDE;
    const int32_t n = side * side;
    // Payloads 1/2 and 0.4, as m = n / 2 and m = floor(0.4 n).
    const int32_t lengths[] = {n / 2, int32_t(int64_t(n) * 2 / 5)};
    const char *const payloads[] = {"0.5", "0.4"};
    for (int real = 1; real >= 0; real--) {
        for (int p = 0; p < 2; p++) {
            const std::string name = std::string("call/") + (real ? "double" : "uint8") +
                                     "/p:" + payloads[p] + "/h:" + std::to_string(CALL_HEIGHT) +
                                     "/n:" + std::to_string(n);
            benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
                name.c_str(), bench_call, name, real != 0, n, lengths[p], false);
            b->Unit(benchmark::kMicrosecond);
            if (tiny) b->Iterations(1);
        }
    }
#ifndef QUILL_CALL_BENCH_MAIN
    // The same calls, each with a fresh path store: the kept ones given back before it.
    for (int real = 1; real >= 0; real--) {
        for (int p = 0; p < 2; p++) {
            const std::string name = std::string("call_cold/") + (real ? "double" : "uint8") +
                                     "/p:" + payloads[p] + "/h:" + std::to_string(CALL_HEIGHT) +
                                     "/n:" + std::to_string(n);
            benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
                name.c_str(), bench_call, name, real != 0, n, lengths[p], true);
            b->Unit(benchmark::kMicrosecond);
            if (tiny) b->Iterations(1);
        }
    }
#endif
    // A 64 x 64 cover: what a call costs beside its pass (checks, plan, allocations).
    const int32_t small = 64 * 64;
    for (int real = 1; real >= 0; real--) {
        const std::string name = std::string("call_small/") + (real ? "double" : "uint8") +
                                 "/p:0.5/h:" + std::to_string(CALL_HEIGHT) +
                                 "/n:" + std::to_string(small);
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
            name.c_str(), bench_call, name, real != 0, small, small / 2, false);
        b->Unit(benchmark::kMicrosecond);
        if (tiny) b->Iterations(1);
    }
    for (int p = 0; p < 2; p++) {
        const std::string name = std::string("call_extract/uint8/p:") + payloads[p] +
                                 "/h:" + std::to_string(CALL_HEIGHT) + "/n:" + std::to_string(n);
        benchmark::internal::Benchmark *b =
            benchmark::RegisterBenchmark(name.c_str(), bench_extract_call, name, n, lengths[p]);
        b->Unit(benchmark::kMicrosecond);
        if (tiny) b->Iterations(1);
    }
}

int call_benchmark_failures() {
    return call_failures;
}

#ifdef QUILL_CALL_BENCH_MAIN
int main(int argc, char **argv) {
    const char *tiny = std::getenv("QUILL_BENCH_TINY");
    register_call_benchmarks(tiny && *tiny && std::strcmp(tiny, "0") != 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return call_failures ? 1 : 0;
}
#endif
