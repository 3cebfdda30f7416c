// quillsim_ternary: [stego, distortion] = quillsim_ternary(cover, prices_plus, prices_minus,
// m[, seed]), the optimal +-1 sender of m bits simulated: each value changes by +1 or -1
// with the probabilities that carry m bits at the least expected distortion.
#include <cstdint>

#include "args.h"
#include "host.h"
#include "quill/ternary.h"

namespace {

constexpr const char *MSG_TOO_FEW = "Too few input parameters (4 or 5 expected)";

// Reads the arguments and simulates into the result *stego, created before any buffer of
// this call exists. Returns null, or the failure text with *stego destroyed and every
// buffer freed.
const char *simulate(int nrhs, const mxArray *prhs[], mxArray **stego, double *distortion,
                     quill::Status *status) {
    using namespace quill;
    if (nrhs < 4) return MSG_TOO_FEW;
    ValueClass value_class;
    if (!host_value_class(prhs[0], &value_class)) return MSG_T_COVER_CLASS;
    int32_t n = 0;
    if (!host_count(prhs[0], &n)) return MSG_T_COVER_TOO_LONG;
    const double *plus = nullptr;
    const double *minus = nullptr;
    const char *bad = host_read_prices(prhs[1], n, &plus);
    if (!bad) bad = host_read_prices(prhs[2], n, &minus);
    if (bad) return bad;
    double m = 0.0;
    bad = host_read_bits(prhs[3], &m);
    if (bad) return bad;
    ElementOrder seed = {1, 0};
    if (nrhs >= 5 && (host_read_seed(prhs[4], &seed) || !seed.keyed)) return MSG_T_SIM_SEED;
    *stego = host_create_like(prhs[0]);
    if (!*stego) {
        status_no_memory(status, uint64_t(mxGetElementSize(prhs[0])) * uint64_t(n));
        return status->text;
    }
    HostValues v;
    bad = host_values_open(prhs[0], &value_class, n, *stego, MSG_T_COVER_VALUES, &v, status);
    if (bad) {
        mxDestroyArray(*stego);
        return bad;
    }
    const int failed = simulate_ternary(v.in, n, plus, minus, value_class.lower, value_class.upper,
                                        m, seed.seed, v.out, distortion, status);
    host_values_close(&v, n, &value_class, *stego, !failed);
    if (failed) {
        mxDestroyArray(*stego);
        return status->text;
    }
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 2);
    quill::Status status;
    mxArray *stego = nullptr;
    double distortion = 0.0;
    const char *failure = simulate(nrhs, prhs, &stego, &distortion, &status);
    if (failure) {
        quill::ternary_fail(failure, status);
        return;
    }
    plhs[0] = stego;
    if (nlhs >= 2) plhs[1] = mxCreateDoubleScalar(distortion);
}
