// quillhill: [prices_plus, prices_minus] = quillhill(picture), the HILL prices of an 8-bit
// grey picture, with +1 forbidden at 255 and -1 at 0.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "args.h"
#include "host.h"
#include "quill/ternary.h"

namespace {

constexpr const char *MSG_TOO_FEW = "Too few input parameters (1 expected)";

// The host holds the picture column by column; the core reads it row by row, as every
// front end passes it, so that the prices agree to the last bit.
const char *hill(const mxArray *picture, mxArray **plus, mxArray **minus, quill::Status *status) {
    using namespace quill;
    // The copy loop below reads the data as one block of rows * cols bytes, so a sparse, complex
    // or many-dimensional array has to be turned away before its data pointer is used.
    if (!mxIsUint8(picture) || mxIsComplex(picture) || mxIsSparse(picture) ||
        mxGetNumberOfDimensions(picture) != 2)
        return MSG_T_PICTURE;
    const size_t rows = mxGetM(picture);
    const size_t cols = mxGetN(picture);
    // Dividing instead of multiplying keeps the test free of overflow, and the test of rows avoids
    // a division by zero. With 65536 rows the quotient is 32767, so 32767 columns pass and 32768,
    // a product of 2^31, are refused.
    if (rows > size_t(INT32_MAX) || cols > size_t(INT32_MAX) ||
        (rows && cols > size_t(INT32_MAX) / rows))
        return MSG_T_PICTURE_TOO_LONG;
    const size_t n = rows * cols;
    const mwSize dims[2] = {mwSize(rows), mwSize(cols)};
    *plus = host_create_numeric(2, dims, mxDOUBLE_CLASS);
    *minus = *plus ? host_create_numeric(2, dims, mxDOUBLE_CLASS) : nullptr;
    // *minus is null when either creation failed, so this one test covers both, and *plus is
    // destroyed only if it was made.
    if (!*minus) {
        if (*plus) mxDestroyArray(*plus);
        status_no_memory(status, sizeof(double) * uint64_t(n));
        return status->text;
    }
    // malloc(0) may return null, which would look like a lack of memory for an empty picture, so
    // at least one byte is asked for.
    uint8_t *pixels = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    double *rho = pixels ? static_cast<double *>(std::malloc(n ? sizeof(double) * n : 1)) : nullptr;
    if (!rho) {
        std::free(pixels);
        mxDestroyArray(*plus);
        mxDestroyArray(*minus);
        status_no_memory(status, pixels ? sizeof(double) * n : n);
        return status->text;
    }
    const uint8_t *x = static_cast<const uint8_t *>(mxGetData(picture));
    // In a 2 x 3 picture the pixel at r = 0, c = 1 moves from x[2] to pixels[1].
    for (size_t r = 0; r < rows; r++)
        for (size_t c = 0; c < cols; c++) pixels[r * cols + c] = x[c * rows + r];
    const int failed = hill_prices(pixels, int32_t(rows), int32_t(cols), rho, status);
    if (!failed) {
        double *p = mxGetPr(*plus);
        double *q = mxGetPr(*minus);
        for (size_t r = 0; r < rows; r++) {
            for (size_t c = 0; c < cols; c++) {
                // k is the place in the host's column order, shared by x and both results, while
                // rho is still in row order.
                const size_t k = c * rows + r;
                const double v = rho[r * cols + c];
                p[k] = x[k] == 255 ? INFINITY : v;
                q[k] = x[k] == 0 ? INFINITY : v;
            }
        }
    }
    std::free(pixels);
    std::free(rho);
    if (failed) {
        mxDestroyArray(*plus);
        mxDestroyArray(*minus);
        return status->text;
    }
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    quill::host_check_outputs(nlhs, 2);
    quill::Status status;
    mxArray *plus = nullptr;
    mxArray *minus = nullptr;
    const char *failure = nrhs < 1 ? MSG_TOO_FEW : hill(prhs[0], &plus, &minus, &status);
    if (failure) {
        quill::ternary_fail(failure, status);
        return;
    }
    plhs[0] = plus;
    if (nlhs >= 2)
        plhs[1] = minus;
    else
        mxDestroyArray(minus);
}
