// The table of cost functions that every front end reads: a cost is one row here.
#include <cstring>
#include <limits>

#include "quill/costs.h"

namespace quill {

namespace {

using Run = int (*)(const CostInput *in, double *plus, double *minus, const CostCall *call,
                    Status *status);

// The entry is the part that callers see through cost_entry; run stays inside this file and is
// reached by run_cost alone.
struct Row {
    CostEntry entry;
    Run run;
};

int run_hill(const CostInput *in, double *plus, double *minus, const CostCall *call,
             Status *status) {
    return hill(in->pixels, in->rows, in->cols, plus, minus, call, status);
}

// The option goes through as sigma unchanged: the default in the row is not filled in here, so the
// caller must have put it in the input.
int run_s_uniward(const CostInput *in, double *plus, double *minus, const CostCall *call,
                  Status *status) {
    return s_uniward(in->pixels, in->rows, in->cols, in->option, plus, minus, call, status);
}

int run_wow(const CostInput *in, double *plus, double *minus, const CostCall *call,
            Status *status) {
    return wow(in->pixels, in->rows, in->cols, plus, minus, call, status);
}

// Payload is the one setting that the table lets a caller choose; the rest come from
// mipod_defaults, in a local that lives until the call returns.
int run_mipod(const CostInput *in, double *plus, double *minus, const CostCall *call,
              Status *status) {
    const MipodOptions options = mipod_defaults();
    return mipod(in->pixels, in->rows, in->cols, in->option, &options, plus, minus, call, status);
}

// Sizes are counted in blocks here, so rows and cols of the input are not read.
int run_j_uniward(const CostInput *in, double *plus, double *minus, const CostCall *call,
                  Status *status) {
    return j_uniward(in->coefficients, in->blocks_y, in->blocks_x, in->table, in->option, plus,
                     minus, call, status);
}

int run_uerd(const CostInput *in, double *plus, double *minus, const CostCall *call,
             Status *status) {
    return uerd(in->coefficients, in->blocks_y, in->blocks_x, in->table, plus, minus, call, status);
}

int run_si_uniward(const CostInput *in, double *plus, double *minus, const CostCall *call,
                   Status *status) {
    return si_uniward(in->pixels, in->rows, in->cols, in->table, in->cover, plus, minus, call,
                      status);
}

// NaN marks an option without a default. It compares unequal even to itself, so test for it with
// isnan, not with ==.
constexpr double REQUIRED = std::numeric_limits<double>::quiet_NaN();

// file_code numbers are stored in stego files: a new cost takes the next free one.
const Row ROWS[] = {
    {{"hill", COST_PICTURE, nullptr, 0.0, 2, 1}, run_hill},
    {{"s-uniward", COST_PICTURE, "sigma", 1.0, 2, 2}, run_s_uniward},
    {{"wow", COST_PICTURE, nullptr, 0.0, 2, 3}, run_wow},
    {{"mipod", COST_PICTURE, "payload", REQUIRED, 2, 4}, run_mipod},
    {{"j-uniward", COST_JPEG, "sigma", 1.0 / 64.0, 2, 5}, run_j_uniward},
    {{"uerd", COST_JPEG, nullptr, 0.0, 2, 6}, run_uerd},
    {{"si-uniward", COST_PRECOVER, nullptr, 0.0, 3, 7}, run_si_uniward},
};

constexpr int32_t ROW_COUNT = int32_t(sizeof ROWS / sizeof ROWS[0]);

} // namespace

int32_t cost_count() {
    return ROW_COUNT;
}

// The pointer leads into the static table: it stays valid for the whole run and is not to be
// freed.
const CostEntry *cost_entry(int32_t index) {
    return index >= 0 && index < ROW_COUNT ? &ROWS[index].entry : nullptr;
}

// The match is exact, case included. A null name matches no row and gives -1, which run_cost
// refuses.
int32_t find_cost(const char *name) {
    for (int32_t i = 0; i < ROW_COUNT; i++)
        if (name && std::strcmp(name, ROWS[i].entry.name) == 0) return i;
    return -1;
}

// The cost is a position in ROWS, not a file_code: "hill" is 0 here but 1 in files, and 7 is
// refused although it is the file_code of "si-uniward".
int run_cost(int32_t cost, const CostInput *input, double *rho_plus, double *rho_minus,
             const CostCall *call, Status *status) {
    if (cost < 0 || cost >= ROW_COUNT) {
        status_fail(status, MSG_COST_UNKNOWN);
        return 1;
    }
    return ROWS[cost].run(input, rho_plus, rho_minus, call, status);
}

} // namespace quill
