// The extractor with a heap budget, for the unit tests. Not installed.
#ifndef QUILL_EXTRACT_INTERNAL_H
#define QUILL_EXTRACT_INTERNAL_H

#include <cstdint>

#include "quill/extract.h"

namespace quill {

// extract_message, whose submatrices (generated for large blocks) must fit max_memory
// bytes; 0, as extract_message has it, is half the memory available now. A call beyond
// that fails with "Not enough memory", naming the submatrices' bytes, before the output is
// asked for.
int extract_message_within(const uint8_t *stego, int32_t n, int32_t m, int32_t h,
                           OutputProvider output, void *output_context, uint64_t max_memory,
                           Status *status);

} // namespace quill

#endif
