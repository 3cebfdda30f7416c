// Internal pieces of the feature sets, shared by their modules, the unit tests and the
// benchmarks: the kernels of each CPU form and the choice of form.
#ifndef QUILL_FEATURES_INTERNAL_H
#define QUILL_FEATURES_INTERNAL_H

#include <cstdint>

#include "../common/cpu.h"
#include "quill/features.h"

namespace quill {

// The four bin edges of DCTR: |u| above edge[r] is in bin r + 1 or higher.
constexpr int DCTR_EDGES = DCTR_T;
// Accumulators of one row phase: kernel 8k + l, column phase b, edge r.
constexpr int DCTR_ROW_SUMS = 64 * 8 * DCTR_EDGES;

struct FeatureKernels {
    // One output row of DCTR. rows: the 8 picture rows i..i+7 (each `cols` doubles, cols at
    // least 16); t: the DCT-II matrix (t[k * 8 + m]); z: scratch of 8 * cols doubles. For
    // every kernel (k, l) and position j < cols - 7, u = sum over n < 4 of t[l * 8 + n]
    // (z_k[j + n] + z_k[j + 7 - n]) (l even; the difference for l odd, whose DCT row is odd
    // about its middle), with z_k[j] = sum over m of t[k * 8 + m] rows[m][j], both sums in
    // the order of their index from the first term; sums[((8k + l) * 8 + j % 8) * 4 + r]
    // gains 1 for each edge with |u| > edge[r].
    void (*dctr_row)(const double *const *rows, int64_t cols, const double *t, const double *edge,
                     double *z, int64_t *sums);
};

extern const FeatureKernels FEATURE_KERNELS_SCALAR;
extern const FeatureKernels FEATURE_KERNELS_AVX2;
extern const FeatureKernels FEATURE_KERNELS_AVX512;

// The kernels of a form (FORM_BEST or one this build or CPU lacks: the widest it has, no
// wider than the form asked for and QUILL_FORM).
const FeatureKernels *feature_kernels(CpuForm form);
// The form that feature_kernels(form) runs.
CpuForm feature_form(CpuForm form);

// DCTR with its form given.
int dctr_form(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
              const uint16_t *table, double q, CpuForm form, double *features, int64_t *counts,
              const FeatureCall *call, Status *status);

} // namespace quill

#endif
