// Syndrome of a stego vector in one pass.
//
// Bit r of `window` is the parity so far of message row j + r while block j is read; every
// non-zero element XORs its column into it, and after each block bit 0 is row j's final
// parity. Rows past the bottom edge collect bits that are never emitted, which is exactly
// band truncation, so the columns need no masking.
//
// The block plan is followed on the fly instead of being stored: the test of block j,
// x >= placed + w_hi with an integer right side, is the same as floor(x) >= placed + w_hi,
// so only an integer comparison depends on the previous block.
//
// Blocks of up to 8 columns (relative payloads from 1/8 up) are read 8 stego bytes at a
// time: the bytes become a bit pattern, and a table of 256 XORs of columns per block width
// gives the block's syndrome bits; the tables leave out the columns past the block's
// width, so the bytes read beyond it do not count. The last blocks, where 8 bytes would
// reach past the stego vector, are read column by column.

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract_internal.h"
#include "plan.h"
#include "system_memory.h"

namespace quill {

// Syndrome bits of every pattern of 8 stego bits in a block of `width` (at most 8)
// columns; the bits past the width are left out.
static void fill_block_table(uint32_t *table, const uint32_t *columns, int32_t width) {
    table[0] = 0;
    for (unsigned p = 1; p < 256; p++) {
        int32_t c = 0; // the lowest set bit of p
        while (!((p >> c) & 1)) c++;
        table[p] = table[p & (p - 1)] ^ (c < width ? columns[c] : 0u);
    }
}

// Bit t set for each of the 8 bytes y[t] that is not zero.
static inline unsigned nonzero_bytes(const uint8_t *y) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(y));
    return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFF;
#else
    uint64_t v;
    std::memcpy(&v, y, 8);
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t top = (((v & low7) + low7) | v) & ~low7; // bit 7 of each non-zero byte
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return unsigned(((top >> 7) * 0x8040201008040201ull) >> 56);
#else
    return unsigned(((top >> 7) * 0x0102040810204080ull) >> 56);
#endif
#endif
}

int extract_message(const uint8_t *stego, int32_t n, int32_t m, int32_t h, OutputProvider output,
                    void *output_context, Status *status) {
    return extract_message_within(stego, n, m, h, output, output_context, 0, status);
}

int extract_message_within(const uint8_t *stego, int32_t n, int32_t m, int32_t h,
                           OutputProvider output, void *output_context, uint64_t max_memory,
                           Status *status) {
    status_ok(status);
    if (height_check(h, status)) return 1;
    if (m < 0 || n < 0 || n < m) {
        status_fail(status, MSG_MESSAGE_TOO_LONG_FOR_COVER);
        return 1;
    }
    if (m == 0) {
        output(output_context, 0);
        return 0;
    }
    // The output is asked for before anything is allocated: a provider that fails or
    // throws leaves nothing behind. Only a failed allocation can end the call after it.
    if (matrix_plan_check(n, m, h, status)) return 1;
    // Both submatrices, of floor(n / m) and ceil(n / m) columns: up to 4 GiB at h = 31, which
    // a machine with less memory would meet in the OOM killer.
    const uint64_t narrow_width = uint64_t(n) / uint64_t(m);
    const uint64_t column_bytes =
        sizeof(uint32_t) * (2 * narrow_width + (uint64_t(n) % uint64_t(m) != 0));
    if (column_bytes > memory_limit(max_memory, column_bytes, nullptr)) {
        status_no_memory(status, column_bytes);
        return 1;
    }
    uint8_t *out = output(output_context, m);
    if (!out) {
        status_no_memory(status, uint64_t(m));
        return 1;
    }
    MatrixPlan plan;
    if (matrix_plan_columns(&plan, n, m, h, status)) return 1;
    // Locals, so that the byte stores to the output cannot be taken to change them.
    const double alpha = plan.alpha;
    const int32_t w_lo = plan.w_lo, w_hi = plan.w_hi;
    const uint32_t *const narrow = plan.narrow, *const wide_columns = plan.wide;
    uint64_t window = 0;
    int64_t placed = 0;
    const uint8_t *y = stego;
    int32_t j = 0;
    if (w_hi <= 8) {
        uint32_t tables[2 * 256];
        fill_block_table(tables, narrow, w_lo);
        fill_block_table(tables + 256, wide_columns, w_hi);
        // When m divides n both submatrices are the same and every block has the same
        // width, so the plan's test cannot change anything.
        if (w_lo == w_hi) {
            for (; j < m && placed + 8 <= int64_t(n); j++) {
                window ^= tables[nonzero_bytes(y)];
                out[j] = uint8_t(window & 1);
                window >>= 1;
                y += w_hi;
                placed += w_hi;
            }
        }
        for (; j < m && placed + 8 <= int64_t(n); j++) {
            double x = double(j + 1) * alpha;
            x = x + 0.5;
            const bool wide = int64_t(x) >= placed + w_hi; // x > 0, so truncation is floor
            const int32_t width = wide ? w_hi : w_lo;
            window ^= tables[(wide ? 256 : 0) + nonzero_bytes(y)];
            out[j] = uint8_t(window & 1);
            window >>= 1;
            y += width;
            placed += width;
        }
    }
    for (; j < m; j++) {
        double x = double(j + 1) * alpha;
        x = x + 0.5;
        const bool wide = int64_t(x) >= placed + w_hi;
        const uint32_t *columns = wide ? wide_columns : narrow;
        const int32_t width = wide ? w_hi : w_lo;
        // Columns taken two at a time; a block has at least one.
        uint32_t block = columns[0] & (0u - uint32_t(y[0] != 0));
        int32_t t = 1;
        for (; t + 1 < width; t += 2)
            block ^= (columns[t] & (0u - uint32_t(y[t] != 0))) ^
                     (columns[t + 1] & (0u - uint32_t(y[t + 1] != 0)));
        if (t < width) block ^= columns[t] & (0u - uint32_t(y[t] != 0));
        window ^= block;
        out[j] = uint8_t(window & 1);
        window >>= 1;
        y += width;
        placed += width;
    }
    matrix_plan_release(&plan);
    return 0;
}

} // namespace quill
