// The embedder: the cheapest stego vector whose syndrome is the message.
#ifndef QUILL_EMBED_H
#define QUILL_EMBED_H

#include <cstdint>

#include "quill/extract.h"
#include "quill/messages.h"

namespace quill {

enum PriceClass { PRICES_REAL = 0, PRICES_BYTE = 1 };

typedef void (*WarningSink)(void *context, const char *text);

// Polled between blocks of a long call; returning non-zero ends the call with
// MSG_INTERRUPTED once every buffer is freed. It must not raise or unwind.
typedef int (*CancelCheck)(void *context);

// A value-initialised call (EmbedCall call{}) is a valid start: set the arrays, counts,
// price class and h; the callbacks may stay null.
struct EmbedCall {
    const uint8_t *cover; // n bytes, zero is bit 0
    int32_t n;
    const uint8_t *message; // m bytes, zero is bit 0
    int32_t m;
    const void *prices;  // price_count doubles or bytes, by price_class
    int64_t price_count; // only the first n are read
    PriceClass price_class;
    int32_t h;
    WarningSink warning; // may be null; called on success only, once every buffer is freed
    void *warning_context;
    // Null: only the cost is wanted, no path bits are kept. Otherwise asked once for n
    // bytes, after the argument checks and before any large buffer is allocated, so that
    // it may fail, or throw, without leaving anything allocated; the bytes are written
    // only on success (in the bounded mode, an interrupt may leave the last ones written).
    OutputProvider stego;
    void *stego_context;
    CancelCheck cancel; // may be null
    void *cancel_context;
    // Heap budget of the call in bytes; 0 (the default) is automatic, half the available
    // memory. The full path store (n * 2^h / 8 bytes) when it fits, else the bounded mode,
    // which keeps about sqrt(32 n) path columns and as many checkpoints of the state costs
    // and runs the forward pass about twice. Same cost and stego vector in either mode. A
    // budget below what the bounded mode needs fails with MSG_NO_MEMORY_FORMAT, naming it.
    // The cost alone (stego null) must fit its state arrays and plan in the same budget.
    uint64_t max_memory = 0;
    // Where two stego vectors with the message's syndrome cost the same, the search keeps
    // the one with stego bit 1 at the element where they part (balance_ties 0, the default):
    // with many equal prices that makes more changes 0 -> 1 than 1 -> 0, which a detector
    // can count. With balance_ties set, the call codes cover xor k for the message xor Hk,
    // k a pseudo-random bit vector from tie_seed, and returns that result xor k: the same
    // syndrome and cost, ties broken by k without a lean to either bit, and nothing more for
    // the extractor to know. It takes n + m bytes more, within the budget.
    int balance_ties = 0;
    uint64_t tie_seed = 0;
};

// Returns 0 with *cost set (and the stego vector written when asked for), or 1 with the
// status set. Every buffer is freed before it returns, on both outcomes, except that on
// Linux a path store of 2 MiB or more is kept for the next calls, of any thread (up to 64
// of them and 1 GiB, or an eighth of the physical memory if less): the first touch of a
// fresh one costs the kernel's zeroing of its pages. The pass's state arrays (from h = 18,
// h = 20 for byte prices) and the +-1 embedder's arrays of 2 MiB or more are kept alike. A call
// whose buffers would exceed its budget (never more than the physical memory) fails with "Not
// enough memory" before anything is allocated.
int embed_message(const EmbedCall *call, double *cost, Status *status);

// Gives the path stores kept for later calls back to the system (also done at the end of
// the process and when the library is unloaded). Safe to call at any time, from any thread.
void release_cached_memory();

// The form of the forward pass that embed_message runs on this CPU, as one line, e.g.
// "avx512 (avx2 for 8-bit prices below h = 9)" or "avx2". The environment variable
// QUILL_FORM=scalar|sse2|avx2|avx512|neon, read once, forces a form for benchmarks and bug
// reports (the line then ends in "(QUILL_FORM)"), and caps the cost kernels and the +-1 sums
// alike; one that the CPU lacks is not forced, which the line says (an empty one is unset).
const char *forms_in_use();
// The forms that this build and CPU can run, e.g. "scalar sse2 avx2 avx512".
const char *forms_available();
// The form that embed_message runs for prices of this class at height h (1 to 31), e.g.
// "avx512".
const char *form_of_call(PriceClass price_class, int32_t h);

} // namespace quill

#endif
