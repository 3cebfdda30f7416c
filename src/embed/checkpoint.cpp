// Passes of a call within a memory budget.
//
// The path store holds one column of state_count bits per cover element. When it does not
// fit, the forward pass runs once without it, keeping a copy of the pass state (state
// costs, and the byte pass's offset and spread) at the start of every segment of s
// elements. The segments are then handled from last to first: the pass runs again over the
// segment from its checkpoint, writing a path store for that segment only, and the walk
// goes back through it from the state that the later segment's walk arrived at. The last
// segment's path bits are written by the first pass already. Each range resumes the exact
// state the single pass would have there, so costs and path bits are bit for bit the same.
#include "checkpoint.h"

#include <cmath>
#include <cstdlib>

#include "../common/owned.h"
#include "system_memory.h"

namespace quill {

// A path store of alloc_path_store (empty when refused), freed with free_path_store.
static Owned<uint8_t> path_store(uint64_t bytes) {
    return Owned<uint8_t>(static_cast<uint8_t *>(alloc_path_store(size_t(bytes))), bytes,
                          release_with<uint8_t, free_path_store>);
}

static uint64_t column_bytes_of(const PassInput *in) {
    return 4 * uint64_t(in->words_per_column);
}

static uint64_t add_sat(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

static uint64_t mul_sat(uint64_t a, uint64_t b) {
    return b && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

uint64_t call_bytes(int32_t n, int32_t m, int with_stego) {
    const uint64_t widest = m > 0 ? uint64_t(n) / uint64_t(m) + 1 : 0;
    return 8 * uint64_t(m) + 8 * widest + (with_stego ? uint64_t(n) : 0);
}

static uint64_t checkpoint_count(int64_t segments) {
    // Segment 0 starts from the start state, and the last one is not run again.
    return segments > 2 ? uint64_t(segments - 2) : 0;
}

MemoryPlan segment_plan(const PassInput *in, int byte_pass, int with_stego, int64_t segment) {
    MemoryPlan plan;
    const int64_t n = in->n;
    plan.segment = segment < n ? segment : n;
    if (plan.segment < 1) plan.segment = 1;
    plan.segments = (n + plan.segment - 1) / plan.segment;
    plan.bounded = plan.segments > 1;
    const uint64_t path = mul_sat(uint64_t(plan.segment), column_bytes_of(in));
    const uint64_t saved =
        mul_sat(checkpoint_count(plan.segments), pass_state_bytes(in->state_count, byte_pass));
    plan.bytes =
        add_sat(add_sat(path, saved),
                add_sat(pass_buffer_bytes(byte_pass ? PRICES_BYTE : PRICES_REAL, in->state_count),
                        call_bytes(in->n, in->m, with_stego)));
    return plan;
}

MemoryPlan bounded_plan(const PassInput *in, int byte_pass, int with_stego) {
    const double ratio =
        double(pass_state_bytes(in->state_count, byte_pass)) / double(column_bytes_of(in));
    const double balanced = std::sqrt(double(in->n) * ratio);
    int64_t s = balanced < 1.0 ? 1 : int64_t(balanced);
    if (s > in->n) s = in->n;
    if (s < 1) return segment_plan(in, byte_pass, with_stego, 1); // empty cover
    // Segments of equal length, as few as that length allows.
    const int64_t segments = (int64_t(in->n) + s - 1) / s;
    s = (int64_t(in->n) + segments - 1) / segments;
    return segment_plan(in, byte_pass, with_stego, s);
}

// Block of an element, found by moving from the block of the previous query: the queries
// go through the segments in order, so all of them together cost O(m + segments).
struct BlockCursor {
    const int32_t *widths;
    int32_t m;
    int32_t block;
    int64_t start; // first element of block
};

static void locate(BlockCursor *c, int64_t k, int32_t *block, int32_t *offset) {
    while (k < c->start) {
        c->block--;
        c->start -= c->widths[c->block];
    }
    while (c->block + 1 < c->m && k >= c->start + c->widths[c->block]) {
        c->start += c->widths[c->block];
        c->block++;
    }
    *block = c->block;
    *offset = int32_t(k - c->start);
}

// in with the range [first, last) and the path store set.
static PassInput range_of(const PassInput *in, BlockCursor *c, int64_t first, int64_t last,
                          uint8_t *path_store) {
    PassInput r = *in;
    r.first = first;
    r.last = last;
    locate(c, first, &r.block, &r.offset);
    r.path_store = path_store;
    return r;
}

static void walk_back(const PassInput *range, BlockCursor *c, uint64_t *state, uint8_t *stego) {
    int32_t block, offset;
    locate(c, range->last - 1, &block, &offset);
    backtrack_range(range, range->path_store, block, offset, state, stego);
}

// The walk over the whole cover, from its last element. Moving the cursor there block by
// block is a serial chain of m steps; the start of the last block, a sum of widths, is not.
static void walk_back_whole(const PassInput *in, BlockCursor *c, uint64_t *state, uint8_t *stego) {
    int64_t start = 0;
    for (int32_t j = 0; j + 1 < in->m; j++) start += in->widths[j];
    if (in->last - 1 >= start) {
        c->block = in->m - 1;
        c->start = start;
    }
    walk_back(in, c, state, stego);
}

int run_segmented(const PassInput *in, int byte_pass, PassForm form, int64_t segment,
                  uint8_t *stego, double *cost, Status *status) {
    const MemoryPlan plan = segment_plan(in, byte_pass, stego != nullptr, segment);
    const int64_t n = in->n, s = plan.segment, segments = plan.segments;
    const uint64_t state_bytes = pass_state_bytes(in->state_count, byte_pass);
    const uint64_t saved_bytes = mul_sat(checkpoint_count(segments), state_bytes);
    const uint64_t path_bytes = stego ? mul_sat(uint64_t(s), column_bytes_of(in)) : 0;
    if (saved_bytes > SIZE_MAX || path_bytes > SIZE_MAX) {
        status_no_memory(status, saved_bytes > path_bytes ? saved_bytes : path_bytes);
        return 1;
    }
    // The big buffers first, before the state arrays are set up.
    Owned<uint8_t> held_path, held_saved;
    if (stego) {
        held_path = path_store(path_bytes);
        if (!held_path) {
            status_no_memory(status, path_bytes);
            return 1;
        }
        if (saved_bytes) {
            held_saved = owned_malloc(static_cast<uint8_t *>(std::malloc(size_t(saved_bytes))));
            if (!held_saved) {
                status_no_memory(status, saved_bytes);
                return 1;
            }
        }
    }
    uint8_t *path = held_path.get(), *saved = held_saved.get();
    PassRun run;
    if (pass_run_open(&run, in->state_count, byte_pass, form, in->cancel, status)) return 1;
    BlockCursor cursor = {in->widths, in->m, 0, 0};
    int failed = 0;
    // Forward: the checkpoints, and the last segment's path bits.
    for (int64_t i = 0; i < segments && !failed; i++) {
        const int64_t first = i * s, last = first + s < n ? first + s : n;
        const bool final_segment = i == segments - 1;
        if (saved && i >= 1 && !final_segment) pass_run_save(&run, saved + (i - 1) * state_bytes);
        const PassInput r = range_of(in, &cursor, first, last, final_segment ? path : nullptr);
        failed = pass_run_range(&run, &r, status);
    }
    if (!failed) failed = pass_run_finish(&run, in, cost, status);
    if (!failed && stego) {
        uint64_t state = 0;
        for (int64_t i = segments - 1; i >= 0 && !failed; i--) {
            const int64_t first = i * s, last = first + s < n ? first + s : n;
            const PassInput r = range_of(in, &cursor, first, last, path);
            if (i < segments - 1) {
                if (i == 0)
                    pass_run_reset(&run);
                else
                    pass_run_restore(&run, saved + (i - 1) * state_bytes);
                // The first pass went through this range from the same state, so this
                // cannot fail; if it did, its path bits would not be whole.
                failed = pass_run_range(&run, &r, status);
                if (failed) break;
            }
            walk_back(&r, &cursor, &state, stego);
        }
    }
    pass_run_close(&run);
    return failed;
}

// The whole cover in one range, with a path store of every element when stego is wanted.
static int run_full(const PassInput *in, int byte_pass, PassForm form, uint8_t *path,
                    uint8_t *stego, double *cost, Status *status) {
    PassRun run;
    if (pass_run_open(&run, in->state_count, byte_pass, form, in->cancel, status)) return 1;
    BlockCursor cursor = {in->widths, in->m, 0, 0};
    const PassInput r = range_of(in, &cursor, 0, in->n, path);
    int failed = pass_run_range(&run, &r, status);
    if (!failed) failed = pass_run_finish(&run, &r, cost, status);
    pass_run_close(&run);
    if (!failed && stego) {
        uint64_t state = 0;
        walk_back_whole(&r, &cursor, &state, stego);
    }
    return failed;
}

int choose_memory(const PassInput *in, int byte_pass, int with_stego, uint64_t max_memory,
                  MemoryChoice *choice, Status *status) {
    choice->try_full = 1;
    choice->full = segment_plan(in, byte_pass, with_stego, in->n);
    choice->bounded = choice->full;
    if (!with_stego) {
        // No path bits: only the state arrays and the plan, within the same limit.
        const uint64_t need =
            add_sat(pass_buffer_bytes(byte_pass ? PRICES_BYTE : PRICES_REAL, in->state_count),
                    call_bytes(in->n, in->m, 0));
        if (need > memory_limit(max_memory, need, nullptr)) {
            status_no_memory(status, need);
            return 1;
        }
        return 0;
    }
    // Path stores kept from earlier calls are available to this one.
    const uint64_t limit = memory_limit(max_memory, choice->full.bytes, cached_store_bytes);
    choice->try_full = choice->full.bytes <= limit;
    choice->bounded = bounded_plan(in, byte_pass, with_stego);
    if (!choice->try_full && choice->bounded.bytes > limit) {
        status_no_memory(status, choice->bounded.bytes);
        return 1;
    }
    return 0;
}

int run_passes(const PassInput *in, int byte_pass, PassForm form, const MemoryChoice *choice,
               uint8_t *stego, double *cost, Status *status) {
    if (!stego) return run_full(in, byte_pass, form, nullptr, nullptr, cost, status);
    const uint64_t path_bytes = mul_sat(uint64_t(in->n), column_bytes_of(in));
    if (choice->try_full && path_bytes <= SIZE_MAX) {
        // An allocation refused here (an address-space limit, say) leaves the bounded mode.
        const Owned<uint8_t> path = path_store(path_bytes);
        if (path) return run_full(in, byte_pass, form, path.get(), stego, cost, status);
    }
    return run_segmented(in, byte_pass, form, choice->bounded.segment, stego, cost, status);
}

} // namespace quill
