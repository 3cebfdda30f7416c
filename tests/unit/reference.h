// Plain reference computations used by the tests: the syndrome through per-bit byte
// tables, an exhaustive search for the cheapest stego vector, and the JPEG basics (the
// orthonormal DCT-II's entries, libjpeg's luminance table at a quality).
#ifndef QUILL_TESTS_REFERENCE_H
#define QUILL_TESTS_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "quill/matrix.h"

namespace quill_test {

struct Plan {
    std::vector<int32_t> widths, kinds;
    std::vector<uint32_t> narrow, wide;
    bool ok = false;
};

inline Plan make_plan(int32_t n, int32_t m, int32_t h) {
    Plan p;
    quill::Status st;
    double alpha = double(n) / double(m);
    int32_t lo = int32_t(std::floor(alpha)), hi = int32_t(std::ceil(alpha));
    uint32_t *a = quill::submatrix_columns(lo, h, &st);
    if (!a) return p;
    uint32_t *b = quill::submatrix_columns(hi, h, &st);
    if (!b) {
        free(a);
        return p;
    }
    p.narrow.assign(a, a + lo);
    p.wide.assign(b, b + hi);
    free(a);
    free(b);
    p.widths.resize(size_t(m));
    p.kinds.resize(size_t(m));
    quill::plan_blocks(alpha, lo, hi, m, p.widths.data(), p.kinds.data());
    p.ok = true;
    return p;
}

// Syndrome the long way: each submatrix spread into one byte per bit, each block cut to
// the rows inside the matrix.
inline std::vector<uint8_t> reference_syndrome(const std::vector<uint8_t> &y, int32_t m,
                                               int32_t h) {
    const int32_t n = int32_t(y.size());
    Plan p = make_plan(n, m, h);
    std::vector<uint8_t> out(size_t(m), 0);
    auto table = [h](const std::vector<uint32_t> &cols) {
        std::vector<uint8_t> t(cols.size() * size_t(h));
        for (size_t c = 0; c < cols.size(); c++)
            for (int32_t r = 0; r < h; r++) t[c * size_t(h) + size_t(r)] = (cols[c] >> r) & 1;
        return t;
    };
    std::vector<uint8_t> tn = table(p.narrow), tw = table(p.wide);
    size_t k = 0;
    for (int32_t j = 0; j < m; j++) {
        int32_t active = std::min(h, m - j);
        const std::vector<uint8_t> &t = p.kinds[size_t(j)] ? tw : tn;
        for (int32_t c = 0; c < p.widths[size_t(j)]; c++, k++)
            if (y[k])
                for (int32_t r = 0; r < active; r++)
                    out[size_t(j + r)] ^= t[size_t(c) * size_t(h) + size_t(r)];
    }
    return out;
}

// Single-precision total, in element order, of the prices of the changed elements.
inline float changed_price(const std::vector<uint8_t> &cover, const std::vector<uint8_t> &stego,
                           const std::vector<double> &prices) {
    float total = 0.0f;
    for (size_t k = 0; k < cover.size(); k++)
        if ((cover[k] != 0) != (stego[k] != 0)) total = total + float(prices[k]);
    return total;
}

// Cheapest single-precision cost over all 2^n stego vectors with the message's syndrome.
inline float brute_force_cost(const std::vector<uint8_t> &cover,
                              const std::vector<uint8_t> &message,
                              const std::vector<double> &prices, int32_t h) {
    const int32_t n = int32_t(cover.size()), m = int32_t(message.size());
    float best = INFINITY;
    std::vector<uint8_t> y(static_cast<size_t>(n));
    for (uint32_t v = 0; v < (1u << n); v++) {
        for (int32_t k = 0; k < n; k++) y[size_t(k)] = (v >> k) & 1;
        std::vector<uint8_t> s = reference_syndrome(y, m, h);
        bool match = true;
        for (int32_t j = 0; j < m; j++) match = match && s[size_t(j)] == (message[size_t(j)] != 0);
        if (match) best = std::min(best, changed_price(cover, y, prices));
    }
    return best;
}

// Entry (k, m) of the orthonormal 8-point DCT-II.
inline double dct(int k, int m) {
    const double PI = 3.14159265358979323846;
    return (k == 0 ? 1.0 / std::sqrt(2.0) : 1.0) / 2.0 * std::cos((2 * m + 1) * k * PI / 16.0);
}

// The standard luminance table scaled to a quality, as libjpeg scales it; `baseline` caps
// the steps at 255, as libjpeg's baseline tables are.
inline std::vector<uint16_t> luminance_table(int quality, bool baseline = false) {
    static const int base[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<uint16_t> t(64);
    for (int i = 0; i < 64; i++) {
        const int q = (base[i] * scale + 50) / 100;
        t[i] = uint16_t(q < 1 ? 1 : baseline && q > 255 ? 255 : q);
    }
    return t;
}

} // namespace quill_test

#endif
