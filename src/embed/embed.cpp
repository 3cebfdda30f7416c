// Embedder core: checks, sizes, matrix, the forward pass and the backward walk.
//
// Callers' code (the stego provider, the warning sink) never runs while the core holds a
// buffer: the provider is asked before the first allocation and the warning is sent after
// the last buffer is freed, so that either may fail, raise or unwind without a leak. The
// cancel check, which must not unwind, is the only callback made in between.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../common/owned.h"
#include "checkpoint.h"
#include "extract_internal.h"
#include "forward.h"
#include "plan.h"
#include "quill/embed.h"
#include "splitmix.h"
#include "system_memory.h"

namespace quill {

// NaN prices, and prices whose single-precision value is -Inf, give NaN state costs, on
// which the walk can follow a path that does not carry the message. !(p > -Inf) is true
// for exactly those. The check goes through runs of PRICE_RUN prices without a branch
// per price, so that it vectorises; a bad price ends it at the end of its run.
constexpr int32_t PRICE_RUN = 4096;

static bool prices_valid(const double *prices, int32_t n) {
    for (int32_t k = 0; k < n;) {
        const int32_t end = n - k > PRICE_RUN ? k + PRICE_RUN : n;
        int bad = 0;
        for (; k < end; k++) bad |= !(float(prices[k]) > -INFINITY);
        if (bad) return false;
    }
    return true;
}

// XORs the tie-breaking vector k of `seed` into n bits: bit k of it is bit k % 64 of the
// (k / 64 + 1)-th SplitMix64 output. Eight bits at a time, each spread to the low bit of
// its byte.
static void xor_tie_bits(uint8_t *bits, int32_t n, uint64_t seed) {
    uint64_t state = seed, word = 0;
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        if ((k & 63) == 0) word = splitmix64_next(&state);
        uint64_t x = (word >> (k & 63)) & 0xFF;
        x = (x | (x << 28)) & 0x0000000F0000000Full;
        x = (x | (x << 14)) & 0x0003000300030003ull;
        x = (x | (x << 7)) & 0x0101010101010101ull; // bit j in byte j
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x = __builtin_bswap64(x);
#endif
        uint64_t v;
        std::memcpy(&v, bits + k, 8);
        v ^= x;
        std::memcpy(bits + k, &v, 8);
    }
    for (; k < n; k++) {
        if ((k & 63) == 0) word = splitmix64_next(&state);
        bits[k] ^= uint8_t((word >> (k & 63)) & 1);
    }
}

struct BlockOut {
    uint8_t *data;
};

static uint8_t *block_out(void *context, int64_t) {
    return static_cast<BlockOut *>(context)->data;
}

// The balanced form's inputs in one block of n + m bytes: cover xor k, then message xor Hk,
// the syndrome of k taken by the extractor over the same matrix.
static Owned<uint8_t> balanced_inputs(const EmbedCall *call, uint64_t max_memory, Status *status) {
    const int32_t n = call->n, m = call->m;
    const uint64_t bytes = uint64_t(n) + uint64_t(m);
    Owned<uint8_t> held = owned_malloc(
        bytes <= SIZE_MAX ? static_cast<uint8_t *>(std::malloc(size_t(bytes))) : nullptr);
    if (!held) {
        status_no_memory(status, bytes);
        return held;
    }
    uint8_t *block = held.get();
    std::memset(block, 0, size_t(n));
    xor_tie_bits(block, n, call->tie_seed);
    BlockOut o = {block + n};
    if (extract_message_within(block, n, m, call->h, block_out, &o, max_memory, status))
        return Owned<uint8_t>();
    for (int32_t k = 0; k < n; k++) block[k] ^= uint8_t(call->cover[k] != 0);
    for (int32_t j = 0; j < m; j++) block[n + j] ^= uint8_t(call->message[j] != 0);
    return held;
}

// The buffers of a call in the order they are allocated, against the machine's physical
// memory: a call that needs more cannot succeed, and on a system that overcommits it would
// not fail cleanly but end in the OOM killer. Returns 0, or 1 with the status naming the
// first buffer that does not fit beside those before it. The path store is not among them:
// choose_memory() takes the full one or the bounded mode's segments by what fits.
static int memory_check(const EmbedCall *call, uint64_t balance_bytes, uint64_t pass_bytes,
                        Status *status) {
    const uint64_t physical = physical_memory_bytes();
    if (physical == 0) return 0; // unknown: the allocations report for themselves
    const uint64_t plan_bytes = 8 * uint64_t(call->m); // kinds and widths, one buffer
    const uint64_t sizes[3] = {balance_bytes, plan_bytes, pass_bytes};
    uint64_t total = 0;
    for (uint64_t size : sizes) {
        if (size > physical - total) {
            status_no_memory(status, size);
            return 1;
        }
        total += size;
    }
    return 0;
}

int embed_message_form(const EmbedCall *call, PassForm form, double *cost, Status *status) {
    status_ok(status);
    const int32_t n = call->n, m = call->m, h = call->h;
    if (height_check(h, status)) return 1;
    if (call->price_count < n) {
        status_fail(status, MSG_PRICE_LENGTH);
        return 1;
    }
    if (call->price_class == PRICES_REAL &&
        !prices_valid(static_cast<const double *>(call->prices), n)) {
        status_fail(status, MSG_PRICE_NAN);
        return 1;
    }
    if (n < 0 || m < 0) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (m == 0) {
        // No message: nothing to change.
        if (call->stego) {
            uint8_t *stego = call->stego(call->stego_context, n);
            if (!stego && n > 0) {
                status_no_memory(status, uint64_t(n));
                return 1;
            }
            for (int32_t k = 0; k < n; k++) stego[k] = call->cover[k] ? 1 : 0;
        }
        *cost = 0.0;
        return 0;
    }

    CancelPoll poll = {call->cancel, call->cancel_context, 0, 0};
    PassInput in;
    in.cover = call->cover;
    in.n = n;
    in.message = call->message;
    in.m = m;
    in.prices = call->prices;
    in.h = h;
    in.state_count = state_count_of(h);
    in.words_per_column = in.state_count / 32;
    in.path_store = nullptr;
    in.cancel = &poll;

    // Everything that can be settled without memory comes first: the sizes, the length
    // check and the matrix.
    const int byte_pass = call->price_class == PRICES_BYTE;
    // The balanced form's n + m bytes come out of the budget; the rest is the search's.
    const uint64_t balance_bytes = call->balance_ties ? uint64_t(n) + uint64_t(m) : 0;
    uint64_t budget = call->max_memory;
    if (budget > 0 && balance_bytes > 0)
        budget = budget > balance_bytes ? budget - balance_bytes : 1;
    MemoryChoice choice;
    if (memory_check(call, balance_bytes, pass_buffer_bytes(call->price_class, in.state_count),
                     status) ||
        choose_memory(&in, byte_pass, call->stego != nullptr, budget, &choice, status))
        return 1;
    if (matrix_plan_check(n, m, h, status)) return 1;

    uint8_t *stego = nullptr;
    if (call->stego) {
        stego = call->stego(call->stego_context, n);
        if (!stego) {
            status_no_memory(status, uint64_t(n));
            return 1;
        }
    }

    Owned<uint8_t> balanced;
    if (call->balance_ties) {
        balanced = balanced_inputs(call, budget, status);
        if (!balanced) return 1;
        in.cover = balanced.get();
        in.message = balanced.get() + n;
    }

    MatrixPlan plan;
    if (matrix_plan_build(&plan, n, m, h, nullptr, status)) return 1;
    in.widths = plan.widths;
    in.kinds = plan.kinds;
    in.narrow = plan.narrow;
    in.wide = plan.wide;

    // The passes and the walk, with the full path store or in bounded memory.
    double result = 0.0;
    const int failed = run_passes(&in, byte_pass, form, &choice, stego, &result, status);
    matrix_plan_release(&plan);
    balanced.reset();
    if (failed) return 1;
    if (call->balance_ties && stego) xor_tie_bits(stego, n, call->tie_seed);
    // The warning goes with a result only: a failed call reports its failure alone.
    if (n < 2 * int64_t(m) && call->warning)
        call->warning(call->warning_context, MSG_PAYLOAD_WARNING);
    *cost = result;
    return 0;
}

int embed_message(const EmbedCall *call, double *cost, Status *status) {
    return embed_message_form(call, FORM_BEST, cost, status);
}

} // namespace quill
