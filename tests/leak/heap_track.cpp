// Interposes the C allocator of this executable. Sizes are the usable sizes of the blocks,
// the memory a block really occupies apart from the allocator's own header; a block is
// counted when allocated and uncounted when freed, both only while a measurement is open.
// Anonymous mappings made outside the allocator (the embedder maps large path stores on
// its own) count with their length. The leak tests and the benchmarks are single-threaded,
// so plain counters suffice.
#include <cstddef>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/types.h>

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
static bool in_allocator = false; // malloc's own mappings are counted as its blocks

static void count_in(void *p) {
    if (!tracking || !p) return;
    if (held > peak) peak = held; // a mapping made since the last event
    held += int64_t(malloc_usable_size(p));
    allocations++;
    if (held > peak) peak = held;
}

static void count_out(void *p) {
    if (!tracking || !p) return;
    held -= int64_t(malloc_usable_size(p));
}

extern "C" void *malloc(size_t size) noexcept {
    in_allocator = true;
    void *p = __libc_malloc(size);
    in_allocator = false;
    count_in(p);
    return p;
}

extern "C" void *calloc(size_t count, size_t size) noexcept {
    in_allocator = true;
    void *p = __libc_calloc(count, size);
    in_allocator = false;
    count_in(p);
    return p;
}

extern "C" void *realloc(void *p, size_t size) noexcept {
    count_out(p);
    in_allocator = true;
    void *q = __libc_realloc(p, size);
    in_allocator = false;
    if (q)
        count_in(q);
    else if (p && size)
        count_in(p); // failed: the old block is still held
    return q;
}

extern "C" void free(void *p) noexcept {
    count_out(p);
    in_allocator = true;
    __libc_free(p);
    in_allocator = false;
}

typedef void *(*MmapFunction)(void *, size_t, int, int, int, off_t);
typedef int (*MunmapFunction)(void *, size_t);

extern "C" void *mmap(void *address, size_t length, int protection, int flags, int fd,
                      off_t offset) noexcept {
    static MmapFunction real = reinterpret_cast<MmapFunction>(dlsym(RTLD_NEXT, "mmap"));
    void *p = real(address, length, protection, flags, fd, offset);
    // The peak is taken at the next allocation or at the end, so that slack mapped only to
    // be cut away at once (for alignment) is not counted as held.
    if (tracking && !in_allocator && p != MAP_FAILED && (flags & MAP_ANONYMOUS)) {
        held += int64_t(length);
        allocations++;
    }
    return p;
}

// Only the embedder's own mappings are released while a measurement is open.
extern "C" int munmap(void *address, size_t length) noexcept {
    static MunmapFunction real = reinterpret_cast<MunmapFunction>(dlsym(RTLD_NEXT, "munmap"));
    const int result = real(address, length);
    if (tracking && !in_allocator && result == 0) held -= int64_t(length);
    return result;
}

void heap_track_begin() {
    held = 0;
    peak = 0;
    allocations = 0;
    tracking = true;
}

int64_t heap_track_end() {
    tracking = false;
    if (held > peak) peak = held;
    return peak;
}

int64_t heap_track_allocations() {
    return allocations;
}

int64_t heap_track_held() {
    return held;
}
