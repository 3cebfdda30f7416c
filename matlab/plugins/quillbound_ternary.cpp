// quillbound_ternary: d = quillbound_ternary(prices_plus, prices_minus, m), the expected
// distortion of the optimal +-1 sender that carries m bits.
#include <cstdint>

#include "args.h"
#include "host.h"
#include "quill/ternary.h"

namespace {

// Returns one number for two price arrays and a bit count. bound tests the arguments from left to
// right and hands them to ternary_bound; mexFunction reports the text it returns, or returns the
// distortion as a scalar.
constexpr const char *MSG_TOO_FEW = "Too few input parameters (3 expected)";

const char *bound(int nrhs, const mxArray *prhs[], double *distortion, quill::Status *status) {
    using namespace quill;
    if (nrhs < 3) return MSG_TOO_FEW;
    if (!mxIsDouble(prhs[0]) || mxIsSparse(prhs[0]) || mxIsComplex(prhs[0]))
        return MSG_T_PRICE_CLASS;
    int32_t n = 0;
    if (!host_count(prhs[0], &n)) return MSG_T_PRICE_TOO_LONG;
    // The prices are read in place from the host's array, so there is no buffer to free on the
    // early returns below.
    const double *plus = static_cast<const double *>(mxGetData(prhs[0]));
    const double *minus = nullptr;
    // The first array's count n is the length that the second must have.
    const char *bad = host_read_prices(prhs[1], n, &minus);
    if (bad == MSG_T_PRICE_COUNT) return MSG_T_PRICE_PAIR;
    if (bad) return bad;
    double m = 0.0;
    bad = host_read_bits(prhs[2], &m);
    if (bad) return bad;
    if (ternary_bound(plus, minus, n, m, distortion, status)) return status->text;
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
