// The feature kernels, plain form: one double at a time.
#include "dctr_kernel.h"

namespace quill {

const FeatureKernels FEATURE_KERNELS_SCALAR = make_feature_kernels<Lane>();

} // namespace quill
