// The +-1 embedder as two binary layers, and its extractor.
//
// Each element has a flip change (the one of +-1 that flips bit plane 1: -1 for even x,
// +1 for odd x) and a side change (flips plane 0 only). Layer 1 codes plane 1 with the
// binary prices ln((1 + w_side) / w_flip); layer 2 codes plane 0 of the elements layer 1
// left alone, at the prices lambda * side price, the others being fixed (+Inf). Both
// layers code the elements in the same order, keyed or given.
//
// Each layer breaks its ties by a bit vector drawn from the order's seed (the binary
// embedder's balanced form): the trellis's own rule, stego bit 1 on equal costs, would make
// plane 0 go up (+1) more often than down where prices tie. A layer's price of changing
// an element is fixed before the layer is coded (layer 2's side price depends on plane 0 of
// the cover, the layer's own bit, but only as the price of changing that element), so
// coding cover xor k changes the same elements at the same cost.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../common/owned.h"
#include "forward.h"
#include "plan.h"
#include "quill/ternary.h"
#include "ternary_internal.h"

namespace quill {

// Every array of one call, in one block, freed together on every path (its holder). The block comes
// from the path stores' allocator, which keeps it for the next call (a call's fresh pages
// cost as much as a tenth of it), on 2 MiB pages where granted.
struct LayerBuffers {
    Owned<uint8_t> block;
    int32_t *order;  // element coded k-th (keyed order only)
    double *flip;    // flip price, in coded order, value range applied
    double *side;    // side price, likewise
    double *layer;   // binary prices of the layer being coded
    uint8_t *bits;   // cover bits of the layer
    uint8_t *out;    // stego bits of the layer
    uint8_t *fixed;  // 1 where layer 1 took the flip change
    uint8_t *planes; // bit planes 0 and 1 of the cover value, in coded order
};

static void *alloc_count(int64_t count, size_t size, Status *status) {
    const uint64_t bytes = uint64_t(count > 0 ? count : 1) * uint64_t(size);
    void *p = bytes <= SIZE_MAX ? std::malloc(size_t(bytes)) : nullptr;
    if (!p) status_no_memory(status, bytes);
    return p;
}

static int buffers_alloc(LayerBuffers *b, int32_t n, int keyed, Status *status) {
    // The doubles first, then the order, then the bytes: every array stays aligned.
    const uint64_t count = uint64_t(n > 0 ? n : 1);
    const uint64_t bytes = count * (3 * 8 + (keyed ? 4 : 0) + 4);
    void *block = bytes <= SIZE_MAX ? alloc_path_store(size_t(bytes)) : nullptr;
    b->block = Owned<uint8_t>(static_cast<uint8_t *>(block), bytes,
                              release_with<uint8_t, free_path_store>);
    b->order = nullptr;
    if (!b->block) {
        status_no_memory(status, bytes);
        return 1;
    }
    double *doubles = static_cast<double *>(block);
    b->flip = doubles;
    b->side = doubles + count;
    b->layer = doubles + 2 * count;
    uint8_t *rest = reinterpret_cast<uint8_t *>(doubles + 3 * count);
    if (keyed) {
        b->order = reinterpret_cast<int32_t *>(rest);
        rest += 4 * count;
    }
    b->bits = rest;
    b->out = rest + count;
    b->fixed = rest + 2 * count;
    b->planes = rest + 3 * count;
    return 0;
}

static inline int32_t element_at(const LayerBuffers *b, int32_t k) {
    return b->order ? b->order[k] : k;
}

static const int32_t PREFETCH_AHEAD = 24;

struct OutBuffer {
    uint8_t *data;
    int64_t size;
};

static uint8_t *hand_out(void *context, int64_t bytes) {
    const OutBuffer *o = static_cast<const OutBuffer *>(context);
    return bytes <= o->size ? o->data : nullptr;
}

// The tie-breaking key of layer 1 or 2, drawn from the order's seed apart from the
// shuffle's own stream.
static uint64_t layer_tie_seed(uint64_t seed, int layer) {
    uint64_t state = seed ^ 0x7469657320717569ull;
    uint64_t key = splitmix64_next(&state);
    if (layer == 2) key = splitmix64_next(&state);
    return key;
}

static int embed_layer(const TernaryCall *call, const LayerBuffers *b, const uint8_t *message,
                       int32_t m, int layer, Status *status) {
    OutBuffer o = {b->out, call->n};
    EmbedCall e = {};
    e.cover = b->bits;
    e.n = call->n;
    e.message = message;
    e.m = m;
    e.prices = b->layer;
    e.price_count = call->n;
    e.price_class = PRICES_REAL;
    e.h = call->h;
    e.warning = nullptr;
    e.warning_context = nullptr;
    e.stego = hand_out;
    e.stego_context = &o;
    e.cancel = call->cancel;
    e.cancel_context = call->cancel_context;
    e.max_memory = call->max_memory;
    e.balance_ties = 1;
    e.tie_seed = layer_tie_seed(call->order.seed, layer);
    double cost = 0.0;
    return embed_message(&e, &cost, status);
}

// Ends a call whose prices were changed while it ran.
static int prices_changed(Status *status) {
    status_fail(status, MSG_PRICES_CHANGED);
    return 1;
}

static int call_check(const TernaryCall *call, Status *status) {
    if (height_check(call->h, status)) return 1;
    if (call->n < 0 || call->m < 0) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (call->lower > call->upper) {
        status_fail(status, MSG_BOUNDS_ORDER);
        return 1;
    }
    if (prices_check(call->prices_plus, call->n, status) ||
        prices_check(call->prices_minus, call->n, status))
        return 1;
    for (int32_t i = 0; i < call->n; i++) {
        if (call->cover[i] < call->lower || call->cover[i] > call->upper) {
            status_fail(status, MSG_COVER_OUT_OF_BOUNDS);
            return 1;
        }
    }
    if (call->distortion_limited &&
        !(call->distortion_target >= 0.0 && call->distortion_target < HUGE_VAL)) {
        status_fail(status, MSG_DISTORTION_TARGET);
        return 1;
    }
    return 0;
}

int embed_ternary(const TernaryCall *call, int64_t *stego, TernaryResult *result, Status *status) {
    status_ok(status);
    if (call_check(call, status)) return 1;
    const int32_t n = call->n;
    LayerBuffers b;
    if (buffers_alloc(&b, n, call->order.keyed, status)) return 1;
    if (b.order) keyed_order(b.order, n, call->order.seed);
    // Each price is read once here; the call works on these copies. A price that no longer
    // passes the checks was changed since (by another thread of the caller).
    int changed = 0;
    LimitSums sums;
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = element_at(&b, k);
#if defined(__GNUC__)
        // The keyed order reads the three arrays at random: ask for them well ahead.
        if (b.order && k + PREFETCH_AHEAD < n) {
            const int32_t ahead = b.order[k + PREFETCH_AHEAD];
            __builtin_prefetch(call->cover + ahead);
            __builtin_prefetch(call->prices_plus + ahead);
            __builtin_prefetch(call->prices_minus + ahead);
        }
#endif
        const int64_t x = call->cover[i];
        const double given_plus = call->prices_plus[i], given_minus = call->prices_minus[i];
        changed |= !(given_plus >= 0.0) | !(given_minus >= 0.0);
        const double plus = price_plus_in_range(given_plus, x, call->upper);
        const double minus = price_minus_in_range(given_minus, x, call->lower);
        const int odd = int(x & 1);
        b.flip[k] = odd ? plus : minus;
        b.side[k] = odd ? minus : plus;
        b.planes[k] = uint8_t(x & 3);
        limit_sums_add(&sums, b.flip[k], b.side[k]);
    }
    if (changed) return prices_changed(status);
    PriceLimits limits;
    limit_sums_finish(&sums, &limits);

    // The number of bits and lambda; the search's last pass also makes layer 1's prices.
    int32_t m = call->m;
    LambdaSolution sol;
    sol.lambda = HUGE_VAL;
    sol.sums.distortion = 0.0;
    LayerOutput layer = {b.layer, 0.0};
    if (call->distortion_limited) {
        solve_lambda(b.flip, b.side, n, call->distortion_target, SOLVE_DISTORTION, &sol, &layer,
                     &limits);
        if (!std::isfinite(sol.sums.payload)) return prices_changed(status);
        const double carried = std::floor(sol.sums.payload);
        if (carried < double(m)) {
            m = int32_t(carried);
        } else if (m > 0) {
            solve_lambda(b.flip, b.side, n, double(m), SOLVE_PAYLOAD, &sol, &layer, &limits);
        }
    } else if (m > 0) {
        if (double(m) > limits.capacity) {
            status_fail(status, MSG_OVER_CAPACITY);
            return 1;
        }
        solve_lambda(b.flip, b.side, n, double(m), SOLVE_PAYLOAD, &sol, &layer, &limits);
    }
    if (m == 0) { // nothing to embed, whatever the target allowed
        sol.sums.distortion = 0.0;
        sol.lambda = HUGE_VAL;
    }
    const double lambda = sol.lambda;

    int32_t m1 = 0;
    std::memset(b.fixed, 0, size_t(n));
    if (m > 0) {
        // Finite prices give a finite layer size; a NaN must not reach the conversion.
        if (!std::isfinite(layer.bits)) return prices_changed(status);
        const double carried = std::nearbyint(layer.bits);
        m1 = carried < 0.0 ? 0 : carried > double(m) ? m : int32_t(carried);
    }
    const int32_t m2 = m - m1;
    if (m1 > 0) {
        for (int32_t k = 0; k < n; k++) b.bits[k] = uint8_t(b.planes[k] >> 1);
        if (embed_layer(call, &b, call->message, m1, 1, status)) return 1;
        for (int32_t k = 0; k < n; k++) b.fixed[k] = b.out[k] != b.bits[k];
    }
    if (m2 > 0) {
        for (int32_t k = 0; k < n; k++) {
            const uint8_t plane0 = uint8_t(b.planes[k] & 1);
            const double rs = b.side[k];
            b.bits[k] = b.fixed[k] ? uint8_t(plane0 ^ 1) : plane0;
            b.layer[k] = b.fixed[k] || rs == HUGE_VAL ? HUGE_VAL : lambda * rs;
        }
        if (embed_layer(call, &b, call->message + m1, m2, 2, status)) return 1;
        // A fixed element never changes here: its price is +Inf.
        for (int32_t k = 0; k < n; k++) {
            if (b.fixed[k] && b.out[k] != b.bits[k]) {
                status_fail(status, MSG_NOT_IN_RANGE);
                return 1;
            }
        }
    }

    // Stego values: the cover, and each change written through the order; then the
    // distortion in element order.
    for (int32_t i = 0; i < n; i++) stego[i] = call->cover[i];
    for (int32_t k = 0; k < n; k++) {
        const int odd = b.planes[k] & 1;
        if (b.fixed[k]) {
            stego[element_at(&b, k)] += odd ? 1 : -1;
        } else if (m2 > 0 && b.out[k] != b.bits[k]) {
            stego[element_at(&b, k)] += odd ? -1 : 1;
        }
    }
    b.block.reset(); // the arrays are done with; the sum reads the caller's prices
    double distortion = 0.0;
    int32_t changes = 0;
    for (int32_t i = 0; i < n; i++) {
        const int64_t x = call->cover[i], y = stego[i];
        if (y == x) continue;
        distortion += y > x ? call->prices_plus[i] : call->prices_minus[i];
        changes++;
    }
    // The sum reads the caller's prices again: NaN only when one was changed to NaN.
    if (std::isnan(distortion)) {
        status_fail(status, MSG_PRICES_CHANGED);
        return 1;
    }
    result->distortion = distortion;
    result->expected_distortion = sol.sums.distortion;
    result->lambda = lambda;
    result->layers[0] = m1;
    result->layers[1] = m2;
    result->embedded = m;
    result->changes = changes;
    return 0;
}

struct MessageOut {
    uint8_t *data;
};

static uint8_t *message_out(void *context, int64_t) {
    return static_cast<MessageOut *>(context)->data;
}

int extract_ternary(const int64_t *stego, int32_t n, const int32_t layers[2], int32_t h,
                    ElementOrder order, uint8_t *message, Status *status) {
    status_ok(status);
    if (height_check(h, status)) return 1;
    if (n < 0 || layers[0] < 0 || layers[1] < 0 || layers[0] > n || layers[1] > n) {
        status_fail(status, MSG_LAYERS_VALUE);
        return 1;
    }
    Owned<int32_t> held_perm;
    if (order.keyed) {
        held_perm = owned_malloc(static_cast<int32_t *>(alloc_count(n, 4, status)));
        if (!held_perm) return 1;
        keyed_order(held_perm.get(), n, order.seed);
    }
    const int32_t *perm = held_perm.get();
    const Owned<uint8_t> held_bits =
        owned_malloc(static_cast<uint8_t *>(alloc_count(n, 1, status)));
    if (!held_bits) return 1;
    uint8_t *bits = held_bits.get();
    int failed = 0;
    for (int plane = 1; plane >= 0 && !failed; plane--) {
        const int32_t m = layers[1 - plane];
        if (m == 0) continue;
        for (int32_t k = 0; k < n; k++) bits[k] = uint8_t((stego[perm ? perm[k] : k] >> plane) & 1);
        MessageOut o = {message + (plane ? 0 : layers[0])};
        failed = extract_message(bits, n, m, h, message_out, &o, status);
    }
    return failed;
}

} // namespace quill
