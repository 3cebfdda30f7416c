// The extractor: the syndrome of a stego vector under the parity-check matrix.
#ifndef QUILL_EXTRACT_H
#define QUILL_EXTRACT_H

#include <cstdint>

#include "quill/messages.h"

namespace quill {

// Hands out a writable buffer of `bytes` bytes, or nullptr when it cannot.
typedef uint8_t *(*OutputProvider)(void *context, int64_t bytes);

// Writes the m message bits (0 or 1) of the n stego bytes (zero is bit 0, anything else
// bit 1) into the buffer that `output` hands out. The output is asked for exactly once,
// after the argument checks and before anything is allocated, so that it may fail, or
// throw, without leaving anything allocated; after it only a failed allocation can end the
// call, and the buffer is then left unwritten. Submatrices that would take more than half
// the memory available now (4 bytes per column; generated ones up to 4 GiB at h = 31) fail
// with "Not enough memory" before the output is asked for. Returns 0, or 1 with the status
// set.
int extract_message(const uint8_t *stego, int32_t n, int32_t m, int32_t h, OutputProvider output,
                    void *output_context, Status *status);

} // namespace quill

#endif
