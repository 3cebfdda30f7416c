// Submatrix source (stored table or seeded generator), block plan, and the shared
// calling order that both entries use to build them.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../common/owned.h"
#include "plan.h"

// The block plan's test must be evaluated in plain double precision. MSVC on x64 always
// evaluates in SSE2, each operation in its own type, whether or not it defines the macro.
#if defined(_MSC_VER) && defined(_M_X64) && !defined(FLT_EVAL_METHOD)
#elif !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "quill needs FLT_EVAL_METHOD == 0 (SSE2 floating point, no extended precision)"
#endif

namespace quill {

// r_0 = 1; r_i = 16807 r_(i-1) mod (2^31 - 1) for i < 31; r_i = r_(i-31) for i = 31..33;
// r_i = r_(i-31) + r_(i-3) mod 2^32 afterwards. Draw k is r_(k+344) >> 1.
void rand_seed_one(RandState *state) {
    uint32_t r[34];
    r[0] = 1;
    for (int i = 1; i < 31; i++) r[i] = uint32_t((16807 * int64_t(r[i - 1])) % 2147483647);
    for (int i = 31; i < 34; i++) r[i] = r[i - 31];
    for (int i = 0; i < 32; i++) state->r[i] = 0;
    // The ring keeps r_i at index i mod 32, which holds the last 32 values needed.
    for (int i = 2; i < 34; i++) state->r[i & 31] = r[i];
    state->i = 34;
    for (int k = 34; k < 344; k++) rand_next(state);
}

int32_t rand_next(RandState *state) {
    uint32_t i = state->i;
    uint32_t v = state->r[(i - 31) & 31] + state->r[(i - 3) & 31];
    state->r[i & 31] = v;
    state->i = i + 1;
    return int32_t(v >> 1);
}

static uint32_t *table_columns(int32_t width, int32_t height) {
    uint32_t *columns = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * size_t(width)));
    if (!columns) return nullptr;
    const uint32_t *entry = SUBMATRIX_TABLE + ((height - 7) * 20 + (width - 1)) * 20;
    std::memcpy(columns, entry, sizeof(uint32_t) * size_t(width));
    return columns;
}

// Whether `word` is among the columns drawn so far. Small widths scan; larger ones keep
// an open-addressing set beside the columns, which gives the same answers faster.
struct SeenSet {
    uint32_t *slots; // 0 marks a free slot; column words are odd, so never 0
    uint64_t mask;
};

static bool seen_insert(SeenSet *set, uint32_t word) {
    uint64_t i = (uint64_t(word) * 0x9E3779B97F4A7C15ull >> 20) & set->mask;
    while (set->slots[i] != 0) {
        if (set->slots[i] == word) return false;
        i = (i + 1) & set->mask;
    }
    set->slots[i] = word;
    return true;
}

static bool from_table(int32_t width, int32_t height) {
    return width >= 2 && width <= TABLE_MAX_WIDTH && height >= TABLE_MIN_HEIGHT &&
           height <= TABLE_MAX_HEIGHT;
}

// Candidates 2^(h-1) + 1 + 2v for v below 2^(h-2); h = 1 has none.
static bool can_generate(int32_t width, int32_t height) {
    if (height < 2 || height > 31) return false;
    const uint64_t candidates = uint64_t(1) << (height - 2);
    return width >= 1 && uint64_t(width) <= candidates;
}

static uint32_t *generated_columns(int32_t width, int32_t height, Status *status) {
    if (!can_generate(width, height)) {
        status_fail(status, MSG_CANNOT_GENERATE);
        return nullptr;
    }
    const uint64_t candidates = uint64_t(1) << (height - 2);
    Owned<uint32_t> held =
        owned_malloc(static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * size_t(width))));
    if (!held) {
        status_no_memory(status, sizeof(uint32_t) * uint64_t(width));
        return nullptr;
    }
    uint32_t *columns = held.get();
    SeenSet set = {nullptr, 0};
    Owned<uint32_t> held_slots;
    const bool hashed = width > 32;
    if (hashed) {
        uint64_t slots = 64;
        while (slots < 2 * uint64_t(width)) slots *= 2;
        held_slots =
            owned_malloc(static_cast<uint32_t *>(std::calloc(size_t(slots), sizeof(uint32_t))));
        if (!held_slots) {
            status_no_memory(status, slots * sizeof(uint32_t));
            return nullptr;
        }
        set.slots = held_slots.get();
        set.mask = slots - 1;
    }
    // Every candidate is reachable (rand gives 31 bits, v needs at most 29), so filling
    // ends; the cap only guards against a generator that could not cover them.
    const uint64_t max_draws = 64 * candidates + (uint64_t(1) << 20);
    uint64_t draws = 0;
    const uint32_t top = uint32_t(1) << (height - 1);
    const uint32_t v_mask = uint32_t(candidates - 1);
    RandState rng;
    rand_seed_one(&rng);
    for (int32_t i = 0; i < width;) {
        if (draws++ == max_draws) {
            status_fail(status, MSG_CANNOT_GENERATE);
            return nullptr;
        }
        uint32_t v = uint32_t(rand_next(&rng)) & v_mask;
        uint32_t word = top + 1 + 2 * v;
        bool fresh = true;
        if (hashed) {
            fresh = seen_insert(&set, word);
        } else {
            for (int32_t t = 0; t < i; t++)
                if (columns[t] == word) fresh = false;
        }
        if (fresh) columns[i++] = word;
    }
    return held.take(); // the caller frees the columns
}

uint32_t *submatrix_columns(int32_t width, int32_t height, Status *status) {
    if (from_table(width, height)) {
        uint32_t *columns = table_columns(width, height);
        if (!columns) status_no_memory(status, sizeof(uint32_t) * uint64_t(width));
        return columns;
    }
    return generated_columns(width, height, status);
}

int height_check(int32_t h, Status *status) {
    if (h > 31) {
        status_fail(status, MSG_HEIGHT_MAX);
        return 1;
    }
    if (h < 1) {
        status_fail(status, MSG_HEIGHT_MIN);
        return 1;
    }
    return 0;
}

// The plan block by block is a serial chain through placed. With f_j = floor(x_j), as
// plan_walk_next computes x_j, and f_(-1) = 0: if f_j - f_(j-1) is the width that the
// step f_j - f_(j-1) >= w_hi chooses, for every j, then placed = f_(j-1) before each block
// (by induction), and those choices are the walk's. plan_steps() makes them in one pass
// without a chain, which vectorises, and reports whether that holds; when it does not,
// the walk runs as written. f_j is taken in 32 bits, where every x_j lies for alpha >= 0
// and m alpha + 0.5 < 2^31 - 1 (x_j grows with j).
static bool plan_steps(double alpha, int32_t w_lo, int32_t w_hi, int32_t m, int32_t *widths,
                       int32_t *kinds) {
    if (!(alpha >= 0.0) || !(double(m) * alpha + 0.5 < 2147483647.0)) return false;
    int32_t bad = 0;
    for (int32_t j = 0; j < m; j++) {
        double a = double(j) * alpha, b = double(j + 1) * alpha;
        a = a + 0.5;
        b = b + 0.5;
        const int32_t step = int32_t(b) - int32_t(a);
        const int32_t wide = step >= w_hi ? 1 : 0;
        const int32_t width = wide ? w_hi : w_lo;
        widths[j] = width;
        kinds[j] = wide;
        bad |= step != width ? 1 : 0;
    }
    return bad == 0;
}

void plan_blocks(double alpha, int32_t w_lo, int32_t w_hi, int32_t m, int32_t *widths,
                 int32_t *kinds) {
    if (plan_steps(alpha, w_lo, w_hi, m, widths, kinds)) return;
    PlanWalk walk = {alpha, w_lo, w_hi, 0};
    for (int32_t j = 0; j < m; j++) {
        const bool wide = plan_walk_next(&walk, j);
        widths[j] = wide ? w_hi : w_lo;
        kinds[j] = wide ? 1 : 0;
    }
}

void matrix_plan_release(MatrixPlan *plan) {
    std::free(plan->kinds); // and the widths, in the same block
    std::free(plan->narrow);
    std::free(plan->wide);
    plan->kinds = plan->widths = nullptr;
    plan->narrow = plan->wide = nullptr;
}

int matrix_plan_check(int32_t n, int32_t m, int32_t h, Status *status) {
    const double alpha = double(n) / double(m);
    if (!(alpha >= 1.0)) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    const int32_t w_lo = int32_t(std::floor(alpha)), w_hi = int32_t(std::ceil(alpha));
    for (int32_t w : {w_lo, w_hi}) {
        if (!from_table(w, h) && !can_generate(w, h)) {
            status_fail(status, MSG_CANNOT_GENERATE);
            return 1;
        }
    }
    return 0;
}

static int plan_build(MatrixPlan *plan, int32_t n, int32_t m, int32_t h, int *payload_warning,
                      Status *status, bool with_blocks) {
    std::memset(plan, 0, sizeof *plan);
    // The kinds and the widths in one block: as two of half the size (512 KiB each for a
    // 512 x 512 cover at payload 1/2), glibc handed the freed top of its heap back to the
    // system after every call, and the next call faulted it in again (225 page faults).
    const size_t plan_count = size_t(m > 0 ? m : 1);
    if (with_blocks) {
        const size_t plan_bytes = 2 * sizeof(int32_t) * plan_count;
        plan->kinds = static_cast<int32_t *>(std::malloc(plan_bytes));
        if (!plan->kinds) {
            status_no_memory(status, plan_bytes);
            return 1;
        }
        plan->widths = plan->kinds + plan_count;
    }
    plan->alpha = double(n) / double(m);
    if (!(plan->alpha >= 1.0)) {
        matrix_plan_release(plan);
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (payload_warning) *payload_warning = plan->alpha < 2.0;
    plan->w_lo = int32_t(std::floor(plan->alpha));
    plan->w_hi = int32_t(std::ceil(plan->alpha));
    plan->narrow = submatrix_columns(plan->w_lo, h, status);
    if (!plan->narrow) {
        matrix_plan_release(plan);
        return 1;
    }
    plan->wide = submatrix_columns(plan->w_hi, h, status);
    if (!plan->wide) {
        matrix_plan_release(plan);
        return 1;
    }
    if (with_blocks) plan_blocks(plan->alpha, plan->w_lo, plan->w_hi, m, plan->widths, plan->kinds);
    return 0;
}

int matrix_plan_build(MatrixPlan *plan, int32_t n, int32_t m, int32_t h, int *payload_warning,
                      Status *status) {
    return plan_build(plan, n, m, h, payload_warning, status, true);
}

int matrix_plan_columns(MatrixPlan *plan, int32_t n, int32_t m, int32_t h, Status *status) {
    return plan_build(plan, n, m, h, nullptr, status, false);
}

} // namespace quill
