// The cost kernels, plain form: one double at a time.
#include "cost_kernel.h"

namespace quill {

const CostKernels COST_KERNELS_SCALAR = make_kernels<One>();

} // namespace quill
