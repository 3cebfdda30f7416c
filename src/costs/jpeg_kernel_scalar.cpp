// The JPEG cost kernels one double at a time, and the choice of form.
#include <cmath>

#include "jpeg_kernel.h"

namespace quill {
namespace {

// Runs the JPEG kernel templates on plain doubles and picks a kernel table at run time. One wraps
// a single double behind the arithmetic that the vector types offer, so one template source serves
// each width. Callers reach the instantiations through the function pointers of the table that
// jpeg_kernels returns.
struct One {
    static constexpr int WIDTH = 1;
    double v;
    static One zero() { return One{0.0}; }
    static One set(double x) { return One{x}; }
    static One load(const double *p) { return One{*p}; }
    static void store(double *p, One x) { *p = x.v; }
    static One add(One x, One y) { return One{x.v + y.v}; }
    static One sub(One x, One y) { return One{x.v - y.v}; }
    static One mul(One x, One y) { return One{x.v * y.v}; }
    static One div(One x, One y) { return One{x.v / y.v}; }
    static One abs(One x) { return One{std::fabs(x.v)}; }
};

} // namespace

// Matched to the members by position: pattern_rows and pattern_cols have the same signature, so
// swapping them would still compile.
const JpegKernels JPEG_KERNELS_SCALAR = {kernel_filter_lines<One>, kernel_relative<One>,
                                         kernel_pattern_rows<One>, kernel_pattern_cols<One>,
                                         kernel_side_block<One>};

const JpegKernels *jpeg_kernels(CostForm form) {
#if defined(__x86_64__) || defined(_M_X64)
    switch (cost_form_resolve(form)) {
    case COST_AVX2:
        return &JPEG_KERNELS_AVX2;
    case COST_AVX512:
        return &JPEG_KERNELS_AVX512;
    default:
        break;
    }
#else
    (void)form;
#endif
    // Reached on x86-64 when the resolved form is neither vector one, and on other targets
    // whatever the form.
    return &JPEG_KERNELS_SCALAR;
}

} // namespace quill
