// What every cost function does around its work: the memory budget, the cancel check, and
// the choice of the vector form.
#ifndef QUILL_COSTS_COST_CALL_H
#define QUILL_COSTS_COST_CALL_H

#include <cstdint>

#include "quill/costs.h"

namespace quill {

// Vector forms of the cost kernels. Every form gives the same bits: the vector forms
// keep the scalar form's order of operations lane by lane.
enum CostForm {
    COST_BEST = -1,
    COST_SCALAR = 0,
    COST_AVX2 = 1,
    COST_AVX512 = 2,
    COST_FORM_COUNT = 3
};

bool cost_form_available(CostForm form);   // compiled in and supported by this CPU
CostForm cost_form_resolve(CostForm form); // COST_BEST or an unavailable form: the fastest
const char *cost_form_name(CostForm form);

// Whether a call may allocate `bytes` more: at most its budget, or without one half of
// the memory available now (a few MiB are taken without asking), and never more than the
// machine has. Returns 0, or 1 with the status naming the bytes.
int cost_memory_check(const CostCall *call, uint64_t bytes, Status *status);

// malloc of `bytes` after cost_memory_check; null with the status set when either fails.
void *cost_alloc(const CostCall *call, uint64_t bytes, Status *status);

// Polls the cancel check; 1 with the status set when the call is to end.
int cost_cancelled(const CostCall *call, Status *status);

// a * b and a + b saturated at UINT64_MAX (sizes that cannot be allocated).
inline uint64_t cost_mul(uint64_t a, uint64_t b) {
    return a == 0 || b <= UINT64_MAX / a ? a * b : UINT64_MAX;
}
inline uint64_t cost_add(uint64_t a, uint64_t b) {
    return a <= UINT64_MAX - b ? a + b : UINT64_MAX;
}

} // namespace quill

#endif
