// Argument reads of the plug-ins that take integer values, prices, seeds, counts and
// pictures (declared in args.h), compiled once into each plug-in beside the host glue.
#include "args.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef HAVE_OCTAVE
#include "quit.h"
#endif

namespace quill {

namespace {

// Converts n elements of class T to the core's int64_t. It suits the integer classes up to 32
// bits, whose values all fit; the 64-bit classes and double have their own paths in
// host_read_values.
template <typename T> void widen(const void *data, int32_t n, int64_t *out) {
    const T *v = static_cast<const T *>(data);
    for (int32_t i = 0; i < n; i++) out[i] = int64_t(v[i]);
}

// The reverse of widen. The cast is exact only while each value lies in the range of T, which the
// bounds in ValueClass are there to ensure.
template <typename T> void narrow(const int64_t *v, int32_t n, void *data) {
    T *out = static_cast<T *>(data);
    for (int32_t i = 0; i < n; i++) out[i] = T(v[i]);
}

// At namespace scope, not as a static of the inline function below: such a static is a
// unique symbol (STB_GNU_UNIQUE) with GCC, and glibc never unloads a library that has one,
// so `clear` would leave the plug-in, and the path stores it keeps, in memory.
const TernaryMessageCode TERNARY_MESSAGE_CODES[] = {
    {MSG_T_COVER_CLASS, ERROR_COVER_CLASS},
    {MSG_T_COVER_VALUES, ERROR_COVER_VALUES},
    {MSG_T_COVER_TOO_LONG, ERROR_COVER_TOO_LARGE},
    {MSG_T_STEGO_CLASS, ERROR_STEGO_CLASS},
    {MSG_T_STEGO_VALUES, ERROR_STEGO_VALUES},
    {MSG_T_STEGO_TOO_LONG, ERROR_STEGO_TOO_LARGE},
    {MSG_T_MESSAGE_CLASS, ERROR_MESSAGE_CLASS},
    {MSG_T_MESSAGE_TOO_LONG, ERROR_MESSAGE_TOO_LARGE},
    {MSG_T_PRICE_CLASS, ERROR_PRICE_CLASS},
    {MSG_T_PRICE_COUNT, ERROR_PRICE_LENGTH},
    {MSG_T_PRICE_PAIR, ERROR_PRICE_LENGTH},
    {MSG_T_PRICE_TOO_LONG, ERROR_PRICE_TOO_LARGE},
    {MSG_T_SIM_SEED, ERROR_SEED},
    {MSG_T_SEED, ERROR_SEED},
    {MSG_T_LAYERS, ERROR_LAYER_CLASS},
    {MSG_T_BITS, ERROR_PAYLOAD_CLASS},
    {MSG_T_PICTURE, ERROR_PICTURE_CLASS},
    {MSG_T_PICTURE_TOO_LONG, ERROR_PICTURE_TOO_LARGE},
};

} // namespace

// Records the class of an array and the range its values may take in the core. Single, logical and
// char arrays end in the default case; c->id is then already set but the bounds are not, so c must
// not be used after false.
bool host_value_class(const mxArray *a, ValueClass *c) {
    if (mxIsSparse(a) || mxIsComplex(a)) return false;
    c->id = mxGetClassID(a);
    switch (c->id) {
    case mxINT8_CLASS:
        c->lower = INT8_MIN, c->upper = INT8_MAX;
        return true;
    case mxUINT8_CLASS:
        c->lower = 0, c->upper = UINT8_MAX;
        return true;
    case mxINT16_CLASS:
        c->lower = INT16_MIN, c->upper = INT16_MAX;
        return true;
    case mxUINT16_CLASS:
        c->lower = 0, c->upper = UINT16_MAX;
        return true;
    case mxINT32_CLASS:
        c->lower = INT32_MIN, c->upper = INT32_MAX;
        return true;
    case mxUINT32_CLASS:
        c->lower = 0, c->upper = UINT32_MAX;
        return true;
    case mxINT64_CLASS:
    // uint64 gets the bounds of int64 because its values are shifted by 2^63 on reading and
    // shifted back on writing: 0 becomes INT64_MIN and 2^64 - 1 becomes INT64_MAX.
    case mxUINT64_CLASS:
        c->lower = INT64_MIN, c->upper = INT64_MAX;
        return true;
    case mxDOUBLE_CLASS:
        // The same limit that host_read_values tests, so each double it accepts lies within these
        // bounds.
        c->lower = -int64_t(DOUBLE_INTEGER_LIMIT);
        c->upper = int64_t(DOUBLE_INTEGER_LIMIT);
        return true;
    default:
        return false;
    }
}

bool host_count(const mxArray *a, int32_t *n) {
    const size_t count = mxGetNumberOfElements(a);
    // Tested as size_t, before the narrowing: 2^32 + 5 elements would otherwise pass as 5. On
    // false *n is left unset.
    if (count > size_t(INT32_MAX)) return false;
    *n = int32_t(count);
    return true;
}

// Reads n elements of a into out as int64_t. c must come from a successful host_value_class on the
// same array, as any class not listed is read as double. Only doubles can fail, and the elements
// before the bad one are then already written: {1, 2.5} leaves out[0] = 1.
bool host_read_values(const mxArray *a, const ValueClass *c, int32_t n, int64_t *out) {
    const void *data = mxGetData(a);
    switch (c->id) {
    case mxINT8_CLASS:
        widen<int8_t>(data, n, out);
        return true;
    case mxUINT8_CLASS:
        widen<uint8_t>(data, n, out);
        return true;
    case mxINT16_CLASS:
        widen<int16_t>(data, n, out);
        return true;
    case mxUINT16_CLASS:
        widen<uint16_t>(data, n, out);
        return true;
    case mxINT32_CLASS:
        widen<int32_t>(data, n, out);
        return true;
    case mxUINT32_CLASS:
        widen<uint32_t>(data, n, out);
        return true;
    case mxINT64_CLASS:
        std::memcpy(out, data, sizeof(int64_t) * size_t(n));
        return true;
    case mxUINT64_CLASS: {
        const uint64_t *v = static_cast<const uint64_t *>(data);
        // Flipping the top bit subtracts 2^63 while keeping the order and the lower bits. A change
        // of +-1 in the core is thus the same change in the host value, and bit planes 0 and 1 are
        // unaffected.
        for (int32_t i = 0; i < n; i++) out[i] = int64_t(v[i] ^ (uint64_t(1) << 63));
        return true;
    }
    default: {
        const double *v = static_cast<const double *>(data);
        for (int32_t i = 0; i < n; i++) {
            const double x = v[i];
            // NaN fails both comparisons
            if (!(x >= -DOUBLE_INTEGER_LIMIT && x <= DOUBLE_INTEGER_LIMIT) || x != std::floor(x))
                return false;
            out[i] = int64_t(x);
        }
        return true;
    }
    }
}

// Writes n core values into a, whose class must be c->id and which must have room for n elements;
// neither is checked here.
void host_write_values(const int64_t *v, int32_t n, const ValueClass *c, mxArray *a) {
    void *data = mxGetData(a);
    switch (c->id) {
    case mxINT8_CLASS:
        narrow<int8_t>(v, n, data);
        return;
    case mxUINT8_CLASS:
        narrow<uint8_t>(v, n, data);
        return;
    case mxINT16_CLASS:
        narrow<int16_t>(v, n, data);
        return;
    case mxUINT16_CLASS:
        narrow<uint16_t>(v, n, data);
        return;
    case mxINT32_CLASS:
        narrow<int32_t>(v, n, data);
        return;
    case mxUINT32_CLASS:
        narrow<uint32_t>(v, n, data);
        return;
    case mxINT64_CLASS:
        std::memcpy(data, v, sizeof(int64_t) * size_t(n));
        return;
    case mxUINT64_CLASS: {
        uint64_t *out = static_cast<uint64_t *>(data);
        // Flips the same bit as the read, so an unchanged element returns exactly: 5 is read as 5
        // - 2^63 and written as 5.
        for (int32_t i = 0; i < n; i++) out[i] = uint64_t(v[i]) ^ (uint64_t(1) << 63);
        return;
    }
    default:
        narrow<double>(v, n, data);
        return;
    }
}

// Gives the core int64_t views of the input a and, if out is not null, of the output. Returns
// nullptr on success or the error text, which for a failed allocation lives in *status and lasts
// no longer than it. After success host_values_close must run before any host error is raised,
// because the host does not reclaim malloc'ed memory.
const char *host_values_open(const mxArray *a, const ValueClass *c, int32_t n, mxArray *out,
                             const char *bad_values, HostValues *v, Status *status) {
    v->in_buffer = v->out_buffer = nullptr;
    v->out = nullptr;
    if (c->id == mxINT64_CLASS) {
        // the core reads and writes the host's own int64 data
        v->in = static_cast<const int64_t *>(mxGetData(a));
        if (out) v->out = static_cast<int64_t *>(mxGetData(out));
        return nullptr;
    }
    const size_t bytes = sizeof(int64_t) * size_t(n);
    // malloc(0) may return null, which would look like a failure for an empty cover, so at least
    // one byte is asked for.
    v->in_buffer = static_cast<int64_t *>(std::malloc(bytes ? bytes : 1));
    if (v->in_buffer && out) {
        v->out_buffer = static_cast<int64_t *>(std::malloc(bytes ? bytes : 1));
        if (!v->out_buffer) {
            // Either both buffers exist or neither does; clearing in_buffer sends this case to the
            // shared failure test below.
            std::free(v->in_buffer);
            v->in_buffer = nullptr;
        }
    }
    if (!v->in_buffer) {
        status_no_memory(status, bytes);
        return status->text;
    }
    if (!host_read_values(a, c, n, v->in_buffer)) {
        std::free(v->in_buffer);
        std::free(v->out_buffer);
        // The pointers are cleared so that a later host_values_close frees nothing twice.
        v->in_buffer = v->out_buffer = nullptr;
        return bad_values;
    }
    v->in = v->in_buffer;
    v->out = v->out_buffer;
    return nullptr;
}

// Copies the result back when write is set, then frees the buffers in either case. For int64 both
// buffers are null and the core has already written into the host array, so write = false does not
// undo anything there.
void host_values_close(HostValues *v, int32_t n, const ValueClass *c, mxArray *out, bool write) {
    if (write && v->out_buffer) host_write_values(v->out_buffer, n, c, out);
    std::free(v->in_buffer);
    std::free(v->out_buffer);
    v->in_buffer = v->out_buffer = nullptr;
}

mxArray *host_create_numeric(mwSize ndim, const mwSize *dims, mxClassID id) {
#ifdef HAVE_OCTAVE
    // Octave reports a failed creation by a C++ exception. Turning it into nullptr lets the caller
    // free its own buffers before it reports the error.
    try {
        return mxCreateNumericArray(ndim, dims, id, mxREAL);
    } catch (const octave::execution_exception &) {
        return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
#else
    return mxCreateNumericArray(ndim, dims, id, mxREAL);
#endif
}

mxArray *host_create_like(const mxArray *a) {
    return host_create_numeric(mxGetNumberOfDimensions(a), mxGetDimensions(a), mxGetClassID(a));
}

// Lends the host's own doubles without a copy, so *prices is valid only as long as a is. The count
// must equal n exactly.
const char *host_read_prices(const mxArray *a, int32_t n, const double **prices) {
    if (!mxIsDouble(a) || mxIsSparse(a) || mxIsComplex(a)) return MSG_T_PRICE_CLASS;
    if (mxGetNumberOfElements(a) != size_t(n)) return MSG_T_PRICE_COUNT;
    *prices = static_cast<const double *>(mxGetData(a));
    return nullptr;
}

// An empty numeric array means the given order, while the number 0 means the keyed order with seed
// 0. keyed is set to 1 only at the end, so a rejected seed leaves the order unkeyed.
const char *host_read_seed(const mxArray *a, ElementOrder *order) {
    order->keyed = 0;
    order->seed = 0;
    if (mxIsEmpty(a) && mxIsNumeric(a)) return nullptr;
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
        return MSG_T_SEED;
    const void *data = mxGetData(a);
    switch (mxGetClassID(a)) {
    // 64-bit integers are read directly, since a double would merge neighbouring seeds: 2^53 + 1
    // would become 2^53.
    case mxUINT64_CLASS:
        order->seed = *static_cast<const uint64_t *>(data);
        break;
    case mxINT64_CLASS: {
        const int64_t v = *static_cast<const int64_t *>(data);
        if (v < 0) return MSG_T_SEED;
        order->seed = uint64_t(v);
        break;
    }
    default: {
        const double v = mxGetScalar(a); // exact for every other class
        // The upper limit is 2^64, excluded because uint64_t cannot hold it. NaN fails the range
        // test, and 1.5 the floor test.
        if (!(v >= 0.0 && v < 18446744073709551616.0) || v != std::floor(v)) return MSG_T_SEED;
        order->seed = uint64_t(v);
        break;
    }
    }
    order->keyed = 1;
    return nullptr;
}

// Reads element i of a full, real, numeric array. The caller checks the class and the index first,
// as any unlisted class is read as double. 64-bit values beyond 2^53 may be rounded.
double host_numeric_at(const mxArray *a, size_t i) {
    const void *data = mxGetData(a);
    switch (mxGetClassID(a)) {
    case mxINT8_CLASS:
        return static_cast<const int8_t *>(data)[i];
    case mxUINT8_CLASS:
        return static_cast<const uint8_t *>(data)[i];
    case mxINT16_CLASS:
        return static_cast<const int16_t *>(data)[i];
    case mxUINT16_CLASS:
        return static_cast<const uint16_t *>(data)[i];
    case mxINT32_CLASS:
        return static_cast<const int32_t *>(data)[i];
    case mxUINT32_CLASS:
        return static_cast<const uint32_t *>(data)[i];
    case mxINT64_CLASS:
        return double(static_cast<const int64_t *>(data)[i]);
    case mxUINT64_CLASS:
        return double(static_cast<const uint64_t *>(data)[i]);
    case mxSINGLE_CLASS:
        return static_cast<const float *>(data)[i];
    default:
        return static_cast<const double *>(data)[i];
    }
}

const char *host_read_layers(const mxArray *a, int32_t layers[2]) {
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 2)
        return MSG_T_LAYERS;
    for (size_t i = 0; i < 2; i++) {
        const double v = host_numeric_at(a, i);
        // Only what int32_t cannot hold exactly is refused. -1 passes, since MSG_LAYERS_VALUE
        // covers sizes out of range. When the second value fails, layers[0] is already written.
        if (!(v >= double(INT32_MIN) && v <= double(INT32_MAX)) || v != std::floor(v))
            return MSG_T_LAYERS;
        layers[i] = int32_t(v);
    }
    return nullptr;
}

// Checks shape and class only: fractions, negative numbers and NaN are passed on in *m.
const char *host_read_bits(const mxArray *a, double *m) {
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
        return MSG_T_BITS;
    *m = host_numeric_at(a, 0);
    return nullptr;
}

int32_t ternary_message_code(const char *text) {
    for (const TernaryMessageCode &m : TERNARY_MESSAGE_CODES)
        if (std::strcmp(text, m.text) == 0) return m.code;
    // each plug-in's own "Too few input parameters (N expected)"
    if (std::strncmp(text, "Too few input parameters", 24) == 0) return ERROR_TOO_FEW_INPUTS;
    return error_of_text(text);
}

void ternary_fail(const char *failure, const Status &status) {
    const bool core = failure == status.text && status.failed;
    host_fail_code(core ? status.code : ternary_message_code(failure), failure);
}

} // namespace quill
