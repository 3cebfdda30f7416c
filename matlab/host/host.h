// What the plug-ins need of the host: class tests, sizes and scalars read so that no value
// the core cannot hold ever reaches an integer conversion, result arrays created without
// the host raising, the host's pending interrupt, and the error and warning reports.
// Compiled into each plug-in against the host's own mex.h (MATLAB or Octave).
//
// Message identifiers: every text a plug-in reports goes with an identifier
// "quill:<lowerCamelCase>" (quill:priceClass, quill:relativePayload), so that users can
// catch an error by its identifier or silence the warning with warning('off', id).
// Identifiers come from the identity of a failure (ErrorCode, quill/messages.h), never from
// its wording: a failure of a core call carries its code in its Status, the core's texts
// have theirs in the core's table, and a plug-in with texts of its own gives each a code
// and lists its identifier in its help text and in the README's Errors table.
#ifndef QUILL_HOST_H
#define QUILL_HOST_H

#include <cstdint>

#include "mex.h"
#include "quill/messages.h"

namespace quill {

constexpr int32_t DEFAULT_HEIGHT = 10;

// Class tests of a bit vector or price argument. A sparse double array is not a double
// price vector (its data holds only the non-zero elements), nor is a complex one.
bool host_is_uint8(const mxArray *a);
bool host_is_full_double(const mxArray *a);

// Whether a has one row and more than one column: a row vector, which the plug-ins refuse,
// since only the row count is read.
bool host_is_row(const mxArray *a);

// The length of a bit or price vector: its row count, or 0 when it has no element at all
// (zeros(1000, 0) holds no bits). Further columns are not read. Returns false when it does
// not fit a 32-bit signed integer.
bool host_rows(const mxArray *a, int32_t *rows);

// The submatrix height: a real numeric scalar of any class (not char, logical, complex,
// sparse, a cell or more than one element), truncated toward zero. Returns null, or the
// failure text when a is empty, of another kind or not finite. Finite heights outside 1..31
// are clamped to 32 or -1, so they still reach the core's range checks without an
// overflowing conversion.
const char *host_read_height(const mxArray *a, int32_t *h);

// The message length, read as the height is. A length outside 0..INT32_MAX becomes -1,
// which the core reports as longer than the cover, as it is for every such length.
const char *host_read_length(const mxArray *a, int32_t *m);

// Ends the call with "Too many output parameters (at most N expected)" (quill:tooManyOutputs),
// N = most, when more results are asked for than the plug-in has; call it first, before
// anything is read or allocated, so that a long search does not run for nothing.
void host_check_outputs(int nlhs, int most);

// A new rows x 1 uint8 array, or null when the host cannot allocate it (Octave raises on a
// failed allocation; that is caught here, so the caller reports "Not enough memory").
mxArray *host_create_uint8_column(int64_t rows);

// Cancel check for the core (CancelCheck): non-zero while the host has an interrupt
// (Ctrl-C) pending. It only reads the host's flag, so the host's own handling of the
// interrupt follows once the plug-in has returned or reported. The context is unused.
int host_interrupt_pending(void *context);

// The identifier "quill:<name>" of an identity (error_name), into id.
void host_identifier(int32_t code, char id[64]);

// The identity of a plug-in's failure text: the status's code when the text is the status's
// own (a failed core call), else the code of one of the core's texts (ERROR_OTHER for any
// other text).
int32_t host_failure_code(const char *failure, const Status &status);

// Ends the call with text as the error message and id as its identifier; does not return.
// Call it only from a scope in which no object owning memory is alive: the host may unwind
// without running destructors.
void host_fail(const char *id, const char *text);
void host_fail_code(int32_t code, const char *text);       // with host_identifier(code)
void host_fail(const char *failure, const Status &status); // host_failure_code's identity

// Shows one of the core's warning texts with its identifier; the call goes on.
void host_warn(const char *text);

} // namespace quill

#endif
