// Integer helpers shared by the vector forms of the forward passes. Everything here is
// static so that each form's file, compiled for its own instruction set, keeps its own copy.
#ifndef QUILL_EMBED_KERNEL_COMMON_H
#define QUILL_EMBED_KERNEL_COMMON_H

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace quill {

// Highest set bit of x (x > 0), as a value.
static inline int64_t top_bit(int64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanReverse64(&index, uint64_t(x));
    return int64_t(1) << index;
#else
    return int64_t(1) << (63 - __builtin_clzll(uint64_t(x)));
#endif
}

// Next index above i whose bits in pivots are all clear.
static inline int64_t next_free(int64_t i, int64_t pivots) {
    return ((i | pivots) + 1) & ~pivots;
}

// The r-th index (from 0) whose bits in pivots are all clear: r's bits spread over the
// clear positions, so that next_free steps from deposit_free(r) to deposit_free(r + 1).
static inline int64_t deposit_free(int64_t r, int64_t pivots) {
    int64_t i = 0;
    for (int64_t bit = 1; r != 0; bit <<= 1) {
        if (pivots & bit) continue;
        if (r & 1) i |= bit;
        r >>= 1;
    }
    return i;
}

// Pivot bits of the span of the vector partners a and b (both non-zero, a != b): the
// indices with both pivots clear pick exactly one vector of every group
// {i, i^a, i^b, i^a^b}.
static inline int64_t span_pivots(int64_t a, int64_t b) {
    const int64_t p1 = top_bit(a);
    if (b & p1) b ^= a;
    return p1 | top_bit(b);
}

} // namespace quill

#endif
