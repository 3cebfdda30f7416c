// Real-cost forward pass, plain form: the reference every vector form must match.
#include <cmath>
#include <cstring>

#include "forward.h"
#include "quill/matrix.h"

namespace quill {

// New cost and path bit of a state from its two candidates. On equal candidates the path
// bit is 1; written so that it also matches what minps and cmpnlt give for NaN.
static inline float pick(float cand0, float cand1, uint32_t *bit) {
    bool keep0 = cand0 < cand1;
    *bit = keep0 ? 0 : 1;
    return keep0 ? cand0 : cand1;
}

void forward_real_scalar(const PassInput *in, float *costs) {
    const int64_t states = in->state_count;
    const int64_t column_bytes = states / 8;
    const double *prices = static_cast<const double *>(in->prices);
    int64_t k = in->first;
    const bool poll_each = element_polls(in);
    RangeWalk walk = range_walk(in);
    for (PassBlock blk; range_next(in, &walk, &blk);) {
        if (pass_cancelled(in, blk.j)) return;
        for (int32_t t = blk.t0; t < blk.end; t++, k++) {
            if (poll_each && element_cancelled(in)) return;
            const int64_t c = blk.columns[t] & blk.mask;
            const float price = float(prices[k]);
            const float cost0 = in->cover[k] ? price : 0.0f;
            const float cost1 = in->cover[k] ? 0.0f : price;
            uint8_t *path =
                in->path_store ? in->path_store + (k - in->first) * column_bytes : nullptr;
            if (path) std::memset(path, 0, size_t(column_bytes));
            for (int64_t s = 0; s < states; s++) {
                const int64_t p = s ^ c;
                if (p < s) continue; // each pair once, from its lower state
                const float a = costs[s], b = costs[p];
                uint32_t bit_s, bit_p;
                costs[s] = pick(a + cost0, b + cost1, &bit_s);
                costs[p] = pick(b + cost0, a + cost1, &bit_p);
                if (path) {
                    path[s >> 3] |= uint8_t(bit_s << (s & 7));
                    path[p >> 3] |= uint8_t(bit_p << (p & 7));
                }
            }
        }
        if (blk.end < blk.width) break; // the range ends inside the block
        const int64_t bit = blk.odd ? 1 : 0;
        for (int64_t s = 0; s < states / 2; s++) costs[s] = costs[2 * s + bit];
        for (int64_t s = states / 2; s < states; s++) costs[s] = INFINITY;
    }
}

} // namespace quill
