// Benchmarks of the +-1 embedder on a synthetic textured 512 x 512 picture with HILL prices,
// side by side with one binary embedding of the same payload (bit plane 0, the cheaper of
// +-1 as its price, the same keyed order), and the lambda search alone; at h = 7 and 10.
//
// Each benchmark checks its result once before timing: the +-1 stego values carry the
// message, change by at most 1 within 0..255 and cost what the call says; the binary
// stego bits carry the message; the search's payload is within 1e-9 of m.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "quill/quill.h"
#include "ternary_bench.h"
#include "ternary_internal.h"
#include "textures.h"

using namespace quill;

namespace {

// All vectors but message hold n entries. Those up to minus are in picture order. The keyed ones
// are gathered through one permutation, so position k means the same element in bits,
// binary_prices, flip and side_prices, and must not be matched with cover[k].
struct Picture {
    int32_t rows = 0, n = 0, m = 0, h = 0;
    double payload = 0;
    std::vector<int64_t> cover;
    std::vector<double> plus, minus;
    std::vector<uint8_t> message;
    // The binary embedding's input, in the keyed order.
    std::vector<uint8_t> bits;
    std::vector<double> binary_prices;
    // The search's input as the call makes it: flip and side prices in the keyed order.
    std::vector<double> flip, side_prices;
    PriceLimits limits; // of flip and side_prices, which the call finds in its gathering pass
};

// Builds one input for all the benchmarks of this file. Pixels and message bits come from fixed
// starting values, so repeated runs time the same work.
std::unique_ptr<Picture> make_picture(int32_t side, double payload, int32_t h) {
    std::unique_ptr<Picture> p(new Picture);
    p->h = h;
    p->rows = side;
    p->n = side * side;
    p->payload = payload;
    // Rounds to the nearest whole bit: 512 x 512 elements at payload 0.4 give 104857.6, so m =
    // 104858; at 0.1 they give 26214.4, so m = 26214.
    p->m = int32_t(std::lround(payload * p->n));
    const std::vector<uint8_t> pixels = quill_bench::textured_picture(side, side, 1);
    std::vector<double> rho(size_t(p->n));
    Status st;
    hill_prices(pixels.data(), side, side, rho.data(), &st);
    p->cover.assign(pixels.begin(), pixels.end());
    p->plus = rho;
    p->minus = rho;
    for (int32_t i = 0; i < p->n; i++) {
        // An infinite price forbids the step that would leave 0..255. A pixel cannot be both 0 and
        // 255, so at most one of its two directions is closed.
        if (pixels[size_t(i)] == 255) p->plus[size_t(i)] = HUGE_VAL;
        if (pixels[size_t(i)] == 0) p->minus[size_t(i)] = HUGE_VAL;
    }
    uint64_t state = 99;
    p->message.resize(size_t(p->m));
    for (uint8_t &b : p->message) b = uint8_t(splitmix64_next(&state) & 1);
    std::vector<int32_t> order(size_t(p->n));
    keyed_order(order.data(), p->n, 0);
    p->bits.resize(size_t(p->n));
    p->binary_prices.resize(size_t(p->n));
    p->flip.resize(size_t(p->n));
    p->side_prices.resize(size_t(p->n));
    for (int32_t k = 0; k < p->n; k++) {
        // order[k] is the picture index of the element at keyed position k; reading through it
        // gathers the picture-order arrays into keyed order.
        const size_t i = size_t(order[size_t(k)]);
        const int64_t x = p->cover[i];
        p->bits[size_t(k)] = uint8_t(x & 1);
        // The binary embedder only flips bit 0, which either direction does, so the cheaper one
        // counts. At 0 and 255 the minimum drops the infinite side and leaves the open direction's
        // price.
        p->binary_prices[size_t(k)] = std::fmin(p->plus[i], p->minus[i]);
        // flip is the price of the step that also changes bit 1, side_prices that of the step that
        // leaves bit 1 alone. For x = 5 (101), +1 gives 6 (110) and changes bit 1, while -1 gives
        // 4 (100) and does not; for x = 4 the roles swap, as -1 gives 3 (011). At 0 and 255 the
        // closed direction always lands in flip.
        p->flip[size_t(k)] = x & 1 ? p->plus[i] : p->minus[i];
        p->side_prices[size_t(k)] = x & 1 ? p->minus[i] : p->plus[i];
    }
    // Has to follow the gathering loop: the limits describe these two arrays as filled, and
    // bench_lambda hands them to the search in place of a pass of its own.
    price_limits(p->flip.data(), p->side_prices.data(), p->n, &p->limits);
    return p;
}

// Pictures stay in the map until the program ends, so the returned pointer remains valid across
// benchmarks and the caller does not own it. A new key starts as a null pointer, which triggers
// the build. The payload is compared exactly, which works because the same double is passed on
// every run of a benchmark.
Picture *picture_for(int32_t side, double payload, int32_t h) {
    static std::map<std::tuple<int32_t, double, int32_t>, std::unique_ptr<Picture>> made;
    std::unique_ptr<Picture> &p = made[std::make_tuple(side, payload, h)];
    if (!p) p = make_picture(side, payload, h);
    return p.get();
}

// The call borrows the picture's arrays, so the picture must outlive it.
TernaryCall ternary_call(const Picture *p) {
    TernaryCall call = {};
    call.cover = p->cover.data();
    call.n = p->n;
    call.message = p->message.data();
    call.m = p->m;
    call.prices_plus = p->plus.data();
    call.prices_minus = p->minus.data();
    call.lower = 0;
    call.upper = 255;
    call.h = p->h;
    // Extraction has to use the same order as embedding; check_ternary therefore passes on
    // call.order instead of repeating the values.
    call.order = {1, 0};
    return call;
}

struct Buffer {
    std::vector<uint8_t> bytes;
};

// The buffer is never grown here: a request larger than its size gets null. Callers size it
// beforehand, with n bytes for embedding and m for extraction.
uint8_t *provide(void *context, int64_t bytes) {
    Buffer *b = static_cast<Buffer *>(context);
    return int64_t(b->bytes.size()) >= bytes ? b->bytes.data() : nullptr;
}

// Cover bits and prices are already permuted, so the stego bits also come out in keyed order.
EmbedCall binary_call(const Picture *p, Buffer *out) {
    EmbedCall call = {};
    call.cover = p->bits.data();
    call.n = p->n;
    call.message = p->message.data();
    call.m = p->m;
    call.prices = p->binary_prices.data();
    call.price_count = p->n;
    call.price_class = PRICES_REAL;
    call.h = p->h;
    call.stego = provide;
    call.stego_context = out;
    return call;
}

std::string check_ternary(const Picture *p) {
    TernaryCall call = ternary_call(p);
    std::vector<int64_t> stego(size_t(p->n));
    TernaryResult r;
    Status st;
    if (embed_ternary(&call, stego.data(), &r, &st))
        return std::string("embed_ternary: ") + st.text;
    double sum = 0;
    for (int32_t i = 0; i < p->n; i++) {
        const int64_t d = stego[size_t(i)] - p->cover[size_t(i)];
        // Runs before the price is added, so a step past 0 or 255 is reported here and its
        // infinite price never enters the sum.
        if (d < -1 || d > 1 || stego[size_t(i)] < 0 || stego[size_t(i)] > 255)
            return "a change is not -1, 0 or +1 within 0..255";
        if (d) sum += d > 0 ? p->plus[size_t(i)] : p->minus[size_t(i)];
    }
    // Compared without tolerance: the sum is taken in doubles in picture order, and a different
    // summation order in the call could fail here through rounding alone. The negated form also
    // rejects NaN.
    if (!(sum == r.distortion)) return "the distortion is not the price of the changes";
    std::vector<uint8_t> got(size_t(p->m));
    if (extract_ternary(stego.data(), p->n, r.layers, p->h, call.order, got.data(), &st))
        return std::string("extract_ternary: ") + st.text;
    if (got != p->message) return "the stego values do not carry the message";
    return "";
}

// A round trip through embedding and extraction. No permutation is undone in between, since both
// work on the keyed order.
std::string check_binary(const Picture *p) {
    Buffer out;
    out.bytes.assign(size_t(p->n), 0);
    EmbedCall call = binary_call(p, &out);
    double cost;
    Status st;
    if (embed_message(&call, &cost, &st)) return std::string("embed_message: ") + st.text;
    Buffer got;
    got.bytes.assign(size_t(p->m), 0);
    if (extract_message(out.bytes.data(), p->n, p->m, p->h, provide, &got, &st))
        return std::string("extract_message: ") + st.text;
    if (got.bytes != p->message) return "the stego bits do not carry the message";
    return "";
}

std::string check_lambda(const Picture *p) {
    LambdaSolution sol;
    solve_lambda(p->flip.data(), p->side_prices.data(), p->n, p->m, SOLVE_PAYLOAD, &sol);
    // The tolerance is relative: for m = 104858 the payload may be off by about 0.0001 bit. A NaN
    // payload fails too, because the comparison is negated.
    if (!(std::fabs(sol.sums.payload - p->m) <= 1e-9 * p->m)) return "the payload is not m";
    return "";
}

// Error text by benchmark name; an empty text means the check passed, and a missing name means it
// has not run yet.
std::map<std::string, std::string> checked;
// Points at the caller's failure counter; register_ternary must set it before a benchmark runs, as
// check_once writes through it.
int *failures = nullptr;

// The framework may call a benchmark function several times while it settles the iteration count.
// The stored outcome keeps the check from being repeated and a failure from being counted twice,
// yet every later call is still skipped. On false the caller must return without timing.
bool check_once(benchmark::State &state, const std::string &name,
                std::string (*check)(const Picture *), const Picture *p) {
    if (!checked.count(name)) {
        checked[name] = check(p);
        if (!checked[name].empty()) {
            (*failures)++;
            std::fprintf(stderr, "quill_bench: %s: %s\n", name.c_str(), checked[name].c_str());
        }
    }
    if (checked[name].empty()) return true;
    state.SkipWithError(checked[name].c_str());
    return false;
}

void counters(benchmark::State &state, const Picture *p) {
    state.counters["n"] = p->n;
    state.counters["h"] = p->h;
    state.counters["payload"] = p->payload;
}

void bench_ternary(benchmark::State &state, int32_t side, double payload, int32_t h,
                   std::string name) {
    Picture *p = picture_for(side, payload, h);
    if (!check_once(state, name, check_ternary, p)) return;
    TernaryCall call = ternary_call(p);
    // Allocated once and overwritten by each iteration, so the loop does not time this allocation.
    std::vector<int64_t> stego(size_t(p->n));
    for (auto _ : state) {
        TernaryResult r;
        Status st;
        embed_ternary(&call, stego.data(), &r, &st);
        benchmark::DoNotOptimize(r.distortion);
        benchmark::ClobberMemory();
    }
    counters(state, p);
}

void bench_binary(benchmark::State &state, int32_t side, double payload, int32_t h,
                  std::string name) {
    Picture *p = picture_for(side, payload, h);
    if (!check_once(state, name, check_binary, p)) return;
    Buffer out;
    // Sized before the loop, so provide only hands out a pointer during the timed calls.
    out.bytes.assign(size_t(p->n), 0);
    EmbedCall call = binary_call(p, &out);
    for (auto _ : state) {
        double cost;
        Status st;
        embed_message(&call, &cost, &st);
        benchmark::DoNotOptimize(cost);
        benchmark::ClobberMemory();
    }
    counters(state, p);
}

// The search alone, up to the pass that confirms lambda, with its own pass for the limits of
// the prices; with_layer: as the call runs it, with the limits known and its last pass also
// writing layer 1's prices.
void bench_lambda(benchmark::State &state, int32_t side, double payload, int32_t h, bool with_layer,
                  std::string name) {
    Picture *p = picture_for(side, payload, h);
    if (!check_once(state, name, check_lambda, p)) return;
    std::vector<double> layer_prices(size_t(p->n));
    LayerOutput layer = {layer_prices.data(), 0.0};
    // Keeps the count of the last iteration for the report; every iteration solves the same input.
    int evaluations = 0;
    for (auto _ : state) {
        LambdaSolution sol;
        solve_lambda(p->flip.data(), p->side_prices.data(), p->n, p->m, SOLVE_PAYLOAD, &sol,
                     with_layer ? &layer : nullptr, with_layer ? &p->limits : nullptr);
        evaluations = sol.evaluations;
        benchmark::DoNotOptimize(sol.lambda);
        benchmark::ClobberMemory();
    }
    counters(state, p);
    state.counters["passes"] = evaluations;
}

} // namespace

// Only registers: pictures are built when a benchmark first runs, so rows that a filter leaves out
// cost nothing. The counter behind check_failures must live until the benchmarks have run.
void register_ternary(bool tiny, int *check_failures) {
    failures = check_failures;
    const int32_t side = tiny ? 64 : 512;
    for (int32_t h : {10, 7}) {
        for (double payload : {0.1, 0.4}) {
            // The lambda search does not depend on h: timed at h = 10 only.
            const int kinds = h == 10 ? 4 : 2;
            char tail[96];
            // For example payload-0.10/h:10/n:262144. The name is also the key of the check
            // results, so two payloads that agree to two decimals would share one outcome.
            std::snprintf(tail, sizeof tail, "payload-%.2f/h:%d/n:%d", payload, h, side * side);
            const std::string suffix = tail;
            const std::string names[4] = {"ternary_embed/" + suffix, "ternary_binary/" + suffix,
                                          "ternary_lambda/" + suffix,
                                          "ternary_lambda_layer/" + suffix};
            benchmark::internal::Benchmark *b[4] = {
                benchmark::RegisterBenchmark(names[0].c_str(), bench_ternary, side, payload, h,
                                             names[0]),
                benchmark::RegisterBenchmark(names[1].c_str(), bench_binary, side, payload, h,
                                             names[1]),
                nullptr, nullptr};
            // At h = 7 the last two entries stay null; the loop below stops at kinds = 2 and never
            // touches them.
            if (kinds == 4) {
                b[2] = benchmark::RegisterBenchmark(names[2].c_str(), bench_lambda, side, payload,
                                                    h, false, names[2]);
                b[3] = benchmark::RegisterBenchmark(names[3].c_str(), bench_lambda, side, payload,
                                                    h, true, names[3]);
            }
            for (int i = 0; i < kinds; i++) {
                b[i]->Unit(benchmark::kMillisecond);
                if (tiny) b[i]->Iterations(1);
            }
        }
    }
}
