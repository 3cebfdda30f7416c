// The memory budget, cancel check and vector forms shared by the cost functions.
#include <cstdlib>

#include "cost_call.h"
#include "forms.h"
#include "system_memory.h"

namespace quill {

// Picks the vector form a cost kernel runs in and guards the work around it. Resolving a form
// relies on the availability test here, and allocation goes through the memory check first.
// Failures come back as a return value plus a filled Status, which is left untouched on success.
bool cost_form_available(CostForm form) {
    switch (form) {
    case COST_SCALAR:
        return true;
    case COST_AVX2:
        return form_available(FORM_AVX2);
    case COST_AVX512:
        return form_available(FORM_AVX512);
    default:
        return false;
    }
}

CostForm cost_form_resolve(CostForm form) {
    // Evaluated once, on the first call, widest form first; later calls reuse the answer.
    static const CostForm best = cost_form_available(COST_AVX512) ? COST_AVX512
                                 : cost_form_available(COST_AVX2) ? COST_AVX2
                                                                  : COST_SCALAR;
    return form == COST_BEST || !cost_form_available(form) ? best : form;
}

const char *cost_form_name(CostForm form) {
    switch (form) {
    case COST_SCALAR:
        return "scalar";
    case COST_AVX2:
        return "avx2";
    case COST_AVX512:
        return "avx512";
    default:
        return "best";
    }
}

// Reading the available memory costs about 20 us (it parses /proc/meminfo on Linux): a
// call this small is let through without it.
constexpr uint64_t SMALL_COST_BYTES = uint64_t(8) << 20;

int cost_memory_check(const CostCall *call, uint64_t bytes, Status *status) {
    const uint64_t budget = call ? call->max_memory : 0;
    uint64_t limit = UINT64_MAX;
    if (budget) {
        limit = budget;
    } else if (bytes > SMALL_COST_BYTES) {
        // A reading of 0 sets no limit. With 20 MiB available and no budget, the limit is 10 MiB,
        // so a 12 MiB request fails.
        const uint64_t available = available_memory_bytes();
        if (available) limit = available / 2;
    }
    // Applied last so that it also caps a caller's budget.
    const uint64_t physical = physical_memory_bytes();
    if (physical && physical < limit) limit = physical;
    if (bytes > limit || bytes > SIZE_MAX) {
        status_no_memory(status, bytes);
        return 1;
    }
    return 0;
}

void *cost_alloc(const CostCall *call, uint64_t bytes, Status *status) {
    if (cost_memory_check(call, bytes, status)) return nullptr;
    // malloc(0) may return null, which would look like a failure, so an empty request takes one
    // byte.
    void *p = std::malloc(size_t(bytes ? bytes : 1));
    if (!p) status_no_memory(status, bytes);
    return p;
}

int cost_cancelled(const CostCall *call, Status *status) {
    // A missing call or callback means the work cannot be cancelled.
    if (!call || !call->cancel || !call->cancel(call->cancel_context)) return 0;
    status_fail(status, MSG_INTERRUPTED);
    return 1;
}

} // namespace quill
