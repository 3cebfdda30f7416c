// quillcosts: the cost functions of pictures and JPEG coefficients.
//   [rho_plus, rho_minus] = quillcosts(name, picture)             'hill', 'wow'
//   [rho_plus, rho_minus] = quillcosts('s-uniward', picture, sigma)  sigma optional
//   [rho_plus, rho_minus] = quillcosts('mipod', picture, payload)
//   [rho_plus, rho_minus] = quillcosts('j-uniward', coefficients, table, sigma)  sigma optional
//   [rho_plus, rho_minus] = quillcosts('uerd', coefficients, table)
//   [cover, rho_plus, rho_minus] = quillcosts('si-uniward', precover, table)
//   count = quillcosts('nzac', coefficients)
// The host holds arrays column by column and the core reads them row by row (pictures) or
// block by block (coefficients), as every front end passes them, so the prices agree to the
// last bit. Every buffer is freed before an error is reported.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "host.h"
#include "quill/costs.h"

namespace {

using quill::Status;

constexpr const char *MSG_TOO_FEW = "Too few input parameters (2 or 3 expected)";
constexpr const char *MSG_TOO_MANY_OUTPUTS = "Too many output arguments for this cost.";
constexpr const char *MSG_PICTURE =
    "The picture must be a uint8 array of two dimensions (grey) or three (colour).";
constexpr const char *MSG_COEFFICIENT_VALUES =
    "The coefficients must be real numbers holding integers.";
// The plug-in takes coefficients as 2-D planes only (the core's message names the 4-D layout
// of the other front ends too).
constexpr const char *MSG_PLANE_SHAPE =
    "The coefficients must be a 2-D plane whose sides are multiples of 8.";
constexpr const char *MSG_TABLE_CLASS =
    "The quantisation table must be a real numeric array (not logical, char, complex or "
    "sparse).";
constexpr const char *MSG_SIGMA = "Sigma must be a real numeric scalar.";
constexpr const char *MSG_PAYLOAD = "The payload must be a real numeric scalar.";
constexpr const char *MSG_TOO_LARGE = "The array must not have more than 2147483647 elements.";

// The identity of each text of this plug-in's own (the core's have theirs in its table).
struct CostCode {
    const char *text;
    quill::ErrorCode code;
};

const CostCode COST_CODES[] = {
    {MSG_TOO_FEW, quill::ERROR_TOO_FEW_INPUTS},
    {MSG_TOO_MANY_OUTPUTS, quill::ERROR_TOO_MANY_OUTPUTS},
    {MSG_PICTURE, quill::ERROR_PICTURE_CLASS},
    {MSG_COEFFICIENT_VALUES, quill::ERROR_COEFFICIENT_CLASS},
    {MSG_PLANE_SHAPE, quill::ERROR_COEFFICIENT_SHAPE},
    {MSG_TABLE_CLASS, quill::ERROR_TABLE_CLASS},
    {MSG_SIGMA, quill::ERROR_SIGMA_CLASS},
    {MSG_PAYLOAD, quill::ERROR_PAYLOAD_CLASS},
    {MSG_TOO_LARGE, quill::ERROR_ARRAY_TOO_LARGE},
};

bool read_scalar(const mxArray *a, double *v);

// The cost's row in the core's table, or one of these.
constexpr int32_t UNKNOWN = -1;
constexpr int32_t NZAC = -2;

// "The cost name must be one of 'hill', ... or 'nzac'.", from the core's table.
const char *name_message() {
    static char text[256];
    if (text[0]) return text;
    size_t at = std::snprintf(text, sizeof text, "The cost name must be one of ");
    for (int32_t c = 0; c < quill::cost_count() && at < sizeof text; c++)
        at += std::snprintf(text + at, sizeof text - at, "'%s', ", quill::cost_entry(c)->name);
    if (at >= 2 && at < sizeof text) at -= 2; // the last ", " gives way to " or "
    if (at < sizeof text) std::snprintf(text + at, sizeof text - at, " or 'nzac'.");
    return text;
}

int32_t read_name(const mxArray *a) {
    char name[16];
    if (!mxIsChar(a) || mxGetNumberOfElements(a) >= sizeof name ||
        mxGetString(a, name, sizeof name) != 0)
        return UNKNOWN;
    if (std::strcmp(name, "nzac") == 0) return NZAC;
    return quill::find_cost(name);
}

// The row's option read from the host value `a` (its default when `a` is null); the failure
// text, or null.
const char *read_option(const quill::CostEntry *row, const mxArray *a, double *option) {
    *option = row->option ? row->option_default : 0.0;
    if (!row->option) return nullptr;
    if (!a) return std::isnan(row->option_default) ? MSG_TOO_FEW : nullptr;
    if (read_scalar(a, option)) return nullptr;
    return std::strcmp(row->option, "payload") == 0 ? MSG_PAYLOAD : MSG_SIGMA;
}

// A real numeric scalar, or false.
bool read_scalar(const mxArray *a, double *v) {
    // Characters and logicals are not numeric to the host, so 'a' is refused rather than read as
    // 97. NaN and infinities are not tested here and pass on to the caller.
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
        return false;
    *v = quill::host_numeric_at(a, 0);
    return true;
}

bool is_real_full(const mxArray *a) {
    return mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

// The 8 x 8 table, row-major for the core. Its class is checked before its shape, so that
// an 8 x 8 table of the wrong class is named for its class.
const char *read_table(const mxArray *a, uint16_t table[64]) {
    if (!is_real_full(a)) return MSG_TABLE_CLASS;
    if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 8 || mxGetN(a) != 8)
        return quill::MSG_TABLE_SHAPE;
    for (size_t k = 0; k < 8; k++) {
        for (size_t l = 0; l < 8; l++) {
            const double v = quill::host_numeric_at(a, l * 8 + k);
            if (!(v >= 1.0 && v <= 65535.0) || v != std::floor(v)) return quill::MSG_TABLE_VALUE;
            table[k * 8 + l] = uint16_t(v);
        }
    }
    return nullptr;
}

// Size of a coefficient plane in blocks: its class first, then its shape.
const char *plane_blocks(const mxArray *a, int32_t *by, int32_t *bx) {
    if (!is_real_full(a)) return MSG_COEFFICIENT_VALUES;
    if (mxGetNumberOfDimensions(a) != 2) return MSG_PLANE_SHAPE;
    const size_t rows = mxGetM(a);
    const size_t cols = mxGetN(a);
    if (rows % 8 || cols % 8) return MSG_PLANE_SHAPE;
    if (rows > size_t(INT32_MAX) || cols > size_t(INT32_MAX) ||
        (rows && cols > size_t(INT32_MAX) / rows))
        return MSG_TOO_LARGE;
    *by = int32_t(rows / 8);
    *bx = int32_t(cols / 8);
    return nullptr;
}

// Index in the host's column-major plane of mode (k, l) of block (b1, b2).
inline size_t plane_index(size_t rows, size_t b1, size_t b2, size_t k, size_t l) {
    // With 16 rows, mode (2, 3) of block (1, 0) is in column 3, row 10, so its index is 3 * 16 + 8
    // + 2 = 58.
    return (8 * b2 + l) * rows + 8 * b1 + k;
}

// The plane's coefficients in blocks. Values outside int16 are outside every coefficient
// range: they are clamped so that the core reports the range.
const char *read_blocks(const mxArray *a, int32_t by, int32_t bx, int16_t *blocks) {
    const size_t rows = size_t(by) * 8;
    size_t i = 0;
    for (size_t b1 = 0; b1 < size_t(by); b1++)
        for (size_t b2 = 0; b2 < size_t(bx); b2++)
            for (size_t k = 0; k < 8; k++)
                for (size_t l = 0; l < 8; l++) {
                    const double v = quill::host_numeric_at(a, plane_index(rows, b1, b2, k, l));
                    // An infinity equals its own floor, so it passes this test and is clamped
                    // below.
                    if (v != std::floor(v)) return MSG_COEFFICIENT_VALUES; // NaN, fractions
                    // Clamping comes before the conversion, since converting a double outside
                    // int16 is undefined: 40000 becomes 32767.
                    blocks[i++] = int16_t(v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v);
                }
    return nullptr;
}

// The inverse of read_blocks: i must advance in the same loop order, block by block and row by row
// within a block. The template serves both the int16 cover and the double prices.
template <typename T> void write_blocks(const T *blocks, int32_t by, int32_t bx, double *plane) {
    const size_t rows = size_t(by) * 8;
    size_t i = 0;
    for (size_t b1 = 0; b1 < size_t(by); b1++)
        for (size_t b2 = 0; b2 < size_t(bx); b2++)
            for (size_t k = 0; k < 8; k++)
                for (size_t l = 0; l < 8; l++)
                    plane[plane_index(rows, b1, b2, k, l)] = double(blocks[i++]);
}

// Result arrays and core buffers of one call: everything is freed by release().
struct Call {
    mxArray *out[3];
    // An unused slot stays null, and free accepts null, so release needs no record of how far
    // allocate got.
    void *buffers[4];
};

// The buffers go in either case. With keep_results the arrays stay in c->out and the caller must
// pass on or destroy each of them. Cleared pointers make a second call harmless.
void release(Call *c, bool keep_results) {
    for (void *&b : c->buffers) {
        std::free(b);
        b = nullptr;
    }
    if (keep_results) return;
    for (mxArray *&a : c->out) {
        if (a) mxDestroyArray(a);
        a = nullptr;
    }
}

// Allocates the core buffers (sizes in bytes) and the results (doubles of rows x cols or of
// dims); returns false when one fails, with the status set.
bool allocate(Call *c, const size_t bytes[4], int results, mwSize ndim, const mwSize *dims,
              Status *status) {
    for (int i = 0; i < 4; i++) {
        // Size 0 marks a slot that the cost does not use. Callers therefore ask for at least one
        // element even for empty input, which also avoids malloc(0), whose result may be null and
        // would look like a failure.
        if (!bytes[i]) continue;
        c->buffers[i] = std::malloc(bytes[i]);
        if (!c->buffers[i]) {
            quill::status_no_memory(status, bytes[i]);
            // What was allocated so far stays in c, for release to free.
            return false;
        }
    }
    for (int i = 0; i < results; i++) {
        c->out[i] = quill::host_create_numeric(ndim, dims, mxDOUBLE_CLASS);
        if (!c->out[i]) {
            size_t n = 1;
            for (mwSize d = 0; d < ndim; d++) n *= dims[d];
            quill::status_no_memory(status, sizeof(double) * uint64_t(n));
            return false;
        }
    }
    return true;
}

const char *picture_cost(int32_t cost, int nrhs, const mxArray *prhs[], Call *c, Status *status) {
    using namespace quill;
    const mxArray *picture = prhs[1];
    const mwSize ndim = mxGetNumberOfDimensions(picture);
    if (!mxIsUint8(picture) || mxIsComplex(picture) || mxIsSparse(picture) || ndim > 3)
        return MSG_PICTURE;
    CostInput in{};
    if (const char *failure =
            read_option(cost_entry(cost), nrhs >= 3 ? prhs[2] : nullptr, &in.option))
        return failure;
    const mwSize *dims = mxGetDimensions(picture);
    const size_t rows = dims[0];
    const size_t cols = dims[1];
    const size_t channels = ndim == 3 ? dims[2] : 1;
    if (rows > size_t(INT32_MAX) || cols > size_t(INT32_MAX) ||
        (rows && cols > size_t(INT32_MAX) / rows))
        return MSG_T_PICTURE_TOO_LONG;
    const size_t n = rows * cols;
    const size_t bytes[4] = {n ? n : 1, n ? 8 * n : 8, n ? 8 * n : 8, 0};
    if (!allocate(c, bytes, 2, ndim, dims, status)) return status->text;
    uint8_t *pixels = static_cast<uint8_t *>(c->buffers[0]);
    double *plus = static_cast<double *>(c->buffers[1]);
    double *minus = static_cast<double *>(c->buffers[2]);
    const uint8_t *x = static_cast<const uint8_t *>(mxGetData(picture));
    double *out_plus = mxGetPr(c->out[0]);
    double *out_minus = mxGetPr(c->out[1]);
    CostCall call{};
    call.cancel = host_interrupt_pending;
    in.pixels = pixels;
    in.rows = int32_t(rows);
    in.cols = int32_t(cols);
    for (size_t ch = 0; ch < channels; ch++) {
        const uint8_t *plane = x + ch * n;
        for (size_t r = 0; r < rows; r++)
            for (size_t k = 0; k < cols; k++) pixels[r * cols + k] = plane[k * rows + r];
        const int failed = run_cost(cost, &in, plus, minus, &call, status);
        if (failed) return status->text;
        for (size_t r = 0; r < rows; r++) {
            for (size_t k = 0; k < cols; k++) {
                out_plus[ch * n + k * rows + r] = plus[r * cols + k];
                out_minus[ch * n + k * rows + r] = minus[r * cols + k];
            }
        }
    }
    return nullptr;
}

const char *jpeg_cost(int32_t cost, int nrhs, const mxArray *prhs[], Call *c, Status *status) {
    using namespace quill;
    int32_t by = 0, bx = 0;
    if (const char *failure = plane_blocks(prhs[1], &by, &bx)) return failure;
    if (cost == NZAC) {
        const size_t n = size_t(by) * size_t(bx) * 64;
        const size_t bytes[4] = {n ? 2 * n : 2, 0, 0, 0};
        const mwSize one[2] = {1, 1};
        if (!allocate(c, bytes, 1, 2, one, status)) return status->text;
        int16_t *blocks = static_cast<int16_t *>(c->buffers[0]);
        if (const char *failure = read_blocks(prhs[1], by, bx, blocks)) return failure;
        *mxGetPr(c->out[0]) = double(nzac(blocks, by, bx));
        return nullptr;
    }
    if (nrhs < 3) return MSG_TOO_FEW;
    uint16_t table[64];
    if (const char *failure = read_table(prhs[2], table)) return failure;
    CostInput in{};
    if (const char *failure =
            read_option(cost_entry(cost), nrhs >= 4 ? prhs[3] : nullptr, &in.option))
        return failure;
    const size_t n = size_t(by) * size_t(bx) * 64;
    const size_t bytes[4] = {n ? 2 * n : 2, n ? 8 * n : 8, n ? 8 * n : 8, 0};
    const mwSize dims[2] = {mwSize(by) * 8, mwSize(bx) * 8};
    if (!allocate(c, bytes, 2, 2, dims, status)) return status->text;
    int16_t *blocks = static_cast<int16_t *>(c->buffers[0]);
    double *plus = static_cast<double *>(c->buffers[1]);
    double *minus = static_cast<double *>(c->buffers[2]);
    if (const char *failure = read_blocks(prhs[1], by, bx, blocks)) return failure;
    CostCall call{};
    call.cancel = host_interrupt_pending;
    in.coefficients = blocks;
    in.blocks_y = by;
    in.blocks_x = bx;
    in.table = table;
    if (run_cost(cost, &in, plus, minus, &call, status)) return status->text;
    write_blocks(plus, by, bx, mxGetPr(c->out[0]));
    write_blocks(minus, by, bx, mxGetPr(c->out[1]));
    return nullptr;
}

const char *precover_cost(int32_t cost, int nrhs, const mxArray *prhs[], Call *c, Status *status) {
    using namespace quill;
    const mxArray *precover = prhs[1];
    if (!mxIsUint8(precover) || mxIsComplex(precover) || mxIsSparse(precover) ||
        mxGetNumberOfDimensions(precover) != 2)
        return MSG_PRECOVER_SHAPE;
    if (nrhs < 3) return MSG_TOO_FEW;
    uint16_t table[64];
    if (const char *failure = read_table(prhs[2], table)) return failure;
    CostInput in{};
    if (const char *failure =
            read_option(cost_entry(cost), nrhs >= 4 ? prhs[3] : nullptr, &in.option))
        return failure;
    const size_t rows = mxGetM(precover);
    const size_t cols = mxGetN(precover);
    if (rows > size_t(INT32_MAX) - 7 || cols > size_t(INT32_MAX) - 7 ||
        (rows && cols > size_t(INT32_MAX) / rows))
        return MSG_PRECOVER_SIZE;
    const size_t by = (rows + 7) / 8, bx = (cols + 7) / 8;
    const size_t n = rows * cols;
    const size_t blocks = by * bx * 64;
    if (blocks > size_t(INT32_MAX)) return MSG_PRECOVER_SIZE;
    const size_t bytes[4] = {n ? n : 1, blocks ? 2 * blocks : 2, blocks ? 8 * blocks : 8,
                             blocks ? 8 * blocks : 8};
    const mwSize dims[2] = {mwSize(by * 8), mwSize(bx * 8)};
    if (!allocate(c, bytes, 3, 2, dims, status)) return status->text;
    uint8_t *pixels = static_cast<uint8_t *>(c->buffers[0]);
    int16_t *cover = static_cast<int16_t *>(c->buffers[1]);
    double *plus = static_cast<double *>(c->buffers[2]);
    double *minus = static_cast<double *>(c->buffers[3]);
    const uint8_t *x = static_cast<const uint8_t *>(mxGetData(precover));
    for (size_t r = 0; r < rows; r++)
        for (size_t k = 0; k < cols; k++) pixels[r * cols + k] = x[k * rows + r];
    CostCall call{};
    call.cancel = host_interrupt_pending;
    in.pixels = pixels;
    in.rows = int32_t(rows);
    in.cols = int32_t(cols);
    in.table = table;
    in.cover = cover;
    if (run_cost(cost, &in, plus, minus, &call, status)) return status->text;
    write_blocks(cover, int32_t(by), int32_t(bx), mxGetPr(c->out[0]));
    write_blocks(plus, int32_t(by), int32_t(bx), mxGetPr(c->out[1]));
    write_blocks(minus, int32_t(by), int32_t(bx), mxGetPr(c->out[2]));
    return nullptr;
}

const char *run(int nlhs, int nrhs, const mxArray *prhs[], Call *c, Status *status) {
    if (nrhs < 2) return MSG_TOO_FEW;
    const int32_t cost = read_name(prhs[0]);
    if (cost == UNKNOWN) return name_message();
    if (nlhs > (cost == NZAC ? 1 : quill::cost_entry(cost)->outputs)) return MSG_TOO_MANY_OUTPUTS;
    if (cost == NZAC) return jpeg_cost(cost, nrhs, prhs, c, status);
    switch (quill::cost_entry(cost)->domain) {
    case quill::COST_PICTURE:
        return picture_cost(cost, nrhs, prhs, c, status);
    case quill::COST_JPEG:
        return jpeg_cost(cost, nrhs, prhs, c, status);
    default:
        return precover_cost(cost, nrhs, prhs, c, status);
    }
}

// The identity of a failure: the status's code for a failed core call, else that of a
// text of this plug-in or of the core.
int32_t failure_code(const char *failure, const Status &status) {
    if (failure == status.text && status.failed) return status.code;
    if (std::strcmp(failure, name_message()) == 0) return quill::ERROR_COST_NAME;
    for (const CostCode &m : COST_CODES)
        if (std::strcmp(failure, m.text) == 0) return m.code;
    return quill::ternary_message_code(failure);
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    Status status;
    Call c = {};
    const char *failure = run(nlhs, nrhs, prhs, &c, &status);
    release(&c, failure == nullptr);
    if (failure) {
        quill::host_fail_code(failure_code(failure, status), failure);
        return;
    }
    const int results = c.out[2] ? 3 : c.out[1] ? 2 : 1;
    for (int i = 0; i < results; i++) {
        if (i < (nlhs > 0 ? nlhs : 1))
            plhs[i] = c.out[i];
        else
            mxDestroyArray(c.out[i]);
    }
}
