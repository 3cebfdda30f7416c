// quillbound_binary: d = quillbound_binary(prices, m), the expected distortion of the
// optimal binary sender (each element flipped or kept) that carries m bits.
#include <cstdint>

#include "args.h"
#include "host.h"
#include "quill/ternary.h"

namespace {

// Returns one number for a price array and a bit count. bound tests the arguments in order and
// returns null or a failure text; mexFunction turns a text into the host's error and otherwise
// returns the distortion as a scalar.
constexpr const char *MSG_TOO_FEW = "Too few input parameters (2 expected)";

const char *bound(int nrhs, const mxArray *prhs[], double *distortion, quill::Status *status) {
    using namespace quill;
    if (nrhs < 2) return MSG_TOO_FEW;
    if (!mxIsDouble(prhs[0]) || mxIsSparse(prhs[0]) || mxIsComplex(prhs[0]))
        return MSG_T_PRICE_CLASS;
    // The price array itself sets n, as there is no cover here to compare its length with.
    int32_t n = 0;
    if (!host_count(prhs[0], &n)) return MSG_T_PRICE_TOO_LONG;
    double m = 0.0;
    const char *bad = host_read_bits(prhs[1], &m);
    if (bad) return bad;
    // A non-zero result means failure, with its text in status.
    if (binary_bound(static_cast<const double *>(mxGetData(prhs[0])), n, m, distortion, status))
        return status->text;
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 1);
    quill::Status status;
    double distortion = 0.0;
    const char *failure = bound(nrhs, prhs, &distortion, &status);
    if (failure) {
        quill::ternary_fail(failure, status);
        return;
    }
    plhs[0] = mxCreateDoubleScalar(distortion);
}
