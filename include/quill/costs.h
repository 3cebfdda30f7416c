// Cost functions: for each cover element the price of the change to x + 1 (rho_plus) and of
// the change to x - 1 (rho_minus), as the +-1 embedder, the simulator and the bounds take
// them. A forbidden change costs +Inf (never a large finite value). Prices are doubles.
//
// Pictures are 8-bit grey planes, rows x cols, row-major (a colour picture: one call per
// channel); a change that leaves 0..255 is forbidden in that direction. JPEG covers are the
// quantised DCT coefficients of one channel in blocks: blocks_y x blocks_x blocks of 8 x 8,
// coefficient (k, l) of block (b1, b2) at ((b1 * blocks_x + b2) * 8 + k) * 8 + l, k the
// vertical frequency (the layout jpeglib reads), with the channel's 8 x 8 quantisation table
// row-major (table[k * 8 + l], values 1..65535). Prices are written in the layout of the
// input. Every function returns 0 on success, or 1 with the status set; every buffer is
// freed on both outcomes.
#ifndef QUILL_COSTS_H
#define QUILL_COSTS_H

#include <cstdint>

#include "quill/embed.h"
#include "quill/messages.h"

namespace quill {

// What every cost call shares. A value-initialised CostCall{} is valid: no cancel check,
// automatic memory budget.
struct CostCall {
    CancelCheck cancel; // may be null; polled between rows or blocks
    void *cancel_context;
    // Heap budget in bytes, as EmbedCall::max_memory (0: half of the available memory).
    uint64_t max_memory;
};

// Pictures.
int hill(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho_plus, double *rho_minus,
         const CostCall *call, Status *status);
int s_uniward(const uint8_t *pixels, int32_t rows, int32_t cols, double sigma, double *rho_plus,
              double *rho_minus, const CostCall *call, Status *status);
int wow(const uint8_t *pixels, int32_t rows, int32_t cols, double *rho_plus, double *rho_minus,
        const CostCall *call, Status *status);

// MiPOD's options; mipod_defaults() gives block 9, degree 9 (the 45 DCT patterns of
// frequencies a + b < 9) and a variance floor of 0.01.
struct MipodOptions {
    int32_t block;  // p, odd
    int32_t degree; // patterns with a + b < degree
    double floor;   // least local variance
};
MipodOptions mipod_defaults();
// payload: bits per pixel (m = round(payload * rows * cols)).
int mipod(const uint8_t *pixels, int32_t rows, int32_t cols, double payload,
          const MipodOptions *options, double *rho_plus, double *rho_minus, const CostCall *call,
          Status *status);

// JPEG.
int j_uniward(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x,
              const uint16_t *table, double sigma, double *rho_plus, double *rho_minus,
              const CostCall *call, Status *status);
int uerd(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x, const uint16_t *table,
         double *rho_plus, double *rho_minus, const CostCall *call, Status *status);
// Side-informed: compresses the precover (rows x cols 8-bit, extended to whole blocks by
// repeating its last row and column) with `table`, writes the cover coefficients
// (ceil(rows / 8) x ceil(cols / 8) blocks) and their prices; only the change towards the
// precover is open.
int si_uniward(const uint8_t *precover, int32_t rows, int32_t cols, const uint16_t *table,
               int16_t *coefficients, double *rho_plus, double *rho_minus, const CostCall *call,
               Status *status);

// The cost functions by name, as every front end offers them. A row per cost, in the order
// the front ends list them; the first row of each domain is that domain's default.
enum CostDomain : int32_t {
    COST_PICTURE = 0,  // pixels, rows x cols
    COST_JPEG = 1,     // coefficients and their table
    COST_PRECOVER = 2, // a precover and a table; writes the cover coefficients too
};

struct CostEntry {
    const char *name; // "hill", "s-uniward", ...
    CostDomain domain;
    const char *option;    // the one number the cost takes ("sigma", "payload"), or null
    double option_default; // when it is left out; NaN: it must be given
    int32_t outputs;       // arrays written: 2 (rho_plus, rho_minus), 3 with the cover
    int32_t file_code;     // the cost byte of the quill command's stego header; never reused
};

int32_t cost_count();
const CostEntry *cost_entry(int32_t index); // null outside 0..cost_count() - 1
int32_t find_cost(const char *name);        // the row of a name, or -1

// The arguments of any cost; each domain reads its own fields.
struct CostInput {
    const uint8_t *pixels; // COST_PICTURE, COST_PRECOVER
    int32_t rows, cols;
    const int16_t *coefficients; // COST_JPEG
    int32_t blocks_y, blocks_x;
    const uint16_t *table; // COST_JPEG, COST_PRECOVER
    int16_t *cover;        // COST_PRECOVER: ceil(rows / 8) x ceil(cols / 8) blocks written
    double option;         // the row's option (its default when the caller has none)
};

// Runs the cost of row `cost`; 0 on success, or 1 with the status set (an unknown row
// fails with MSG_COST_UNKNOWN).
int run_cost(int32_t cost, const CostInput *input, double *rho_plus, double *rho_minus,
             const CostCall *call, Status *status);

// Non-zero AC coefficients (DC and zeros excluded), the unit of JPEG payloads.
int64_t nzac(const int16_t *coefficients, int32_t blocks_y, int32_t blocks_x);

} // namespace quill

#endif
