// Forward-pass drivers: own the state-cost array and pair flags, pick the form, and apply
// the final test. Forms are chosen once per process from what the CPU supports.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "forward.h"

#if defined(_MSC_VER) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace quill {

#if defined(__x86_64__) || defined(_M_X64)
#define QUILL_X86_64 1
#endif

#ifdef QUILL_X86_64
static bool cpu_has_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    // AVX2 (leaf 7, EBX bit 5) is usable when the OS saves the YMM state: OSXSAVE (leaf 1,
    // ECX bit 27) and XCR0 bits 1 and 2.
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7) return false;
    __cpuid(r, 1);
    if (!(r[2] & (1 << 27)) || !(r[2] & (1 << 28))) return false;
    if ((_xgetbv(0) & 6) != 6) return false;
    __cpuidex(r, 7, 0);
    return (r[1] & (1 << 5)) != 0;
#else
    // The CPU model is filled by a constructor; a plug-in may get here from its own.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#endif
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
        return cpu_has_avx2();
#endif
    default:
        return false;
    }
}

PassForm best_form() {
    static const PassForm best = [] {
        PassForm forms[] = {FORM_AVX2, FORM_SSE2};
        for (PassForm f : forms)
            if (form_available(f)) return f;
        return FORM_SCALAR;
    }();
    return best;
}

const char *form_name(PassForm form) {
    switch (form) {
    case FORM_SCALAR:
        return "scalar";
    case FORM_SSE2:
        return "sse2";
    case FORM_AVX2:
        return "avx2";
    default:
        return "best";
    }
}

static PassForm resolve(PassForm form) {
    return form == FORM_BEST || !form_available(form) ? best_form() : form;
}

// The pass's own arrays, freed on every path by pass_buffers_release().
struct PassBuffers {
    uint8_t *pair_done;
    void *state_costs;
};

static int pass_buffers_alloc(PassBuffers *b, uint64_t cost_bytes, uint64_t flag_bytes,
                              Status *status) {
    b->pair_done = nullptr;
    b->state_costs = nullptr;
    if (flag_bytes > SIZE_MAX || cost_bytes > SIZE_MAX - STATE_ALIGNMENT) {
        status_no_memory(status, flag_bytes > SIZE_MAX ? flag_bytes : cost_bytes);
        return 1;
    }
    b->pair_done = static_cast<uint8_t *>(std::calloc(size_t(flag_bytes), 1));
    if (!b->pair_done) {
        status_no_memory(status, flag_bytes);
        return 1;
    }
    b->state_costs = alloc_aligned(size_t(cost_bytes), STATE_ALIGNMENT);
    if (!b->state_costs) {
        std::free(b->pair_done);
        b->pair_done = nullptr;
        status_no_memory(status, cost_bytes);
        return 1;
    }
    return 0;
}

static void pass_buffers_release(PassBuffers *b) {
    free_aligned(b->state_costs);
    std::free(b->pair_done);
}

uint64_t pass_buffer_bytes(PriceClass price_class, int64_t state_count) {
    const uint64_t states = uint64_t(state_count);
    if (price_class == PRICES_BYTE) return states + STATE_ALIGNMENT + states / 16;
    return 4 * states + STATE_ALIGNMENT + states / 4;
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

int forward_pass_real(const PassInput *in, PassForm form, double *cost, Status *status) {
    PassBuffers b;
    const uint64_t states = uint64_t(in->state_count);
    if (pass_buffers_alloc(&b, 4 * states, states / 4, status)) return 1;
    float *costs = static_cast<float *>(b.state_costs);
    switch (resolve(form)) {
#ifdef QUILL_X86_64
    case FORM_SSE2:
        forward_real_sse2(in, costs, b.pair_done);
        break;
    case FORM_AVX2:
        forward_real_avx2(in, costs, b.pair_done);
        break;
#endif
    default:
        forward_real_scalar(in, costs, b.pair_done);
        break;
    }
    const double result = double(costs[0]);
    pass_buffers_release(&b);
    if (pass_cancelled_at_end(in, status)) return 1;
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

int forward_pass_byte(const PassInput *in, PassForm form, double *cost, Status *status) {
    PassBuffers b;
    const uint64_t states = uint64_t(in->state_count);
    if (pass_buffers_alloc(&b, states, states / 16, status)) return 1;
    uint8_t *costs = static_cast<uint8_t *>(b.state_costs);
    int64_t total = 0;
    int failed;
    switch (resolve(form)) {
#ifdef QUILL_X86_64
    case FORM_SSE2:
        failed = forward_byte_sse2(in, costs, b.pair_done, &total);
        break;
    case FORM_AVX2:
        failed = forward_byte_avx2(in, costs, b.pair_done, &total);
        break;
#endif
    default:
        failed = forward_byte_scalar(in, costs, b.pair_done, &total);
        break;
    }
    pass_buffers_release(&b);
    if (pass_cancelled_at_end(in, status)) return 1;
    if (failed) {
        status_fail(status, MSG_PRICE_LIMIT);
        return 1;
    }
    *cost = double(total);
    return 0;
}

} // namespace quill
