// The +-1 embedder: integer cover values changed by at most 1 each, with a price for +1
// and one for -1, coded as two binary layers (bit plane 1, then bit plane 0) by the binary
// embedder; the optimal simulator and the rate-distortion bounds it is measured against.
#ifndef QUILL_TERNARY_H
#define QUILL_TERNARY_H

#include <cstdint>

#include "quill/embed.h"
#include "quill/messages.h"

namespace quill {

// The order in which both layers code the elements: a keyed Fisher-Yates shuffle of
// 0..n-1 (SplitMix64 from `seed`), or the given order when keyed is 0. The seed, keyed or
// not, also draws the bit vectors by which the layers break ties (the binary embedder's
// balanced form, EmbedCall::balance_ties), so that +1 and -1 changes are equally likely
// where prices tie; the extractor needs no more than the order.
struct ElementOrder {
    int keyed;
    uint64_t seed;
};

struct TernaryCall {
    const int64_t *cover; // n cover values
    int32_t n;
    const uint8_t *message; // m bytes, zero is bit 0 (the payload-limited sender's length)
    int32_t m;
    const double *prices_plus;  // n prices of x + 1; +Inf forbids that change
    const double *prices_minus; // n prices of x - 1
    int64_t lower;              // a change to a value outside lower..upper is forbidden
    int64_t upper;
    int32_t h;
    ElementOrder order;
    // Distortion-limited sender when set: embeds the first floor(H(lambda)) bits of the
    // message (all m when fewer), lambda solving D(lambda) = distortion_target.
    int distortion_limited;
    double distortion_target;
    CancelCheck cancel; // may be null; polled between blocks of each layer
    void *cancel_context;
    // Heap budget of each binary layer in bytes, as EmbedCall::max_memory (0: automatic).
    uint64_t max_memory;
};

struct TernaryResult {
    double distortion;          // sum of the prices of the changes made, element order
    double expected_distortion; // D(lambda) of the sender's lambda
    double lambda;
    int32_t layers[2]; // m1 (plane 1), m2 (plane 0)
    int32_t embedded;  // m1 + m2
    int32_t changes;   // elements changed
};

// Writes the n stego values into `stego` (n values, allocated by the caller before the call,
// so that no host code runs while the core holds its buffers). Returns 0 with *result set,
// or 1 with the status set; every buffer is freed on both outcomes.
int embed_ternary(const TernaryCall *call, int64_t *stego, TernaryResult *result, Status *status);

// Writes layers[0] + layers[1] message bits (0 or 1) into `message`.
int extract_ternary(const int64_t *stego, int32_t n, const int32_t layers[2], int32_t h,
                    ElementOrder order, uint8_t *message, Status *status);

struct SimulateResult {
    double distortion;          // sum of the prices of the simulated changes, element order
    double expected_distortion; // D(lambda): ternary_bound of the prices within lower..upper
    double lambda;              // the payload-limited lambda (inf when m is 0)
    int32_t changes;            // elements changed
};

// The optimal sender simulated at the payload-limited lambda for m bits: writes n stego
// values and sets *result. Reproducible from `seed`. The second form gives only the
// distortion.
int simulate_ternary(const int64_t *cover, int32_t n, const double *prices_plus,
                     const double *prices_minus, int64_t lower, int64_t upper, double m,
                     uint64_t seed, int64_t *stego, SimulateResult *result, Status *status);
int simulate_ternary(const int64_t *cover, int32_t n, const double *prices_plus,
                     const double *prices_minus, int64_t lower, int64_t upper, double m,
                     uint64_t seed, int64_t *stego, double *distortion, Status *status);

// Expected distortion of the optimal +-1 sender, and of the optimal binary sender, that
// carry m bits.
int ternary_bound(const double *prices_plus, const double *prices_minus, int32_t n, double m,
                  double *distortion, Status *status);
int binary_bound(const double *prices, int32_t n, double m, double *distortion, Status *status);

// HILL prices of an 8-bit grey picture (rows x cols, row-major): rho, one per pixel.
// The caller forbids the range ends (+1 at 255, -1 at 0); quill::hill (quill/costs.h) gives
// both prices with them forbidden.
int hill_prices(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho, Status *status);

} // namespace quill

#endif
