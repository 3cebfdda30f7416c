// Argument reads shared by the plug-ins (the +-1 plug-ins, the bounds, quillhill and
// quillcosts), defined in args.cpp: integer values of any class, price arrays, seeds,
// counts, result arrays and the identifiers of their texts. None of these reports; each
// returns null or the failure text, so that the caller frees what it holds before it
// reports.
#ifndef QUILL_HOST_ARGS_H
#define QUILL_HOST_ARGS_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host.h"
#include "quill/ternary.h"

#ifdef HAVE_OCTAVE
#include "quit.h"
#endif

namespace quill {

constexpr const char *MSG_T_COVER_CLASS =
    "The cover must be an integer array or a real double array holding integers.";
constexpr const char *MSG_T_COVER_VALUES = "The cover values must be integers from -2^53 to 2^53.";
constexpr const char *MSG_T_COVER_TOO_LONG =
    "The cover must not have more than 2147483647 elements.";
constexpr const char *MSG_T_STEGO_CLASS =
    "The stego values must be an integer array or a real double array holding integers.";
constexpr const char *MSG_T_STEGO_VALUES = "The stego values must be integers from -2^53 to 2^53.";
constexpr const char *MSG_T_STEGO_TOO_LONG =
    "The stego values must not have more than 2147483647 elements.";
constexpr const char *MSG_T_MESSAGE_CLASS = "The message must be of type uint8.";
constexpr const char *MSG_T_MESSAGE_TOO_LONG =
    "The message must not have more than 2147483647 elements.";
constexpr const char *MSG_T_PRICE_CLASS = "The prices must be real double arrays.";
constexpr const char *MSG_T_PRICE_COUNT = "The prices must have as many elements as the cover.";
constexpr const char *MSG_T_PRICE_TOO_LONG =
    "The prices must not have more than 2147483647 elements.";
constexpr const char *MSG_T_SIM_SEED = "The seed must be an integer from 0 to 2^64 - 1.";
constexpr const char *MSG_T_PRICE_PAIR =
    "The two price arrays must have the same number of elements.";
constexpr const char *MSG_T_SEED =
    "The seed must be an integer from 0 to 2^64 - 1, or [] for the given order.";
constexpr const char *MSG_T_LAYERS = "The layer sizes must be two integers.";
constexpr const char *MSG_T_BITS = "The payload must be a real numeric scalar.";
constexpr const char *MSG_T_PICTURE = "The picture must be a two-dimensional uint8 array.";
constexpr const char *MSG_T_PICTURE_TOO_LONG =
    "The picture must not have more than 2147483647 pixels.";

// A double cover holds integers of at most 53 bits, so that every value and its +-1
// neighbour are exact; changes beyond that range are forbidden like the range ends of
// an integer class.
constexpr double DOUBLE_INTEGER_LIMIT = 9007199254740992.0; // 2^53

// How the values of an integer array map to the core's int64 values. uint64 values are
// shifted by -2^63 (the top bit flipped): bit planes 0 and 1 stay as they are and the
// range becomes that of int64.
struct ValueClass {
    mxClassID id;
    int64_t lower;
    int64_t upper;
};

bool host_value_class(const mxArray *a, ValueClass *c);

// The element count of a as a 32-bit count; false when it does not fit.
bool host_count(const mxArray *a, int32_t *n);

// Reads the n values of a (of class c) into out. Returns false when a double value is not
// an integer within +-2^53.
bool host_read_values(const mxArray *a, const ValueClass *c, int32_t n, int64_t *out);

// Writes n core values (within the range of c) into the data of a result of class c.
void host_write_values(const int64_t *v, int32_t n, const ValueClass *c, mxArray *a);

// The values of a call as int64: the n input values of a (of class c) and, when out is
// given, the n output values for out. For int64 arrays they are the host's own data;
// otherwise buffers made and converted here, which host_values_close frees.
struct HostValues {
    const int64_t *in;
    int64_t *out;
    int64_t *in_buffer, *out_buffer; // null for int64 arrays
};

// Returns null, or the failure text (bad_values when a value does not fit the core's
// int64) with nothing left allocated.
const char *host_values_open(const mxArray *a, const ValueClass *c, int32_t n, mxArray *out,
                             const char *bad_values, HostValues *v, Status *status);

// Frees the buffers; with `write` the output values go into out first.
void host_values_close(HostValues *v, int32_t n, const ValueClass *c, mxArray *out, bool write);

// A new real numeric array, or null when the host cannot allocate it (Octave raises on a
// failed allocation; that is caught here, so that the caller reports "Not enough memory").
mxArray *host_create_numeric(mwSize ndim, const mwSize *dims, mxClassID id);

// A result array of a's class and shape, or null (see host_create_numeric).
mxArray *host_create_like(const mxArray *a);

// A price array: full real double with n elements.
const char *host_read_prices(const mxArray *a, int32_t n, const double **prices);

// The element order: [] codes the elements in the given order; otherwise a real numeric
// scalar holding an integer from 0 to 2^64 - 1 keys the shuffle (integer classes are read
// exactly, doubles above 2^53 are integers already).
const char *host_read_seed(const mxArray *a, ElementOrder *order);

// Element i of a real numeric array as a double (exact for every value of at most 53
// bits; larger 64-bit integers are rounded, which keeps them out of any 32-bit range).
double host_numeric_at(const mxArray *a, size_t i);

// The layer sizes (m1, m2): two real numbers holding 32-bit integers (the core tests
// their range).
const char *host_read_layers(const mxArray *a, int32_t layers[2]);

// A number of message bits (the simulator's and the bounds' m): a real numeric scalar; the
// core refuses values that are not finite or below 0.
const char *host_read_bits(const mxArray *a, double *m);

// The identity of each text of these plug-ins' own (the core's texts have theirs in the
// core's table).
struct TernaryMessageCode {
    const char *text;
    ErrorCode code;
};

// The identity of a failure text: one of these plug-ins' own or one of the core's.
int32_t ternary_message_code(const char *text);

// Ends the call with a failure and its identifier (the status's code when the failure is
// the status's own text); does not return. Call it only from a scope in which no object
// owning memory is alive.
void ternary_fail(const char *failure, const Status &status);

} // namespace quill

#endif
