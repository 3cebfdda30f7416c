// quillset_ternary: [stego, distortion, layers] = quillset_ternary(cover, message,
// prices_plus, prices_minus[, h[, seed]]), the +-1 embedding of a message into integer
// values: every value changes by at most 1, at the least total price found.
#include <cstdint>

#include "args.h"
#include "host.h"
#include "quill/ternary.h"

namespace {

constexpr const char *MSG_TOO_FEW = "Too few input parameters (4 to 6 expected)";

// Reads the arguments into *call. Returns null or the failure text.
const char *read_arguments(int nrhs, const mxArray *prhs[], quill::ValueClass *value_class,
                           quill::TernaryCall *call) {
    using namespace quill;
    if (nrhs < 4) return MSG_TOO_FEW;
    if (!host_value_class(prhs[0], value_class)) return MSG_T_COVER_CLASS;
    if (!host_count(prhs[0], &call->n)) return MSG_T_COVER_TOO_LONG;
    if (!host_is_uint8(prhs[1])) return MSG_T_MESSAGE_CLASS;
    if (!host_count(prhs[1], &call->m)) return MSG_T_MESSAGE_TOO_LONG;
    call->message = static_cast<const uint8_t *>(mxGetData(prhs[1]));
    const char *bad = host_read_prices(prhs[2], call->n, &call->prices_plus);
    if (!bad) bad = host_read_prices(prhs[3], call->n, &call->prices_minus);
    if (bad) return bad;
    call->h = DEFAULT_HEIGHT;
    if (nrhs >= 5) {
        bad = host_read_height(prhs[4], &call->h);
        if (bad) return bad;
    }
    call->order.keyed = 1;
    call->order.seed = 0;
    if (nrhs >= 6) {
        bad = host_read_seed(prhs[5], &call->order);
        if (bad) return bad;
    }
    call->cancel = host_interrupt_pending;
    call->lower = value_class->lower;
    call->upper = value_class->upper;
    return nullptr;
}

// Embeds into the stego result *stego, which is created here before any buffer of this
// call exists (a host that cannot create it ends the call with nothing to free). Returns
// null, or the failure text with *stego destroyed and every buffer freed.
const char *set_ternary(int nrhs, const mxArray *prhs[], mxArray **stego,
                        quill::TernaryResult *result, quill::Status *status) {
    using namespace quill;
    ValueClass value_class;
    TernaryCall call = {};
    const char *bad = read_arguments(nrhs, prhs, &value_class, &call);
    if (bad) return bad;
    *stego = host_create_like(prhs[0]);
    if (!*stego) {
        status_no_memory(status, uint64_t(mxGetElementSize(prhs[0])) * uint64_t(call.n));
        return status->text;
    }
    HostValues v;
    bad = host_values_open(prhs[0], &value_class, call.n, *stego, MSG_T_COVER_VALUES, &v, status);
    if (bad) {
        mxDestroyArray(*stego);
        return bad;
    }
    call.cover = v.in;
    const int failed = embed_ternary(&call, v.out, result, status);
    host_values_close(&v, call.n, &value_class, *stego, !failed);
    if (failed) {
        mxDestroyArray(*stego);
        return status->text;
    }
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 3);
    // With no result asked for the embedding still runs, so its failures are still reported.
    quill::Status status;
    quill::TernaryResult result = {};
    mxArray *stego = nullptr;
    const char *failure = set_ternary(nrhs, prhs, &stego, &result, &status);
    if (failure) {
        quill::ternary_fail(failure, status);
        return;
    }
    plhs[0] = stego;
    if (nlhs >= 2) plhs[1] = mxCreateDoubleScalar(result.distortion);
    if (nlhs >= 3) {
        plhs[2] = mxCreateDoubleMatrix(1, 2, mxREAL);
        double *layers = mxGetPr(plhs[2]);
        layers[0] = result.layers[0];
        layers[1] = result.layers[1];
    }
}
