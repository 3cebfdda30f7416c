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

// The most heap a call may hold, in bytes: the budget max_memory when it is not 0, else half
// the memory available now, to which `reusable` (null, or the bytes the call can take over
// from earlier calls) adds; never more than the physical memory. A need of at most
// SMALL_NEED bytes is let through without reading the available memory, which costs about
// 20 us on Linux (it parses /proc/meminfo), a noticeable part of a small call.
constexpr uint64_t SMALL_NEED = uint64_t(8) << 20;
uint64_t memory_limit(uint64_t max_memory, uint64_t need, uint64_t (*reusable)());

} // namespace quill

#endif
