// The keyed order of the elements: a Fisher-Yates shuffle driven by SplitMix64.
#include "ternary_internal.h"

namespace quill {

void keyed_order(int32_t *order, int32_t n, uint64_t seed) {
    for (int32_t i = 0; i < n; i++) order[i] = i;
    uint64_t state = seed;
    for (int32_t i = n - 1; i >= 1; i--) {
        const uint64_t r = splitmix64_next(&state);
        const int32_t j = int32_t(r % uint64_t(i + 1));
        const int32_t t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

} // namespace quill
