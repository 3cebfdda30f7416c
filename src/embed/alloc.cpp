// Aligned buffers for the state costs.
#include <cstdint>
#include <cstdlib>

#include "forward.h"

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

} // namespace quill
