// DCTR: the 64 responses of the undecimated DCT of the decompressed channel, binned by
// magnitude, counted by phase, pooled into the 25 phase classes and normalised.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../costs/jpeg.h"
#include "features_internal.h"

namespace quill {

// Only the forms that USER_FEATURES has in this build are named here.
static const FeatureKernels *kernels_of(CpuForm form) {
    switch (form) {
#if defined(__x86_64__) || defined(_M_X64)
    case FORM_AVX2:
        return &FEATURE_KERNELS_AVX2;
#if defined(__GNUC__) || defined(__clang__)
    case FORM_AVX512:
        return &FEATURE_KERNELS_AVX512;
#endif
#endif
    default:
        return &FEATURE_KERNELS_SCALAR;
    }
}

CpuForm feature_form(CpuForm form) {
    return form_for(USER_FEATURES, form, 0);
}

const FeatureKernels *feature_kernels(CpuForm form) {
    return kernels_of(feature_form(form));
}

const char *features_form() {
    return form_name(feature_form(FORM_BEST));
}

// The IJG luminance table, scaled by the quality as libjpeg scales it.
constexpr int IJG_LUMINANCE[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                   58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                   22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                   77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                   103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

int jpeg_quality(const uint16_t *table) {
    int best = 1;
    int64_t best_distance = INT64_MAX;
    for (int quality = 1; quality <= 100; quality++) {
        const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        int64_t d = 0;
        for (int i = 0; i < 64; i++) {
            int v = (IJG_LUMINANCE[i] * scale + 50) / 100;
            v = v < 1 ? 1 : v > 255 ? 255 : v;
            d += std::abs(int64_t(v) - int64_t(table[i]));
        }
        if (d < best_distance) {
            best_distance = d;
            best = quality;
        }
    }
    return best;
}

double dctr_step(int quality) {
    const double q = quality >= 50 ? 4.0 * (100 - quality) / 25.0 : 400.0 / quality;
    return q > 0.5 ? q : 0.5;
}

// A ratio |u| / q within this of a half-integer is taken as that half-integer: at the grid's
// phase |u| is an exact multiple of a table step, and the noise of the decompression and of
// the responses must not decide its bin. With it, |u| / q > r + 1/2 - tie decides bin > r.
constexpr double DCTR_TIE = 1e-9;

int dctr_form(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
              const uint16_t *table, double q, CpuForm form, double *features, int64_t *counts,
              const FeatureCall *call, Status *status) {
    status_ok(status);
    if (jpeg_check(coefficients, blocks_y, blocks_x, table, status)) return 1;
    if (blocks_y < 2 || blocks_x < 2) {
        status_fail(status, MSG_FEATURE_BLOCKS);
        return 1;
    }
    if (!(q >= 0.0) || !std::isfinite(q)) {
        status_fail(status, MSG_FEATURE_STEP);
        return 1;
    }
    if (q == 0.0) q = dctr_step(jpeg_quality(table));
    const FeatureCall none{};
    if (!call) call = &none;
    const int64_t rows = 8 * int64_t(blocks_y), cols = 8 * int64_t(blocks_x);
    const int64_t out_rows = rows - 7, out_cols = cols - 7;
    // The picture, 8 rows of scratch and the sums of the 8 row phases, in one heap.
    const int64_t sums_size = 8 * int64_t(DCTR_ROW_SUMS);
    const uint64_t picture = planes(1, rows * cols);
    const uint64_t doubles = picture + planes(8, cols) + uint64_t(sums_size);
    const CostCall heap_call = {call->cancel, call->cancel_context, call->max_memory};
    double *heap = cost_alloc(doubles, &heap_call, status);
    if (!heap) return 1;
    double *x = heap, *z = heap + picture;
    // The counts take the heap's last part (8 bytes each; it is never read as doubles).
    int64_t *sums = reinterpret_cast<int64_t *>(z + 8 * cols);
    std::memset(sums, 0, sizeof(int64_t) * size_t(sums_size));
    CostPoll poll = {call->cancel, call->cancel_context};
    const CpuForm asked = form != FORM_BEST ? form : call->form ? form_by_name(call->form) : form;
    const CpuForm run = feature_form(asked);
    const FeatureKernels *kernels = kernels_of(run);
    if (plane_decompress(coefficients, blocks_y, blocks_x, table, cost_kernels(run), x, &poll,
                         status)) {
        cost_free(heap, doubles);
        return 1;
    }
    double edge[DCTR_EDGES];
    for (int r = 0; r < DCTR_EDGES; r++) edge[r] = q * ((r + 0.5) - DCTR_TIE);
    const double *t = dct_matrix();
    for (int64_t i = 0; i < out_rows; i++) {
        if (cost_cancelled_at(i, &poll, status)) {
            cost_free(heap, doubles);
            return 1;
        }
        const double *window[8];
        for (int m = 0; m < 8; m++) window[m] = x + (i + m) * cols;
        kernels->dctr_row(window, cols, t, edge, z, sums + (i % 8) * DCTR_ROW_SUMS);
    }
    // Positions of each phase; the counts of bin r are the differences of the edges' counts.
    int64_t along[8], across[8];
    for (int a = 0; a < 8; a++) {
        along[a] = (out_rows - a + 7) / 8;
        across[a] = (out_cols - a + 7) / 8;
    }
    static const int PHASE_CLASS[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    int64_t pooled[25 * (DCTR_T + 1)];
    for (int kl = 0; kl < 64; kl++) {
        std::memset(pooled, 0, sizeof pooled);
        for (int a = 0; a < 8; a++) {
            for (int b = 0; b < 8; b++) {
                const int64_t *s = sums + a * DCTR_ROW_SUMS + (kl * 8 + b) * DCTR_EDGES;
                int64_t above[DCTR_T + 2];
                above[0] = along[a] * across[b];
                for (int r = 0; r < DCTR_EDGES; r++) above[r + 1] = s[r];
                above[DCTR_T + 1] = 0;
                int64_t *p = pooled + (PHASE_CLASS[a] * 5 + PHASE_CLASS[b]) * (DCTR_T + 1);
                for (int r = 0; r <= DCTR_T; r++) {
                    const int64_t c = above[r] - above[r + 1];
                    p[r] += c;
                    if (counts) counts[((kl * 64) + a * 8 + b) * (DCTR_T + 1) + r] = c;
                }
            }
        }
        for (int c = 0; c < 25; c++) {
            const int64_t *p = pooled + c * (DCTR_T + 1);
            int64_t total = 0;
            for (int r = 0; r <= DCTR_T; r++) total += p[r];
            for (int r = 0; r <= DCTR_T; r++)
                features[(kl * 25 + c) * (DCTR_T + 1) + r] = double(p[r]) / double(total);
        }
    }
    cost_free(heap, doubles);
    return 0;
}

int dctr(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x, const uint16_t *table,
         double q, double *features, int64_t *counts, const FeatureCall *call, Status *status) {
    return dctr_form(coefficients, blocks_y, blocks_x, table, q, FORM_BEST, features, counts, call,
                     status);
}

} // namespace quill
