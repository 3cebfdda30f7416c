// Internal interface of the forward passes and the backward walk.
//
// A form of a pass is one function that runs a range of cover elements of the trellis,
// from given state costs, on arrays that the driver (forward.cpp) allocated. The full pass
// is one range; the bounded-memory embedder (checkpoint.cpp) runs many. Adding a form is one more
// file and one more case in the switch of forward.cpp; the tests run every available form against
// the scalar one.
#ifndef QUILL_EMBED_FORWARD_H
#define QUILL_EMBED_FORWARD_H

#include <cstddef>
#include <cstdint>

#include "forms.h"
#include "quill/embed.h"
#include "quill/matrix.h"

namespace quill {

constexpr uint8_t INFINITE_COST8 = 255;
// State-cost arrays are aligned to a cache line, which covers every vector width used.
constexpr size_t STATE_ALIGNMENT = 64;
// Bytes after the scratch of the state array (see below) that a form may read but not
// write.
constexpr size_t STATE_TAIL = 64;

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
    uint8_t *path_store; // 4 * words_per_column * (last - first) bytes, or null
    CancelPoll *cancel;  // or null
    // The elements [first, last) that a form runs; first is element `offset` of block
    // `block`. A range that reaches the end of a block includes that block's pruning. The
    // full-pass drivers set these themselves.
    int64_t first, last;
    int32_t block, offset;
};

// Block j of the trellis as the passes and the backward walk see it: its columns, whose
// rows past the matrix's bottom edge are masked off by `mask` (band truncation), its width
// and the message bit that its pruning keeps. Walking a range, t0 and end bound the
// block's elements in the range; end < width means the range ends inside the block, so
// without its pruning.
struct PassBlock {
    const uint32_t *columns;
    uint32_t mask;
    int32_t width;
    bool odd;
    int32_t j, t0, end;
};

inline PassBlock pass_block(const PassInput *in, int32_t j) {
    PassBlock b;
    b.columns = in->kinds[j] ? in->wide : in->narrow;
    b.mask = block_row_mask(in->h, in->m, j);
    b.width = in->widths[j];
    b.odd = in->message[j] != 0;
    b.j = j;
    b.t0 = 0;
    b.end = b.width;
    return b;
}

// The blocks of in's range in order, from element `offset` of block `block`:
//   for (RangeWalk w = range_walk(in); range_next(in, &w, &b);) ...
struct RangeWalk {
    int32_t j, t0;
    int64_t k;
};

inline RangeWalk range_walk(const PassInput *in) {
    RangeWalk w;
    w.j = in->block;
    w.t0 = in->offset;
    w.k = in->first;
    return w;
}

inline bool range_next(const PassInput *in, RangeWalk *w, PassBlock *b) {
    if (w->j >= in->m || w->k >= in->last) return false;
    *b = pass_block(in, w->j);
    b->t0 = w->t0;
    if (in->last - w->k < b->width - w->t0) b->end = int32_t(w->t0 + (in->last - w->k));
    w->k += b->end - b->t0;
    w->j++;
    w->t0 = 0;
    return true;
}

// State of the byte pass between ranges. What spread and start_min mean is up to the
// form; a range must resume with the form that left the state.
struct ByteState {
    uint8_t *costs; // the state's state_count bytes, then as many of scratch
    int64_t offset;
    uint32_t spread;
    uint32_t start_min;
};

// Called by every form at the top of block j: true when the call is to end now. The form
// then returns at once; the driver sees cancel->cancelled and reports the interrupt.
inline bool pass_cancelled(const PassInput *in, int32_t j) {
    CancelPoll *poll = in->cancel;
    if (!poll || !poll->check || j == 0) return false;
    if (poll->cancelled) return true;
    poll->work += int64_t(in->widths[j - 1]) * in->state_count;
    if (poll->work < CANCEL_POLL_WORK) return false;
    poll->work = 0;
    if (poll->check(poll->context)) poll->cancelled = 1;
    return poll->cancelled != 0;
}

// At large heights one block can be seconds of work, so the forms also poll before every
// element (or pair of elements) once a sweep has this many states; beside such a sweep the
// check costs nothing. element_polls() is read once per range. The sweep forms also poll
// inside each sweep, and the start state is set between polls, at these heights.
constexpr int64_t CANCEL_ELEMENT_STATES = int64_t(1) << 20;

inline bool element_polls(const PassInput *in) {
    return in->cancel && in->cancel->check && in->state_count >= CANCEL_ELEMENT_STATES;
}

inline bool element_cancelled(const PassInput *in) {
    CancelPoll *poll = in->cancel;
    if (!poll->cancelled && poll->check(poll->context)) poll->cancelled = 1;
    return poll->cancelled != 0;
}

inline int64_t state_count_of(int32_t h) {
    return ((int64_t(1) << h) + 31) & ~int64_t(31);
}

// The path store, and the pass's state arrays: size bytes, aligned to 64 bytes, on 2 MiB
// pages where granted; null when it cannot be had. Released only by free_path_store (null
// is ignored). Huge pages also make the release of gigabytes fast, which an interrupted
// call waits for.
void *alloc_path_store(size_t size);
void free_path_store(void *store);
// Bytes of the mappings that free_path_store kept for later calls.
uint64_t cached_store_bytes();

// Real pass forms: run the range from the state costs (state_count floats, every one
// stored) and leave them there, every one stored again. The cost is state_costs[0] at the
// end. Another state_count floats after them are the forms' scratch.
void forward_real_scalar(const PassInput *in, float *state_costs);
void forward_real_sse2(const PassInput *in, float *state_costs);
void forward_real_avx2(const PassInput *in, float *state_costs);
void forward_real_avx512(const PassInput *in, float *state_costs);
void forward_real_neon(const PassInput *in, float *state_costs);

// Byte pass forms: the same for the byte state. Return 0, or 1 on the price limit (the
// state is then of no further use).
int forward_byte_scalar(const PassInput *in, ByteState *state);
int forward_byte_sse2(const PassInput *in, ByteState *state);
int forward_byte_avx2(const PassInput *in, ByteState *state);
int forward_byte_avx512(const PassInput *in, ByteState *state);
int forward_byte_neon(const PassInput *in, ByteState *state);

// A pass run range by range: the state arrays of one form, set to the start state.
struct PassRun {
    PassForm form; // resolved to an available one
    int byte_pass;
    int64_t state_count;
    CancelPoll *cancel; // polled while a large state is set, or null
    void *state_costs;
    ByteState byte;
};

// Bytes of the pass's own array (state costs with their alignment slack) for either price
// class, and of a checkpoint of its state (the state
// costs and, for the byte pass, its scalars).
uint64_t pass_buffer_bytes(PriceClass price_class, int64_t state_count);
uint64_t pass_state_bytes(int64_t state_count, int byte_pass);

// Allocates the arrays (checked) and sets the start state. Returns 1 with the status set.
// A cancel that comes while the start state is set leaves it unfinished; the next range
// then returns at once, reporting the interrupt.
int pass_run_open(PassRun *run, int64_t state_count, int byte_pass, PassForm form,
                  CancelPoll *cancel, Status *status);
void pass_run_close(PassRun *run);
// Sets the start state again: state 0 at cost 0, every other state unreachable.
void pass_run_reset(PassRun *run);
// Runs in's range from the run's state. Returns 1 on the price limit or when the cancel
// check ended the call (status set).
int pass_run_range(PassRun *run, const PassInput *in, Status *status);
// Copies the state out to / back from pass_state_bytes() bytes at `to` / `from`.
void pass_run_save(const PassRun *run, uint8_t *to);
void pass_run_restore(PassRun *run, const uint8_t *from);
// The final test after in's last element. Returns 0 with *cost set, or 1 with the status.
int pass_run_finish(const PassRun *run, const PassInput *in, double *cost, Status *status);

// Drivers of the full pass: allocate the pass's own arrays (checked), run every element
// (the range fields of in are not read), free, apply the final test. Return 0 with *cost
// set, or 1 with the status set.
int forward_pass_real(const PassInput *in, PassForm form, double *cost, Status *status);
int forward_pass_byte(const PassInput *in, PassForm form, double *cost, Status *status);

// Writes the n stego bits from the path store, walking back from state 0.
void backtrack(const uint8_t *path_store, int64_t words_per_column, const uint8_t *message,
               const int32_t *widths, const int32_t *kinds, const uint32_t *narrow,
               const uint32_t *wide, int32_t m, int32_t h, int32_t n, uint8_t *stego);

// The walk over in's range only, whose path columns are at path_store (the state after
// the pruning of its last element's block, if that is its block end, comes from *state and
// the state before `first` goes back there). The last element is element `last_offset` of
// block `last_block`.
void backtrack_range(const PassInput *in, const uint8_t *path_store, int32_t last_block,
                     int32_t last_offset, uint64_t *state, uint8_t *stego);

} // namespace quill

#endif
