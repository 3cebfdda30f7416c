// quillset: [cost, stego] = quillset(cover, message, prices[, h[, 'tie_seed', seed]]), the
// cheapest change of the cover whose syndrome is the message.
#include <cstdint>
#include <cstring>

#include "args.h"
#include "host.h"
#include "quill/embed.h"

namespace {

const char *const MSG_TIE_SEED = "The tie seed must be an integer from 0 to 2^64 - 1, or [].";

bool is_tie_seed_name(const mxArray *a) {
    char name[9];
    return mxIsChar(a) && mxGetNumberOfElements(a) == 8 && mxGetString(a, name, sizeof name) == 0 &&
           std::strcmp(name, "tie_seed") == 0;
}

// The payload warning is only recorded during the call and shown once the core has
// returned, so that the host never unwinds through the core.
void record_warning(void *context, const char *text) {
    *static_cast<const char **>(context) = text;
}

// Creates the n x 1 uint8 stego result when the embedder asks for it, which it does before
// it allocates anything of its own.
uint8_t *create_stego(void *context, int64_t bytes) {
    mxArray **result = static_cast<mxArray **>(context);
    *result = quill::host_create_uint8_column(bytes);
    return *result ? static_cast<uint8_t *>(mxGetData(*result)) : nullptr;
}

// Reads the arguments and embeds. The stego result is created only when want_stego is
// set; *form is the form of the forward pass that ran. Returns null, or the failure text
// (a constant or status->text).
const char *set_message(int nrhs, const mxArray *prhs[], bool want_stego, double *cost,
                        mxArray **stego, const char **form, const char **warning,
                        quill::Status *status) {
    if (nrhs < 3) return quill::MSG_SET_TOO_FEW;
    quill::EmbedCall call{};
    if (!quill::host_is_uint8(prhs[0])) return quill::MSG_COVER_CLASS;
    if (quill::host_is_row(prhs[0])) return quill::MSG_COVER_NOT_COLUMN;
    if (!quill::host_rows(prhs[0], &call.n)) return quill::MSG_COVER_TOO_LONG;
    call.cover = static_cast<const uint8_t *>(mxGetData(prhs[0]));
    if (!quill::host_is_uint8(prhs[1])) return quill::MSG_MESSAGE_CLASS;
    if (quill::host_is_row(prhs[1])) return quill::MSG_MESSAGE_NOT_COLUMN;
    if (!quill::host_rows(prhs[1], &call.m)) return quill::MSG_MESSAGE_TOO_LONG;
    call.message = static_cast<const uint8_t *>(mxGetData(prhs[1]));
    if (quill::host_is_full_double(prhs[2]))
        call.price_class = quill::PRICES_REAL;
    else if (quill::host_is_uint8(prhs[2]) && !mxIsComplex(prhs[2]))
        call.price_class = quill::PRICES_BYTE;
    else
        return quill::MSG_PRICE_CLASS;
    call.prices = mxGetData(prhs[2]);
    call.price_count = int64_t(mxGetNumberOfElements(prhs[2]));
    call.h = quill::DEFAULT_HEIGHT;
    if (nrhs >= 4) {
        const char *bad = quill::host_read_height(prhs[3], &call.h);
        if (bad) return bad;
    }
    // 'tie_seed', SEED: the balanced form (ties broken by a keyed bit vector); [] keeps the
    // tie rule. Any other fifth argument is ignored.
    if (nrhs >= 5 && is_tie_seed_name(prhs[4])) {
        quill::ElementOrder key;
        if (nrhs < 6 || quill::host_read_seed(prhs[5], &key)) return MSG_TIE_SEED;
        call.balance_ties = key.keyed;
        call.tie_seed = key.seed;
    }
    call.warning = record_warning;
    call.warning_context = warning;
    call.stego = want_stego ? create_stego : nullptr;
    call.stego_context = stego;
    call.cancel = quill::host_interrupt_pending;
    *form = quill::form_of_call(call.price_class, call.h);
    if (quill::embed_message(&call, cost, status)) return status->text;
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 3);
    // With no result asked for the pass still runs, so its failures are still reported.
    quill::Status status;
    double cost = 0.0;
    mxArray *stego = nullptr;
    const char *warning = nullptr;
    const char *form = "";
    const char *failure =
        set_message(nrhs, prhs, nlhs >= 2, &cost, &stego, &form, &warning, &status);
    if (failure && stego) {
        mxDestroyArray(stego); // asked for before a failure of the search: never filled
        stego = nullptr;
    }
    if (failure == MSG_TIE_SEED) {
        quill::host_fail("quill:tieSeed", failure);
        return;
    }
    if (failure) {
        quill::host_fail(failure, status);
        return;
    }
    if (warning) quill::host_warn(warning);
    if (nlhs >= 3) plhs[2] = mxCreateString(form);
    if (nlhs >= 2) plhs[1] = stego;
    if (nlhs >= 1) plhs[0] = mxCreateDoubleScalar(cost);
}
