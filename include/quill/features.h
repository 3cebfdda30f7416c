// Steganalysis feature sets. DCTR: histograms of the undecimated DCT of a decompressed JPEG
// channel, merged by phase (8,000 features; the definition and its choices are in
// docs/detect.md). Coefficients and tables are laid out as for the JPEG cost functions
// (quill/costs.h). Every function returns 0 on success, or 1 with the status set; every
// buffer is freed on both outcomes.
#ifndef QUILL_FEATURES_H
#define QUILL_FEATURES_H

#include <cstdint>

#include "quill/embed.h"
#include "quill/messages.h"

namespace quill {

// What every feature call shares. A value-initialised FeatureCall{} is valid: no cancel
// check, automatic memory budget, the fastest form.
struct FeatureCall {
    CancelCheck cancel; // may be null; polled between rows
    void *cancel_context;
    // Heap budget in bytes, as EmbedCall::max_memory (0: half of the available memory).
    uint64_t max_memory;
    // The widest CPU form to run ("scalar", "avx2", ...), capped as QUILL_FORM caps it;
    // null: the fastest. Every form gives the same features.
    const char *form;
};

constexpr int DCTR_FEATURES = 8000;         // 64 kernels x 25 phase classes x 5 bins
constexpr int DCTR_COUNTS = 64 * 8 * 8 * 5; // kernel 8k + l, phase (a, b), bin
constexpr int DCTR_T = 4;                   // bins 0..4

// The CPU form that the feature kernels run ("avx512", "avx2", "scalar", ...), the fastest
// of this build and CPU that QUILL_FORM allows.
const char *features_form();

// The quality factor 1..100 whose IJG-scaled luminance table is nearest to `table` (least
// sum of absolute differences; the lower quality on a tie).
int jpeg_quality(const uint16_t *table);
// DCTR's step at a quality: 8 (2 - QF / 50) from 50 up, 400 / QF below, at least 0.5.
double dctr_step(int quality);

// DCTR of one channel of blocks_y x blocks_x blocks (at least 2 x 2) with its table: the
// 8,000 features, feature ((8k + l) * 25 + 5 a' + b') * 5 + r for kernel (k, l), phase class
// (a', b') and bin r, each pooled histogram divided by its total. `q` is the step (0: dctr_step
// of the table's quality). `counts` (may be null) receives the counts before pooling,
// counts[((8k + l) * 64 + 8a + b) * 5 + r] for phase (a, b).
int dctr(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x, const uint16_t *table,
         double q, double *features, int64_t *counts, const FeatureCall *call, Status *status);

} // namespace quill

#endif
