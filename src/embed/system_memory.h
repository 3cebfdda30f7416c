// What the machine has: total physical memory and the part available now.
#ifndef QUILL_EMBED_SYSTEM_MEMORY_H
#define QUILL_EMBED_SYSTEM_MEMORY_H

#include <cstdint>

namespace quill {

// Bytes of physical memory of the machine, or 0 when unknown.
uint64_t physical_memory_bytes();

// Bytes that can be allocated now without swapping (Linux: MemAvailable; Windows: the
// available physical memory), or 0 when unknown.
uint64_t available_memory_bytes();

} // namespace quill

#endif
