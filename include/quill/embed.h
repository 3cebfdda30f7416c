// The embedder: the cheapest stego vector whose syndrome is the message.
#ifndef QUILL_EMBED_H
#define QUILL_EMBED_H

#include <cstdint>

#include "quill/extract.h"
#include "quill/messages.h"

namespace quill {

enum PriceClass { PRICES_REAL = 0, PRICES_BYTE = 1 };

// Implementations of the forward pass. Every form gives the same cost and path bits.
enum PassForm { FORM_BEST = -1, FORM_SCALAR = 0, FORM_SSE2 = 1, FORM_AVX2 = 2, FORM_COUNT = 3 };

bool form_available(PassForm form); // compiled in and supported by this CPU
PassForm best_form();               // the fastest available form, chosen once
const char *form_name(PassForm form);

typedef void (*WarningSink)(void *context, const char *text);

// Polled between blocks of a long call; returning non-zero ends the call with
// MSG_INTERRUPTED once every buffer is freed. It must not raise or unwind.
typedef int (*CancelCheck)(void *context);

struct EmbedCall {
    const uint8_t *cover; // n bytes, zero is bit 0
    int32_t n;
    const uint8_t *message; // m bytes, zero is bit 0
    int32_t m;
    const void *prices;  // price_count doubles or bytes, by price_class
    int64_t price_count; // only the first n are read
    PriceClass price_class;
    int32_t h;
    PassForm form;       // FORM_BEST unless a test forces one
    WarningSink warning; // may be null
    void *warning_context;
    OutputProvider stego; // null: only the cost is wanted, no path bits are kept
    void *stego_context;
    CancelCheck cancel; // may be null
    void *cancel_context;
    // Heap budget of the call in bytes; 0 (the default) is automatic: the full path store
    // (n * 2^h / 8 bytes) when it fits in half the available memory, else the bounded mode,
    // which keeps about sqrt(32 n) path columns and as many checkpoints of the state costs
    // and runs the forward pass about twice. Same cost and stego vector in either mode. A
    // budget below what the bounded mode needs fails with MSG_NO_MEMORY_FORMAT.
    uint64_t max_memory = 0;
};

// Returns 0 with *cost set (and the stego vector written when asked for), or 1 with the
// status set. Every buffer is freed before it returns, on both outcomes.
int embed_message(const EmbedCall *call, double *cost, Status *status);

} // namespace quill

#endif
