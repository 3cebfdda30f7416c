// Host reads and reports shared by the plug-ins.
#include "host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "quill/messages.h"

#ifdef HAVE_OCTAVE
#include "quit.h"
#else
// MATLAB's libut: whether Ctrl-C was pressed during the current call.
extern "C" bool utIsInterruptPending(void);
#endif

namespace quill {

bool host_is_uint8(const mxArray *a) {
    return mxIsUint8(a);
}

bool host_is_full_double(const mxArray *a) {
    return mxIsDouble(a) && !mxIsSparse(a) && !mxIsComplex(a);
}

bool host_is_row(const mxArray *a) {
    return mxGetM(a) == 1 && mxGetN(a) > 1;
}

bool host_rows(const mxArray *a, int32_t *rows) {
    const size_t m = mxGetNumberOfElements(a) == 0 ? 0 : mxGetM(a);
    if (m > size_t(INT32_MAX)) return false;
    *rows = int32_t(m);
    return true;
}

// The failure texts of one scalar argument.
struct ScalarTexts {
    const char *empty, *kind, *not_finite;
};

// The value of a real numeric scalar a (of any numeric class; exact up to 2^53), or the
// failure text. A character ('abc' would be read as 97), a logical, a complex, a sparse
// array, a cell or a struct is no number here, nor are further elements ignored.
static const char *read_scalar(const mxArray *a, const ScalarTexts &texts, double *value) {
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a)) return texts.kind;
    if (mxIsEmpty(a)) return texts.empty;
    if (mxGetNumberOfElements(a) != 1) return texts.kind;
    const double v = mxGetScalar(a);
    if (!std::isfinite(v)) return texts.not_finite;
    *value = v;
    return nullptr;
}

const char *host_read_height(const mxArray *a, int32_t *h) {
    double v = 0.0;
    const char *bad =
        read_scalar(a, {MSG_HEIGHT_EMPTY, MSG_HEIGHT_CLASS, MSG_HEIGHT_NOT_FINITE}, &v);
    if (bad) return bad;
    if (v >= 32.0)
        *h = 32;
    else if (v <= -1.0)
        *h = -1;
    else
        *h = int32_t(v); // truncates toward zero; -0.5 and 0.5 both give 0
    return nullptr;
}

const char *host_read_length(const mxArray *a, int32_t *m) {
    double v = 0.0;
    const char *bad =
        read_scalar(a, {MSG_LENGTH_EMPTY, MSG_LENGTH_CLASS, MSG_LENGTH_NOT_FINITE}, &v);
    if (bad) return bad;
    if (v >= 2147483648.0 || v <= -1.0)
        *m = -1;
    else
        *m = int32_t(v);
    return nullptr;
}

mxArray *host_create_uint8_column(int64_t rows) {
    if (rows < 0 || uint64_t(rows) > uint64_t(SIZE_MAX)) return nullptr;
    const mwSize dims[2] = {mwSize(rows), 1};
#ifdef HAVE_OCTAVE
    // Octave raises its own error ("failed to allocate N bytes of memory") when the data
    // cannot be allocated; nothing of the array is left then.
    try {
        return mxCreateNumericArray(2, dims, mxUINT8_CLASS, mxREAL);
    } catch (const octave::execution_exception &) {
        return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
#else
    return mxCreateNumericArray(2, dims, mxUINT8_CLASS, mxREAL);
#endif
}

int host_interrupt_pending(void *) {
#ifdef HAVE_OCTAVE
    return octave_interrupt_state > 0;
#else
    return utIsInterruptPending() ? 1 : 0;
#endif
}

void host_identifier(int32_t code, char id[64]) {
    std::snprintf(id, 64, "quill:%s", error_name(code));
}

int32_t host_failure_code(const char *failure, const Status &status) {
    if (failure == status.text && status.failed) return status.code;
    return error_of_text(failure);
}

void host_fail(const char *id, const char *text) {
#ifdef HAVE_OCTAVE
    // Octave's mexErrMsgTxt puts "<plug-in name>: " in front of the text. error() given a
    // struct raises the text as it stands, except that Octave drops one trailing newline
    // (and with it the traceback), as it does for every error message.
    const char *fields[2] = {"message", "identifier"};
    mxArray *err = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetField(err, 0, "message", mxCreateString(text));
    mxSetField(err, 0, "identifier", mxCreateString(id));
    mexCallMATLAB(0, nullptr, 1, &err, "error");
#endif
    mexErrMsgIdAndTxt(id, "%s", text);
}

void host_fail_code(int32_t code, const char *text) {
    char id[64]; // on the stack: the host may unwind from host_fail
    host_identifier(code, id);
    host_fail(id, text);
}

void host_fail(const char *failure, const Status &status) {
    host_fail_code(host_failure_code(failure, status), failure);
}

void host_check_outputs(int nlhs, int most) {
    if (nlhs <= most) return;
    char text[64]; // on the stack: the host may unwind from host_fail
    std::snprintf(text, sizeof text, "Too many output parameters (at most %d expected)", most);
    host_fail_code(ERROR_TOO_MANY_OUTPUTS, text);
}

void host_warn(const char *text) {
    char id[64];
    host_identifier(error_of_text(text), id);
#ifdef HAVE_OCTAVE
    // Octave's mexWarnMsgIdAndTxt, like mexErrMsgTxt, puts the plug-in's name in front;
    // warning(id, '%s', text) shows the text as it stands.
    mxArray *args[3] = {mxCreateString(id), mxCreateString("%s"), mxCreateString(text)};
    mexCallMATLAB(0, nullptr, 3, args, "warning");
    for (mxArray *a : args) mxDestroyArray(a);
#else
    mexWarnMsgIdAndTxt(id, "%s", text);
#endif
}

} // namespace quill
