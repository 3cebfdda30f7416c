// Aligned buffers for the state costs, and the path store.
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "forward.h"
#include "system_memory.h"

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#endif

namespace quill {

// The path store is written once, front to back, and read once backwards; a fresh one of
// many MiB spends much of the call in first-touch page faults on 4 KiB pages. On Linux a
// store of at least one 2 MiB page is therefore mapped on its own, 2 MiB-aligned, and
// marked for transparent huge pages, which cuts the faults 512-fold where the kernel
// grants them. Elsewhere, or when the mapping fails, it comes from malloc.
//
// Mapped stores are kept for the next calls (see StoreCache below).
//
// A header of PATH_HEADER bytes before the store says how it was made: the size of the
// mapping, or 0 for malloc followed by the distance from malloc's block (the store is
// aligned to PATH_HEADER either way).
constexpr size_t PATH_HEADER = 64;
static_assert(PATH_HEADER % STATE_ALIGNMENT == 0, "state arrays come from alloc_path_store");

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// Bytes of the mapping for a store of size bytes.
static size_t mapping_bytes(size_t size) {
    const size_t page = 4096; // a multiple of the base page on every Linux target
    size_t wanted = (size + PATH_HEADER + page - 1) & ~(page - 1);
    // Only whole 2 MiB pages can be huge. A first touch of a huge page (the kernel zeroes
    // it) costs about as much as 50 faults of base pages, so a last part of 256 KiB or more
    // is rounded up to a whole huge page, and a shorter one stays on base pages, holding no
    // memory beyond the store.
    if ((wanted & (HUGE_PAGE - 1)) >= HUGE_PAGE / 8)
        wanted = (wanted + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    return wanted;
}

static unsigned char *map_path_store(size_t wanted) {
    // Map one huge page more than needed and cut away the ends beyond the aligned range.
    const size_t mapped = wanted + HUGE_PAGE;
    void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t base = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (base > start) munmap(raw, base - start);
    const size_t tail = start + mapped - (base + wanted);
    if (tail) munmap(reinterpret_cast<void *>(base + wanted), tail);
    unsigned char *p = reinterpret_cast<unsigned char *>(base);
    madvise(p, wanted, MADV_HUGEPAGE); // a refusal leaves base pages, which work as well
    *reinterpret_cast<size_t *>(p) = wanted;
    return p;
}

// Mapped stores that calls have given back, kept for the next calls: a fresh store's first
// touch, the kernel zeroing its pages, was a sixth of a whole call with byte prices at
// h = 10 (32 MiB for a 512 x 512 cover), and a thread pool pays it on every call. A store is
// kept while the cache has a free slot and stays within STORE_CACHE_LIMIT bytes (or an
// eighth of the physical memory, if less); a call takes the smallest kept mapping of at
// least its size and at most twice that. Only mappings are kept: malloc reuses its own
// blocks. release_cached_memory() gives every kept mapping back, as does the end of the
// process or the unloading of the library.
constexpr int STORE_CACHE_SLOTS = 64;
constexpr uint64_t STORE_CACHE_LIMIT = uint64_t(1) << 30;

struct StoreCache {
    std::mutex lock;
    unsigned char *kept[STORE_CACHE_SLOTS] = {};
    int count = 0;
    uint64_t bytes = 0;
    uint64_t limit = 0; // 0: not read yet

    ~StoreCache() { unmap_all(); }
    static size_t mapped_size(const unsigned char *p) {
        return *reinterpret_cast<const size_t *>(p);
    }
    void unmap_all() {
        for (int i = 0; i < count; i++) munmap(kept[i], mapped_size(kept[i]));
        count = 0;
        bytes = 0;
    }
};

// The cache and its fork handlers are set up when the library is loaded, not on first
// use: a fork while another thread ran the first use's guarded initialisation would leave
// the guard taken in the child, and its first call would wait for ever.
static StoreCache the_store_cache;

static StoreCache &store_cache() {
    return the_store_cache;
}

// A fork while another thread holds the lock would leave it held in the child: the lock is
// taken around fork, as malloc takes its own.
static void lock_for_fork() {
    the_store_cache.lock.lock();
}
static void unlock_after_fork() {
    the_store_cache.lock.unlock();
}

static const int fork_handlers =
    pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);

static unsigned char *cache_take(size_t wanted) {
    StoreCache &c = store_cache();
    std::lock_guard<std::mutex> hold(c.lock);
    int best = -1;
    for (int i = 0; i < c.count; i++) {
        const size_t size = StoreCache::mapped_size(c.kept[i]);
        if (size < wanted || size / 2 > wanted) continue;
        if (best < 0 || size < StoreCache::mapped_size(c.kept[best])) best = i;
    }
    if (best < 0) return nullptr;
    unsigned char *p = c.kept[best];
    c.kept[best] = c.kept[--c.count];
    c.bytes -= StoreCache::mapped_size(p);
    return p;
}

// Keeps the mapping p, or returns false when the cache has no room for it.
static bool cache_keep(unsigned char *p) {
    StoreCache &c = store_cache();
    const size_t size = StoreCache::mapped_size(p);
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.limit == 0) {
        const uint64_t eighth = physical_memory_bytes() / 8;
        c.limit = eighth && eighth < STORE_CACHE_LIMIT ? eighth : STORE_CACHE_LIMIT;
    }
    if (c.count == STORE_CACHE_SLOTS || size > c.limit - c.bytes) return false;
    c.kept[c.count++] = p;
    c.bytes += size;
    return true;
}

uint64_t cached_store_bytes() {
    StoreCache &c = store_cache();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.bytes;
}

void release_cached_memory() {
    StoreCache &c = store_cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.unmap_all();
}

static void *take_path_store(size_t size) {
    if (size < HUGE_PAGE || size > SIZE_MAX - PATH_HEADER - 2 * HUGE_PAGE) return nullptr;
    const size_t wanted = mapping_bytes(size);
    unsigned char *p = cache_take(wanted);
    if (!p) p = map_path_store(wanted);
    if (!p) {
        // Kept mappings may be what the address space lacks.
        release_cached_memory();
        p = map_path_store(wanted);
    }
    return p ? p + PATH_HEADER : nullptr;
}
#else
static void *take_path_store(size_t) {
    return nullptr;
}

uint64_t cached_store_bytes() {
    return 0;
}

void release_cached_memory() {}
#endif

void *alloc_path_store(size_t size) {
    void *mapped = take_path_store(size);
    if (mapped) return mapped;
    if (size > SIZE_MAX - 2 * PATH_HEADER) return nullptr;
    unsigned char *raw = static_cast<unsigned char *>(std::malloc(size + 2 * PATH_HEADER - 1));
    if (!raw) return nullptr;
    const size_t shift =
        (PATH_HEADER - (reinterpret_cast<uintptr_t>(raw) & (PATH_HEADER - 1))) & (PATH_HEADER - 1);
    size_t *header = reinterpret_cast<size_t *>(raw + shift);
    header[0] = 0;
    header[1] = shift;
    return raw + shift + PATH_HEADER;
}

void free_path_store(void *store) {
    if (!store) return;
    unsigned char *p = static_cast<unsigned char *>(store) - PATH_HEADER;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The header's first word is the mapping's length, 0 for a block of the heap.
    const size_t mapped = *reinterpret_cast<size_t *>(p);
    if (mapped) {
        if (!cache_keep(p)) munmap(p, mapped);
        return;
    }
#endif
    std::free(p - reinterpret_cast<const size_t *>(p)[1]);
}

} // namespace quill
