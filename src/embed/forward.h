// Internal interface of the forward passes and the backward walk.
//
// A form of a pass is one function that runs every block of the trellis on arrays that
// the driver (forward.cpp) allocated. Adding a form is one more file and one more case in
// the switch of forward.cpp; the tests run every available form against the scalar one.
#ifndef QUILL_EMBED_FORWARD_H
#define QUILL_EMBED_FORWARD_H

#include <cstddef>
#include <cstdint>

#include "forms.h"
#include "quill/embed.h"

namespace quill {

constexpr uint8_t INFINITE_COST8 = 255;
// State-cost arrays are aligned to a cache line, which covers every vector width used.
constexpr size_t STATE_ALIGNMENT = 64;

// The cancel check of a call, polled before a block once a block's worth of state updates
// (at least CANCEL_POLL_WORK) has been done since the last poll, so that a check that
// takes the host's lock costs nothing next to the work between two polls.
struct CancelPoll {
    CancelCheck check; // may be null
    void *context;
    int64_t work; // state updates since the last poll
    int cancelled;
};
constexpr int64_t CANCEL_POLL_WORK = int64_t(1) << 24;

struct PassInput {
    const uint8_t *cover;
    int32_t n;
    const uint8_t *message;
    int32_t m;
    const void *prices; // n doubles (real pass) or n bytes (byte pass)
    int32_t h;
    int64_t state_count;      // 2^h rounded up to a multiple of 32
    int64_t words_per_column; // state_count / 32
    const int32_t *widths;
    const int32_t *kinds;
    const uint32_t *narrow;
    const uint32_t *wide;
    uint32_t row_mask;   // of block 0; block j uses block_row_mask(h, m, j)
    uint8_t *path_store; // 4 * words_per_column * n bytes, or null
    CancelPoll *cancel;  // or null
};

// Called by every form at the top of block j: true when the call is to end now. The form
// then returns at once; the driver sees cancel->cancelled and reports the interrupt.
inline bool pass_cancelled(const PassInput *in, int32_t j) {
    CancelPoll *poll = in->cancel;
    if (!poll || !poll->check || j == 0) return false;
    poll->work += int64_t(in->widths[j - 1]) * in->state_count;
    if (poll->work < CANCEL_POLL_WORK) return false;
    poll->work = 0;
    if (poll->check(poll->context)) poll->cancelled = 1;
    return poll->cancelled != 0;
}

inline int64_t state_count_of(int32_t h) {
    return ((int64_t(1) << h) + 31) & ~int64_t(31);
}

// Aligned allocation; the distance moved (1 to alignment bytes) sits in the byte before
// the returned address. alignment must be a power of two of at most 128.
void *alloc_aligned(size_t size, size_t alignment);
void free_aligned(void *p);

// Real pass forms. state_costs holds state_count floats, pair_done state_count / 4 bytes
// of zero; both set up by the form. The cost is state_costs[0] afterwards.
void forward_real_scalar(const PassInput *in, float *state_costs, uint8_t *pair_done);
void forward_real_sse2(const PassInput *in, float *state_costs, uint8_t *pair_done);
void forward_real_avx2(const PassInput *in, float *state_costs, uint8_t *pair_done);

// Byte pass forms. state_costs holds state_count bytes, pair_done state_count / 16 bytes.
// Return 0 with *cost set (state 0's byte plus the offset), or 1 on the price limit.
int forward_byte_scalar(const PassInput *in, uint8_t *state_costs, uint8_t *pair_done,
                        int64_t *cost);
int forward_byte_sse2(const PassInput *in, uint8_t *state_costs, uint8_t *pair_done, int64_t *cost);
int forward_byte_avx2(const PassInput *in, uint8_t *state_costs, uint8_t *pair_done, int64_t *cost);

// Bytes of the pass's own arrays (state costs and pair flags) for either price class.
uint64_t pass_buffer_bytes(PriceClass price_class, int64_t state_count);

// Drivers: allocate the pass's own arrays (checked), run the form, free, apply the final
// test. Return 0 with *cost set, or 1 with the status set.
int forward_pass_real(const PassInput *in, PassForm form, double *cost, Status *status);
int forward_pass_byte(const PassInput *in, PassForm form, double *cost, Status *status);

// Writes the n stego bits from the path store, walking back from state 0.
void backtrack(const uint8_t *path_store, int64_t words_per_column, const uint8_t *message,
               const int32_t *widths, const int32_t *kinds, const uint32_t *narrow,
               const uint32_t *wide, int32_t m, int32_t h, int32_t n, uint8_t *stego);

} // namespace quill

#endif
