// What the two plug-ins need of the host: class tests, sizes and scalars read so that no
// value the core cannot hold ever reaches an integer conversion, and the error report.
// Compiled into each plug-in against the host's own mex.h (MATLAB or Octave).
#ifndef QUILL_HOST_H
#define QUILL_HOST_H

#include <cstdint>

#include "mex.h"

namespace quill {

constexpr int32_t DEFAULT_HEIGHT = 10;

// Class tests of a bit vector or price argument. A sparse double array is not a double
// price vector: its data holds only the non-zero elements.
bool host_is_uint8(const mxArray *a);
bool host_is_full_double(const mxArray *a);

// The row count of a (the only size read: a row vector has one element). Returns false
// when it does not fit a 32-bit signed integer.
bool host_rows(const mxArray *a, int32_t *rows);

// The submatrix height: the first element truncated toward zero. Returns null, or the
// failure text when a is empty or not finite. Finite heights outside 1..31 are clamped to
// 32 or -1, so they still reach the core's range checks without an overflowing conversion.
const char *host_read_height(const mxArray *a, int32_t *h);

// The message length: the first element truncated toward zero. Returns null, or the
// failure text when a is empty or not finite. A length outside 0..INT32_MAX becomes -1,
// which the core reports as longer than the cover, as it is for every such length.
const char *host_read_length(const mxArray *a, int32_t *m);

// Ends the call with text as the error message; does not return. Call it only from a
// scope in which no object owning memory is alive: the host may unwind without running
// destructors.
void host_fail(const char *text);

} // namespace quill

#endif
