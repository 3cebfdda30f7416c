// The forward pass and the backward walk of a call, within a memory budget: with the full
// path store when it fits, otherwise segment by segment from checkpoints of the state.
#ifndef QUILL_EMBED_CHECKPOINT_H
#define QUILL_EMBED_CHECKPOINT_H

#include <cstdint>

#include "forward.h"

namespace quill {

// How a call keeps its path bits.
struct MemoryPlan {
    int bounded;      // 0: one path store for the whole cover
    int64_t segment;  // elements per segment (the whole cover when not bounded)
    int64_t segments; // ceil(n / segment)
    uint64_t bytes;   // heap bytes of the call's buffers, see plan_memory
};

// Heap bytes that a call holds besides the passes' buffers: the block plan, both
// submatrices and the stego vector (when wanted).
uint64_t call_bytes(int32_t n, int32_t m, int with_stego);

// The plan for a segment length: path store of one segment, the checkpoints, the state
// arrays of the pass and call_bytes().
MemoryPlan segment_plan(const PassInput *in, int byte_pass, int with_stego, int64_t segment);
// The segment length of the smallest need, near sqrt(n * checkpoint bytes / column bytes).
MemoryPlan bounded_plan(const PassInput *in, int byte_pass, int with_stego);

// How a call is to keep its path bits: the full path store if it fits, else the bounded
// mode (also when the full store's allocation is refused).
struct MemoryChoice {
    int try_full;
    MemoryPlan full, bounded;
};

// Chooses, before anything is allocated, by the budget max_memory in bytes: 0 lets the call
// take half the memory available now (the whole store when it fits there, else the bounded
// mode), a budget is taken as given; neither may exceed the physical memory. Returns 1 with
// "Not enough memory" naming the bytes of the least the call needs when that does not fit.
int choose_memory(const PassInput *in, int byte_pass, int with_stego, uint64_t max_memory,
                  MemoryChoice *choice, Status *status);

// Runs the passes of a call as chosen (in's path_store and range fields are not read) and
// writes the stego vector when stego is not null. Returns 0 with *cost set, or 1 with the
// status set; every buffer it allocated is freed on both outcomes.
int run_passes(const PassInput *in, int byte_pass, PassForm form, const MemoryChoice *choice,
               uint8_t *stego, double *cost, Status *status);

// The bounded mode with a given segment length (1 to n): a forward pass that keeps the
// state at every segment start, then each segment from last to first run again from its
// checkpoint with its own path store, and walked back. Same outcome as run_passes.
int run_segmented(const PassInput *in, int byte_pass, PassForm form, int64_t segment,
                  uint8_t *stego, double *cost, Status *status);

} // namespace quill

#endif
