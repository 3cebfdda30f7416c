// Forward-pass drivers: own the state-cost array, pick the form, and apply
// the final test. Forms are chosen once per process from what the CPU supports.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forward.h"

namespace quill {

#if defined(__x86_64__) || defined(_M_X64)
#define QUILL_X86_64 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define QUILL_AARCH64 1
#endif

PassForm best_form() {
    return form_for(USER_PASS_REAL, FORM_BEST, 0);
}

PassForm pass_form(PassForm form, int byte_pass, int64_t state_count) {
    return form_for(byte_pass ? USER_PASS_BYTE : USER_PASS_REAL, form, state_count);
}

const char *forms_in_use() {
    static const std::string line = [] {
        std::string s = form_name(best_form());
        const int32_t real_from = wide_from(USER_PASS_REAL);
        const int32_t byte_from = wide_from(USER_PASS_BYTE);
        if (forced_form() != FORM_BEST) {
            s += " (QUILL_FORM)";
        } else if (best_form() == FORM_AVX512) {
            // The 8-bit 512-bit form needs 64 states.
            const int32_t byte = byte_from > 6 ? byte_from : 6;
            if (real_from > 1)
                s += std::string(" (avx2 for real prices below h = ") + std::to_string(real_from) +
                     ")";
            s += std::string(" (avx2 for 8-bit prices below h = ") + std::to_string(byte) + ")";
        }
        if (form_asked() && forced_form() == FORM_BEST)
            s += std::string(" (QUILL_FORM=") + form_asked() + " is not available)";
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
#ifdef QUILL_AARCH64
        case FORM_NEON:
            forward_real_neon(in, costs);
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
#ifdef QUILL_AARCH64
    case FORM_NEON:
        failed = forward_byte_neon(in, &run->byte);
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
