// Host reads and reports shared by quillget and quillset.
#include "host.h"

#include <cmath>

#include "quill/messages.h"

namespace quill {

bool host_is_uint8(const mxArray *a) {
    return mxIsUint8(a);
}

bool host_is_full_double(const mxArray *a) {
    return mxIsDouble(a) && !mxIsSparse(a);
}

bool host_rows(const mxArray *a, int32_t *rows) {
    const size_t m = mxGetM(a);
    if (m > size_t(INT32_MAX)) return false;
    *rows = int32_t(m);
    return true;
}

// The first element of a: 0 with *value set, 1 when a is empty, 2 when it is not a finite
// number. Cells, structs and the like count as no number (the host cannot give a scalar
// of them without raising its own error).
static int first_finite(const mxArray *a, double *value) {
    if (mxIsEmpty(a)) return 1;
    if (!mxIsNumeric(a) && !mxIsLogical(a) && !mxIsChar(a)) return 2;
    const double v = mxGetScalar(a);
    if (!std::isfinite(v)) return 2;
    *value = v;
    return 0;
}

const char *host_read_height(const mxArray *a, int32_t *h) {
    double v = 0.0;
    const int bad = first_finite(a, &v);
    if (bad == 1) return MSG_HEIGHT_EMPTY;
    if (bad == 2) return MSG_HEIGHT_NOT_FINITE;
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
    const int bad = first_finite(a, &v);
    if (bad == 1) return MSG_LENGTH_EMPTY;
    if (bad == 2) return MSG_LENGTH_NOT_FINITE;
    if (v >= 2147483648.0 || v <= -1.0)
        *m = -1;
    else
        *m = int32_t(v);
    return nullptr;
}

void host_fail(const char *text) {
#ifdef HAVE_OCTAVE
    // Octave's mexErrMsgTxt puts "<plug-in name>: " in front of the text. error() given a
    // struct raises the text as it stands, except that Octave drops one trailing newline
    // (and with it the traceback), as it does for every error message.
    const char *fields[2] = {"message", "identifier"};
    mxArray *err = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetField(err, 0, "message", mxCreateString(text));
    mxSetField(err, 0, "identifier", mxCreateString(""));
    mexCallMATLAB(0, nullptr, 1, &err, "error");
#endif
    mexErrMsgTxt(text);
}

} // namespace quill
