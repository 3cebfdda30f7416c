// quillget: message = quillget(stego, m[, h]), the m message bits hidden in a stego vector.
#include <cstdint>

#include "host.h"
#include "quill/extract.h"

namespace {

// Creates the m x 1 uint8 result when the extractor asks for its output, which it does
// before it allocates anything of its own.
uint8_t *create_message(void *context, int64_t bytes) {
    mxArray **result = static_cast<mxArray **>(context);
    *result = quill::host_create_uint8_column(bytes);
    return *result ? static_cast<uint8_t *>(mxGetData(*result)) : nullptr;
}

// Reads the arguments and extracts into *result. Returns null, or the failure text (a
// constant or status->text).
const char *get_message(int nrhs, const mxArray *prhs[], mxArray **result, quill::Status *status) {
    if (nrhs < 2) return quill::MSG_GET_TOO_FEW;
    if (!quill::host_is_uint8(prhs[0])) return quill::MSG_STEGO_CLASS;
    if (quill::host_is_row(prhs[0])) return quill::MSG_STEGO_NOT_COLUMN;
    int32_t n = 0;
    if (!quill::host_rows(prhs[0], &n)) return quill::MSG_STEGO_TOO_LONG;
    const uint8_t *stego = static_cast<const uint8_t *>(mxGetData(prhs[0]));
    int32_t m = 0;
    const char *bad = quill::host_read_length(prhs[1], &m);
    if (bad) return bad;
    int32_t h = quill::DEFAULT_HEIGHT;
    if (nrhs >= 3) {
        bad = quill::host_read_height(prhs[2], &h);
        if (bad) return bad;
    }
    if (quill::extract_message(stego, n, m, h, create_message, result, status)) return status->text;
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 1);
    if (nlhs == 0) return; // nothing asked for: nothing is read or reported
    quill::Status status;
    mxArray *result = nullptr;
    const char *failure = get_message(nrhs, prhs, &result, &status);
    if (failure && result) mxDestroyArray(result); // a later allocation failed: never filled
    if (failure) {
        quill::host_fail(failure, status);
        return;
    }
    plhs[0] = result;
}
