// What the cost functions share: the choice of kernel form, the cancel poll, the memory
// guard and the forbidden changes of 8-bit pictures.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "costs_internal.h"
#include "forward.h"
#include "system_memory.h"

namespace quill {

bool cost_form_available(CostForm form) {
    return user_has_form(USER_COSTS, form);
}

const char *cost_form_name(CostForm form) {
    return form_name(form);
}

// Only the forms that USER_COSTS has in this build are named here.
static const CostKernels *kernels_of(CostForm form) {
    switch (form) {
#if defined(__x86_64__) || defined(_M_X64)
    case FORM_AVX2:
        return &COST_KERNELS_AVX2;
#if defined(__GNUC__) || defined(__clang__)
    case FORM_AVX512:
        return &COST_KERNELS_AVX512;
#endif
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
    case FORM_NEON:
        return &COST_KERNELS_NEON;
#endif
    default:
        return &COST_KERNELS_SCALAR;
    }
}

const CostKernels *cost_kernels(CostForm form) {
    static const CostForm best = form_for(USER_COSTS, FORM_BEST, 0);
    return kernels_of(form == FORM_BEST || !cost_form_available(form) ? best : form);
}

bool cost_cancelled(CostPoll *poll, Status *status) {
    if (!poll->check || !poll->check(poll->context)) return false;
    status_fail(status, MSG_INTERRUPTED);
    return true;
}

// Below this, the automatic budget is not read from the system (that parses /proc/meminfo,
// about 20 us, a noticeable part of a small call).
constexpr uint64_t SMALL_CALL_BYTES = uint64_t(64) << 20;

// Heaps of at least this many bytes come from the path stores' allocator.
constexpr uint64_t COST_STORE_BYTES = uint64_t(2) << 20;

double *cost_alloc(uint64_t doubles, const CostCall *call, Status *status) {
    const uint64_t bytes = doubles <= UINT64_MAX / 8 ? 8 * doubles : UINT64_MAX;
    uint64_t limit = UINT64_MAX;
    if (call->max_memory) {
        limit = call->max_memory;
    } else if (bytes > SMALL_CALL_BYTES) {
        const uint64_t available = available_memory_bytes();
        if (available) limit = available / 2;
    }
    const uint64_t physical = bytes > SMALL_CALL_BYTES ? physical_memory_bytes() : 0;
    if (physical && physical < limit) limit = physical;
    double *p = nullptr;
    if (bytes <= limit && bytes <= SIZE_MAX) {
        // Large heaps from the path stores' allocator: on 2 MiB pages, and kept for the next
        // calls, so that a large picture's call is not spent in first-touch faults.
        void *q = bytes >= COST_STORE_BYTES ? alloc_path_store(size_t(bytes))
                                            : std::malloc(size_t(bytes ? bytes : 8));
        p = static_cast<double *>(q);
    }
    if (!p) status_no_memory(status, bytes);
    return p;
}

void cost_free(double *heap, uint64_t doubles) {
    if (doubles >= COST_STORE_BYTES / 8) {
        free_path_store(heap);
    } else {
        std::free(heap);
    }
}

void forbid_out_of_range(const uint8_t *pixels, int64_t count, double *rho_plus,
                         double *rho_minus) {
    for (int64_t i = 0; i < count; i++) {
        const double r = rho_plus[i];
        rho_plus[i] = pixels[i] == 255 ? HUGE_VAL : r;
        rho_minus[i] = pixels[i] == 0 ? HUGE_VAL : r;
    }
}

} // namespace quill
