// UERD prices: a mode's quantisation step over the energy of its block and a quarter of
// the energies of the eight blocks around it.
#include <cstdlib>
#include <cstring>

#include "jpeg.h"

namespace quill {

// Works in two passes, because a block's price needs the energies of blocks after it: first the
// energy of every block, then the prices. Both price arrays are indexed like the coefficients, 64
// entries per block.
int uerd(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x, const uint16_t *table,
         double *rho_plus, double *rho_minus, const CostCall *call, Status *status) {
    status_ok(status);
    if (jpeg_check(coefficients, blocks_y, blocks_x, table, status)) return 1;
    const int64_t by = blocks_y, bx = blocks_x;
    if (by == 0 || bx == 0) return 0;
    const CostCall none{};
    if (!call) call = &none;
    CostPoll poll = {call->cancel, call->cancel_context};
    // Block energies with a ring of zero blocks around them.
    const int64_t stride = bx + 2;
    const uint64_t doubles = uint64_t(by + 2) * uint64_t(stride);
    const Owned<double> heap = cost_heap(doubles, call, status);
    if (!heap) return 1;
    double *energy = heap.get();
    // The second pass can then read eight neighbours for border blocks without bounds tests; those
    // outside the picture add 0.
    std::memset(energy, 0, size_t(8 * (by + 2) * stride));
    for (int64_t b1 = 0; b1 < by; b1++) {
        for (int64_t b2 = 0; b2 < bx; b2++) {
            const int16_t *c = coefficients + 64 * (b1 * bx + b2);
            int64_t d = 0;
            // Starts at 1, so the DC coefficient adds no energy.
            for (int i = 1; i < 64; i++) d += int64_t(std::abs(int(c[i]))) * table[i];
            energy[(b1 + 1) * stride + b2 + 1] = double(d);
        }
    }
    double step[64];
    for (int i = 0; i < 64; i++) step[i] = table[i];
    // DC takes the mean of its two neighbouring AC steps: 11 and 12 give 11.5.
    step[0] = (double(table[1]) + double(table[8])) / 2.0;
    for (int64_t b1 = 0; b1 < by; b1++) {
        // Stopping here leaves the prices of later block rows unwritten.
        if (cost_cancelled(&poll, status)) return 1;
        // The ring shifts indices by one: block b2 itself is mid[b2 + 1].
        const double *up = energy + b1 * stride, *mid = up + stride, *down = mid + stride;
        for (int64_t b2 = 0; b2 < bx; b2++) {
            const double around = up[b2] + up[b2 + 1] + up[b2 + 2] + mid[b2] + mid[b2 + 2] +
                                  down[b2] + down[b2 + 1] + down[b2 + 2];
            const double denominator = mid[b2 + 1] + 0.25 * around;
            const int64_t at = 64 * (b1 * bx + b2);
            const int16_t *c = coefficients + at;
            for (int i = 0; i < 64; i++) {
                // With own energy 100 and neighbours summing to 80, a step of 12 gives 12 / 120 =
                // 0.1.
                const double rho = denominator > 0.0 ? step[i] / denominator : HUGE_VAL;
                price_pair(rho, c[i], i, table[i], rho_plus + at + i, rho_minus + at + i);
            }
        }
    }
    return 0;
}

} // namespace quill
