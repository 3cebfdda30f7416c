// Aligned buffers for the state costs, and the path store.
#include <cstdint>
#include <cstdlib>

#include "forward.h"
#include "plan.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quill {

void *alloc_aligned(size_t size, size_t alignment) {
    if (size > SIZE_MAX - alignment) return nullptr;
    unsigned char *raw = static_cast<unsigned char *>(std::malloc(size + alignment));
    if (!raw) return nullptr;
    // Move up by 1 to alignment bytes, so there is always room for the distance byte.
    size_t shift = alignment - (reinterpret_cast<uintptr_t>(raw) & (alignment - 1));
    unsigned char *p = raw + shift;
    p[-1] = static_cast<unsigned char>(shift);
    return p;
}

void free_aligned(void *p) {
    if (!p) return;
    unsigned char *q = static_cast<unsigned char *>(p);
    std::free(q - q[-1]);
}

// The path store is written once, front to back, and read once backwards; a fresh one of
// many MiB spends much of the call in first-touch page faults on 4 KiB pages, at a few us
// each on virtual machines. On Linux a buffer of at least one 2 MiB page is therefore
// mapped on its own, 2 MiB-aligned, and marked for transparent huge pages, which cuts the
// faults 512-fold where the kernel grants them. Elsewhere, for smaller buffers, or when
// the mapping fails, it comes from malloc. The block plan's arrays (8 bytes a block) come
// from here too, as one buffer: two separate ones of half the size made glibc hand the
// freed top of its heap back to the system after every call and fault it in again.
//
// A header of LARGE_HEADER bytes before the buffer says how it was made: the size of the
// mapping, or 0 for malloc.
constexpr size_t LARGE_HEADER = 64;
constexpr size_t HUGE_PAGE = size_t(2) << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
static void *map_large(size_t size) {
    if (size < HUGE_PAGE || size > SIZE_MAX - LARGE_HEADER - 2 * HUGE_PAGE) return nullptr;
    const size_t page = 4096; // a multiple of the base page on every Linux target
    size_t wanted = (size + LARGE_HEADER + page - 1) & ~(page - 1);
    // Only whole 2 MiB pages can be huge. A first touch of a huge page (the kernel zeroes
    // it) costs about as much as 50 to 90 faults of base pages, so a last part of 256 KiB
    // or more is rounded up to a whole huge page, and a shorter one stays on base pages,
    // holding no memory beyond the buffer.
    if ((wanted & (HUGE_PAGE - 1)) >= HUGE_PAGE / 8)
        wanted = (wanted + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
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
    return p + LARGE_HEADER;
}
#else
static void *map_large(size_t) {
    return nullptr;
}
#endif

void *alloc_large(size_t size) {
    void *mapped = map_large(size);
    if (mapped) return mapped;
    if (size > SIZE_MAX - LARGE_HEADER) return nullptr;
    unsigned char *p = static_cast<unsigned char *>(std::malloc(size + LARGE_HEADER));
    if (!p) return nullptr;
    *reinterpret_cast<size_t *>(p) = 0;
    return p + LARGE_HEADER;
}

void free_large(void *buffer) {
    if (!buffer) return;
    unsigned char *p = static_cast<unsigned char *>(buffer) - LARGE_HEADER;
    const size_t mapped = *reinterpret_cast<size_t *>(p);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped) {
        munmap(p, mapped);
        return;
    }
#endif
    (void)mapped;
    std::free(p);
}

void *alloc_path_store(size_t size) {
    return alloc_large(size);
}

void free_path_store(void *store) {
    free_large(store);
}

} // namespace quill
