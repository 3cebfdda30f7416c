// Heap accounting for the leak tests and the benchmarks: counts the bytes held through
// malloc, calloc, realloc and free while a measurement is open, and the highest total
// reached.
#ifndef QUILL_HEAP_TRACK_H
#define QUILL_HEAP_TRACK_H

#include <cstdint>

// Opens a measurement. Only blocks allocated and freed while it is open should be counted,
// so the caller must not free older blocks inside it.
void heap_track_begin();
// Closes it and gives back the peak number of heap bytes held at once since the opening.
int64_t heap_track_end();
// Number of allocations made since the opening.
int64_t heap_track_allocations();
// Bytes allocated since the opening and not freed yet (0 after a call that leaks nothing).
int64_t heap_track_held();

#endif
