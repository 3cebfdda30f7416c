// Forward-pass drivers: own the state-cost array, pick the form, and apply
// the final test. Forms are chosen once per process from what the CPU supports.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forward.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
#elif defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quill {

#if defined(__x86_64__) || defined(_M_X64)
#define QUILL_X86_64 1
#endif

#ifdef QUILL_X86_64
static void cpuid(unsigned leaf, unsigned sub, unsigned r[4]) {
#if defined(_MSC_VER) && !defined(__clang__)
    int v[4];
    __cpuidex(v, int(leaf), int(sub));
    for (int i = 0; i < 4; i++) r[i] = unsigned(v[i]);
#else
    __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
#endif
}

// What the CPU and the OS support, read once.
struct CpuFeatures {
    bool avx2, avx512;
    bool amd;
    unsigned family;
};

static CpuFeatures read_cpu() {
    CpuFeatures f = {false, false, false, 0};
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned max_leaf = r[0];
    f.amd = r[1] == 0x68747541 && r[3] == 0x69746E65 && r[2] == 0x444D4163; // "AuthenticAMD"
    cpuid(1, 0, r);
    const unsigned base_family = (r[0] >> 8) & 15;
    f.family = base_family == 15 ? base_family + ((r[0] >> 20) & 255) : base_family;
    // The vector registers are usable when the OS saves them: OSXSAVE (leaf 1, ECX bit 27)
    // and, in XCR0, bits 1 and 2 (XMM, YMM) and for AVX-512 bits 5 to 7 (mask registers,
    // upper halves of ZMM0-15, ZMM16-31).
    if (max_leaf < 7 || !(r[2] & (1u << 27)) || !(r[2] & (1u << 28))) return f;
#if defined(_MSC_VER) && !defined(__clang__)
    const uint64_t xcr0 = _xgetbv(0);
#else
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const uint64_t xcr0 = uint64_t(xcr0_hi) << 32 | xcr0_lo;
#endif
    cpuid(7, 0, r);
    f.avx2 = (xcr0 & 0x06) == 0x06 && (r[1] & (1u << 5));
    // F (EBX bit 16), BW (bit 30), VL (bit 31), VBMI (ECX bit 1).
    const unsigned ebx512 = (1u << 16) | (1u << 30) | (1u << 31);
    f.avx512 = f.avx2 && (xcr0 & 0xE6) == 0xE6 && (r[1] & ebx512) == ebx512 && (r[2] & 2);
    return f;
}

static const CpuFeatures &cpu() {
    static const CpuFeatures features = read_cpu();
    return features;
}
#endif

bool form_available(PassForm form) {
    switch (form) {
    case FORM_SCALAR:
        return true;
#ifdef QUILL_X86_64
    case FORM_SSE2:
        return true; // part of the x86-64 baseline
    case FORM_AVX2:
        return cpu().avx2;
    case FORM_AVX512:
        return cpu().avx512;
#endif
    default:
        return false;
    }
}

// Where the 512-bit form pays, measured beside the 256-bit form: the lowest heights from
// which it runs each pass, per CPU. On cores not listed here (Zen 4 runs 512-bit
// instructions at half rate, some Intel parts lower their clock) the 256-bit form runs.
struct WideRule {
    bool amd;
    unsigned family;
    int32_t real_from, byte_from;
};
constexpr WideRule WIDE_RULES[] = {
    {true, 26, 1, 9}, // Zen 5
};

static const WideRule *wide_rule() {
#ifdef QUILL_X86_64
    for (const WideRule &r : WIDE_RULES)
        if (r.amd == cpu().amd && r.family == cpu().family) return &r;
#endif
    return nullptr;
}

PassForm form_by_name(const char *name) {
    for (int f = 0; f < FORM_COUNT; f++)
        if (std::strcmp(name, form_name(PassForm(f))) == 0) return PassForm(f);
    return FORM_BEST;
}

// QUILL_FORM names a form that every call runs, when available.
static PassForm forced_form() {
    static const PassForm forced = [] {
        const char *name = std::getenv("QUILL_FORM");
        const PassForm f = name ? form_by_name(name) : FORM_BEST;
        return f != FORM_BEST && form_available(f) ? f : FORM_BEST;
    }();
    return forced;
}

PassForm best_form() {
    static const PassForm best = [] {
        if (forced_form() != FORM_BEST) return forced_form();
        if (form_available(FORM_AVX512) && wide_rule()) return FORM_AVX512;
        PassForm forms[] = {FORM_AVX2, FORM_SSE2};
        for (PassForm f : forms)
            if (form_available(f)) return f;
        return FORM_SCALAR;
    }();
    return best;
}

PassForm pass_form(PassForm form, int byte_pass, int64_t state_count) {
    if (form == FORM_BEST || !form_available(form)) {
        form = best_form();
        const WideRule *rule = wide_rule();
        if (form == FORM_AVX512 && forced_form() == FORM_BEST && rule &&
            state_count < state_count_of(byte_pass ? rule->byte_from : rule->real_from))
            form = FORM_AVX2;
    }
    // The 8-bit 512-bit form needs 64 states (it would hand over to the 256-bit one).
    if (form == FORM_AVX512 && byte_pass && state_count < 64) form = FORM_AVX2;
    return form;
}

const char *forms_in_use() {
    static const std::string line = [] {
        std::string s = form_name(best_form());
        const char *asked = std::getenv("QUILL_FORM");
        const WideRule *rule = wide_rule();
        if (forced_form() != FORM_BEST) {
            s += " (QUILL_FORM)";
        } else if (best_form() == FORM_AVX512 && rule) {
            const std::string real = std::to_string(rule->real_from);
            const std::string byte = std::to_string(rule->byte_from > 6 ? rule->byte_from : 6);
            if (rule->real_from > 1)
                s += std::string(" (avx2 for real prices below h = ") + real + ")";
            s += std::string(" (avx2 for 8-bit prices below h = ") + byte + ")";
        }
        if (asked && forced_form() == FORM_BEST)
            s += std::string(" (QUILL_FORM=") + asked + " is not available)";
        return s;
    }();
    return line.c_str();
}

const char *form_of_call(PriceClass price_class, int32_t h) {
    const int byte_pass = price_class == PRICES_BYTE;
    return form_name(pass_form(FORM_BEST, byte_pass, state_count_of(h < 1 ? 1 : h > 31 ? 31 : h)));
}

const char *forms_available() {
    static const std::string line = [] {
        std::string s;
        for (int f = 0; f < FORM_COUNT; f++)
            if (form_available(PassForm(f)))
                s += (s.empty() ? "" : " ") + std::string(form_name(PassForm(f)));
        return s;
    }();
    return line.c_str();
}

// Made at load time, so that no thread is inside the first-use guard of one of these
// choices when another forks: a child that then asked for it would wait for ever.
[[maybe_unused]] static const bool FORMS_CHOSEN = (forms_in_use(), forms_available(), true);

const char *form_name(PassForm form) {
    switch (form) {
    case FORM_SCALAR:
        return "scalar";
    case FORM_SSE2:
        return "sse2";
    case FORM_AVX2:
        return "avx2";
    case FORM_AVX512:
        return "avx512";
    default:
        return "best";
    }
}

uint64_t pass_buffer_bytes(PriceClass price_class, int64_t state_count) {
    const uint64_t states = uint64_t(state_count);
    return 2 * (price_class == PRICES_BYTE ? states : 4 * states) + STATE_TAIL + STATE_ALIGNMENT;
}

uint64_t pass_state_bytes(int64_t state_count, int byte_pass) {
    const uint64_t states = uint64_t(state_count);
    return byte_pass ? states + 16 : 4 * states;
}

// States set between two polls of the cancel check while a large start state is set (its
// first touch, gigabytes at the largest heights, is most of the work).
constexpr int64_t RESET_SLICE = int64_t(1) << 20;

void pass_run_reset(PassRun *run) {
    const int64_t states = run->state_count;
    CancelPoll *poll = states >= CANCEL_ELEMENT_STATES && run->cancel && run->cancel->check
                           ? run->cancel
                           : nullptr;
    float *costs = static_cast<float *>(run->state_costs);
    for (int64_t s = 0; s < states; s += RESET_SLICE) {
        const int64_t end = states - s < RESET_SLICE ? states : s + RESET_SLICE;
        if (run->byte_pass)
            std::memset(run->byte.costs + s, INFINITE_COST8, size_t(end - s));
        else
            for (int64_t t = s; t < end; t++) costs[t] = INFINITY;
        if (poll && end < states && poll->check(poll->context)) {
            poll->cancelled = 1;
            break;
        }
    }
    if (run->byte_pass) {
        run->byte.costs[0] = 0;
        run->byte.offset = 0;
        run->byte.spread = 0;
        run->byte.start_min = 0;
        return;
    }
    costs[0] = 0.0f;
}

int pass_run_open(PassRun *run, int64_t state_count, int byte_pass, PassForm form,
                  CancelPoll *cancel, Status *status) {
    run->form = pass_form(form, byte_pass, state_count);
    run->byte_pass = byte_pass;
    run->state_count = state_count;
    run->cancel = cancel;
    run->state_costs = nullptr;
    run->byte.costs = nullptr;
    // The state, then as much scratch for the forms that sweep from one buffer to another.
    const uint64_t states = uint64_t(state_count);
    const uint64_t state_bytes = byte_pass ? states : 4 * states;
    const uint64_t cost_bytes = 2 * state_bytes + STATE_TAIL;
    if (cost_bytes > SIZE_MAX - STATE_ALIGNMENT) {
        status_no_memory(status, cost_bytes);
        return 1;
    }
    run->state_costs = alloc_path_store(size_t(cost_bytes));
    if (!run->state_costs) {
        status_no_memory(status, cost_bytes);
        return 1;
    }
    // A form's last pruned load reads one cost past the buffer it prunes, which its shuffle
    // then discards: the start of the scratch, or the tail. Both are made defined bytes;
    // the rest of the scratch is written before it is read.
    uint8_t *bytes = static_cast<uint8_t *>(run->state_costs);
    std::memset(bytes + state_bytes, 0,
                size_t(state_bytes < STATE_TAIL ? state_bytes : STATE_TAIL));
    std::memset(bytes + 2 * state_bytes, 0, STATE_TAIL);
    run->byte.costs = static_cast<uint8_t *>(run->state_costs);
    pass_run_reset(run);
    return 0;
}

void pass_run_close(PassRun *run) {
    free_path_store(run->state_costs);
    run->state_costs = nullptr;
    run->byte.costs = nullptr;
}

static bool pass_cancelled_at_end(const PassInput *in, Status *status) {
    if (!in->cancel || !in->cancel->cancelled) return false;
    status_fail(status, MSG_INTERRUPTED);
    return true;
}

// Whether a price is +Inf in single precision (a wet element).
static bool any_wet(const PassInput *in) {
    const double *prices = static_cast<const double *>(in->prices);
    for (int32_t k = 0; k < in->n; k++)
        if (float(prices[k]) == INFINITY) return true;
    return false;
}

int pass_run_range(PassRun *run, const PassInput *in, Status *status) {
    if (!run->byte_pass) {
        float *costs = static_cast<float *>(run->state_costs);
        switch (run->form) {
#ifdef QUILL_X86_64
        case FORM_SSE2:
            forward_real_sse2(in, costs);
            break;
        case FORM_AVX2:
            forward_real_avx2(in, costs);
            break;
        case FORM_AVX512:
            forward_real_avx512(in, costs);
            break;
#endif
        default:
            forward_real_scalar(in, costs);
            break;
        }
        return pass_cancelled_at_end(in, status) ? 1 : 0;
    }
    int failed;
    switch (run->form) {
#ifdef QUILL_X86_64
    case FORM_SSE2:
        failed = forward_byte_sse2(in, &run->byte);
        break;
    case FORM_AVX2:
        failed = forward_byte_avx2(in, &run->byte);
        break;
    case FORM_AVX512:
        failed = forward_byte_avx512(in, &run->byte);
        break;
#endif
    default:
        failed = forward_byte_scalar(in, &run->byte);
        break;
    }
    // A cancelled form returns at once, without the price-limit outcome.
    if (pass_cancelled_at_end(in, status)) return 1;
    if (failed) status_fail(status, MSG_PRICE_LIMIT);
    return failed;
}

void pass_run_save(const PassRun *run, uint8_t *to) {
    const size_t states = size_t(run->state_count);
    if (!run->byte_pass) {
        std::memcpy(to, run->state_costs, 4 * states);
        return;
    }
    std::memcpy(to, run->byte.costs, states);
    std::memcpy(to + states, &run->byte.offset, 8);
    std::memcpy(to + states + 8, &run->byte.spread, 4);
    std::memcpy(to + states + 12, &run->byte.start_min, 4);
}

void pass_run_restore(PassRun *run, const uint8_t *from) {
    const size_t states = size_t(run->state_count);
    if (!run->byte_pass) {
        std::memcpy(run->state_costs, from, 4 * states);
        return;
    }
    std::memcpy(run->byte.costs, from, states);
    std::memcpy(&run->byte.offset, from + states, 8);
    std::memcpy(&run->byte.spread, from + states + 8, 4);
    std::memcpy(&run->byte.start_min, from + states + 12, 4);
}

int pass_run_finish(const PassRun *run, const PassInput *in, double *cost, Status *status) {
    if (run->byte_pass) {
        // A form may keep the smallest cost of the last pruning apart (start_min).
        const uint8_t c = run->byte.costs[0];
        const int64_t total =
            run->byte.offset + (c == INFINITE_COST8 ? 255 : int64_t(c) + run->byte.start_min);
        *cost = double(total);
        return 0;
    }
    const double result = double(static_cast<const float *>(run->state_costs)[0]);
    // Every message is in the range of H (every column has bit 0 set), so a state 0 that
    // no path of finite price reaches needs wet elements; without any, the +Inf is a sum of
    // finite prices that overflowed.
    if (result == INFINITY) {
        status_fail(status, any_wet(in) ? MSG_NOT_IN_RANGE : MSG_PRICE_SUM_OVERFLOW);
        return 1;
    }
    // Negative prices whose single-precision sums overflow give -Inf costs, and -Inf meeting
    // a +Inf price gives NaN, on which the walk could leave the message's path or change a
    // wet element. A cost of state 0 that is neither is the end of a sound path.
    if (std::isnan(result) || result == -INFINITY) {
        status_fail(status, MSG_PRICE_OVERFLOW);
        return 1;
    }
    *cost = result;
    return 0;
}

static int forward_pass(const PassInput *in, int byte_pass, PassForm form, double *cost,
                        Status *status) {
    PassRun run;
    if (pass_run_open(&run, in->state_count, byte_pass, form, in->cancel, status)) return 1;
    PassInput whole = *in;
    whole.first = 0;
    whole.last = in->n;
    whole.block = 0;
    whole.offset = 0;
    const int failed =
        pass_run_range(&run, &whole, status) || pass_run_finish(&run, &whole, cost, status);
    pass_run_close(&run);
    return failed;
}

int forward_pass_real(const PassInput *in, PassForm form, double *cost, Status *status) {
    return forward_pass(in, 0, form, cost, status);
}

int forward_pass_byte(const PassInput *in, PassForm form, double *cost, Status *status) {
    return forward_pass(in, 1, form, cost, status);
}

} // namespace quill
