// Real-cost forward pass with 128-bit vectors: 4 states per vector, one butterfly per pair
// of partner vectors.
#include "forward.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cmath>
#include <emmintrin.h>

#include "kernel_common.h"

namespace quill {

// Lane l of the result is lane l ^ L of v.
template <int L> static inline __m128 permute_lanes(__m128 v) {
    if (L == 0) return v;
    if (L == 1) return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    if (L == 2) return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Writes the 4 path bits of vector i as its half of byte i / 2, low half for even i.
static inline void put_group(uint8_t *path, int64_t i, int bits) {
    uint8_t *p = path + (i >> 1);
    *p = (i & 1) ? uint8_t((*p & 0x0F) | (bits << 4)) : uint8_t((*p & 0xF0) | bits);
}

template <int L, bool PATH>
static void element_step(float *costs, int64_t vectors, int64_t partner, __m128 cost0, __m128 cost1,
                         uint8_t *path) {
    // Each pair once, from its vector without the partner's top bit (every vector alone for
    // partner 0).
    const int64_t pivot = partner ? top_bit(partner) : 0;
    for (int64_t i = 0; i < vectors; i = next_free(i, pivot)) {
        const int64_t p = i ^ partner;
        const __m128 v = _mm_load_ps(costs + 4 * i);
        const __m128 w = _mm_load_ps(costs + 4 * p);
        const __m128 v0 = _mm_add_ps(v, cost0), v1 = _mm_add_ps(permute_lanes<L>(w), cost1);
        const __m128 w0 = _mm_add_ps(w, cost0), w1 = _mm_add_ps(permute_lanes<L>(v), cost1);
        // minps keeps its first operand only when it is smaller: the tie goes to cand1,
        // and cmpnlt is that same choice as a bit.
        _mm_store_ps(costs + 4 * i, _mm_min_ps(v0, v1));
        _mm_store_ps(costs + 4 * p, _mm_min_ps(w0, w1));
        if (PATH) {
            put_group(path, i, _mm_movemask_ps(_mm_cmpnlt_ps(v0, v1)));
            put_group(path, p, _mm_movemask_ps(_mm_cmpnlt_ps(w0, w1)));
        }
    }
}

template <bool PATH>
static void element_step_any(float *costs, int64_t vectors, uint32_t c, __m128 cost0, __m128 cost1,
                             uint8_t *path) {
    const int64_t partner = c >> 2;
    switch (c & 3) {
    case 0:
        element_step<0, PATH>(costs, vectors, partner, cost0, cost1, path);
        break;
    case 1:
        element_step<1, PATH>(costs, vectors, partner, cost0, cost1, path);
        break;
    case 2:
        element_step<2, PATH>(costs, vectors, partner, cost0, cost1, path);
        break;
    default:
        element_step<3, PATH>(costs, vectors, partner, cost0, cost1, path);
        break;
    }
}

template <bool PATH> static void run(const PassInput *in, float *costs) {
    const int64_t states = in->state_count, vectors = states / 4;
    const int64_t column_bytes = states / 8;
    const double *prices = static_cast<const double *>(in->prices);
    const __m128 inf = _mm_set1_ps(INFINITY);
    int64_t k = in->first;
    const bool poll_each = element_polls(in);
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return;
        for (int32_t t = blk.t0; t < blk.end; t++, k++) {
            if (poll_each && element_cancelled(in)) return;
            const float price = float(prices[k]);
            const __m128 cost0 = _mm_set1_ps(in->cover[k] ? price : 0.0f);
            const __m128 cost1 = _mm_set1_ps(in->cover[k] ? 0.0f : price);
            uint8_t *path = PATH ? in->path_store + (k - in->first) * column_bytes : nullptr;
            element_step_any<PATH>(costs, vectors, blk.columns[t] & blk.mask, cost0, cost1, path);
        }
        if (blk.end < blk.width) break; // the range ends inside the block
        // Keep the states whose bit 0 is the message bit: lanes b and 2 + b of each vector.
        const bool odd = blk.odd;
        for (int64_t q = 0; q < vectors / 2; q++) {
            const __m128 a = _mm_load_ps(costs + 8 * q), b = _mm_load_ps(costs + 8 * q + 4);
            const __m128 r = odd ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                                 : _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            _mm_store_ps(costs + 4 * q, r);
        }
        for (int64_t q = vectors / 2; q < vectors; q++) _mm_store_ps(costs + 4 * q, inf);
    }
}

void forward_real_sse2(const PassInput *in, float *costs) {
    if (in->path_store)
        run<true>(in, costs);
    else
        run<false>(in, costs);
}

} // namespace quill

#endif
