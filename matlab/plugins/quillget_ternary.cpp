// quillget_ternary: message = quillget_ternary(stego, layers[, h[, seed]]), the message bits
// that quillset_ternary hid in bit planes 1 and 0 of integer values.
#include <cstdint>

#include "args.h"
#include "host.h"
#include "quill/ternary.h"

namespace {

constexpr const char *MSG_TOO_FEW = "Too few input parameters (2 to 4 expected)";

// Reads the arguments and extracts into the result *message, created once the arguments
// have passed and before any buffer of this call exists. Returns null, or the failure text
// with *message destroyed and every buffer freed.
const char *get_ternary(int nrhs, const mxArray *prhs[], mxArray **message, quill::Status *status) {
    using namespace quill;
    if (nrhs < 2) return MSG_TOO_FEW;
    ValueClass value_class;
    if (!host_value_class(prhs[0], &value_class)) return MSG_T_STEGO_CLASS;
    int32_t n = 0;
    if (!host_count(prhs[0], &n)) return MSG_T_STEGO_TOO_LONG;
    int32_t layers[2] = {0, 0};
    const char *bad = host_read_layers(prhs[1], layers);
    if (bad) return bad;
    int32_t h = DEFAULT_HEIGHT;
    if (nrhs >= 3) {
        bad = host_read_height(prhs[2], &h);
        if (bad) return bad;
    }
    ElementOrder order = {1, 0};
    if (nrhs >= 4) {
        bad = host_read_seed(prhs[3], &order);
        if (bad) return bad;
    }
    // Each layer is at most n bits; checked before the result of m1 + m2 bytes is made,
    // after the height as in the core.
    if (h > 31) return MSG_HEIGHT_MAX;
    if (h < 1) return MSG_HEIGHT_MIN;
    if (layers[0] < 0 || layers[0] > n || layers[1] < 0 || layers[1] > n) return MSG_LAYERS_VALUE;
    const int64_t total = int64_t(layers[0]) + int64_t(layers[1]);
    *message = host_create_uint8_column(total);
    if (!*message) {
        status_no_memory(status, uint64_t(total));
        return status->text;
    }
    uint8_t *bits = static_cast<uint8_t *>(mxGetData(*message));
    HostValues v;
    bad = host_values_open(prhs[0], &value_class, n, nullptr, MSG_T_STEGO_VALUES, &v, status);
    if (bad) {
        mxDestroyArray(*message);
        return bad;
    }
    const int failed = extract_ternary(v.in, n, layers, h, order, bits, status);
    host_values_close(&v, n, &value_class, nullptr, false);
    if (failed) {
        mxDestroyArray(*message);
        return status->text;
    }
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 1);
    if (nlhs == 0) return; // nothing asked for: nothing is read or reported
    quill::Status status;
    mxArray *message = nullptr;
    const char *failure = get_ternary(nrhs, prhs, &message, &status);
    if (failure) {
        quill::ternary_fail(failure, status);
        return;
    }
    plhs[0] = message;
}
