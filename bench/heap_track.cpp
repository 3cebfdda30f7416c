// Interposes the C allocator of this executable. Sizes are the usable sizes of the blocks,
// the memory a block really occupies apart from the allocator's own header; a block is
// counted when allocated and uncounted when freed, both only while a measurement is open.
// The benchmarks are single-threaded, so plain counters suffice.
#include <cstddef>
#include <malloc.h>

#include "heap_track.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

static bool tracking = false;
static int64_t held = 0;
static int64_t peak = 0;
static int64_t allocations = 0;

static void count_in(void *p) {
    if (!tracking || !p) return;
    held += int64_t(malloc_usable_size(p));
    allocations++;
    if (held > peak) peak = held;
}

static void count_out(void *p) {
    if (!tracking || !p) return;
    held -= int64_t(malloc_usable_size(p));
}

extern "C" void *malloc(size_t size) noexcept {
    void *p = __libc_malloc(size);
    count_in(p);
    return p;
}

extern "C" void *calloc(size_t count, size_t size) noexcept {
    void *p = __libc_calloc(count, size);
    count_in(p);
    return p;
}

extern "C" void *realloc(void *p, size_t size) noexcept {
    count_out(p);
    void *q = __libc_realloc(p, size);
    if (q)
        count_in(q);
    else if (p && size)
        count_in(p); // failed: the old block is still held
    return q;
}

extern "C" void free(void *p) noexcept {
    count_out(p);
    __libc_free(p);
}

void heap_track_begin() {
    held = 0;
    peak = 0;
    allocations = 0;
    tracking = true;
}

int64_t heap_track_end() {
    tracking = false;
    return peak;
}

int64_t heap_track_allocations() {
    return allocations;
}

int64_t heap_track_held() {
    return held;
}
