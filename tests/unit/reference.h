// Plain reference computations used by the tests: the syndrome through per-bit byte
// tables, and an exhaustive search for the cheapest stego vector.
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

} // namespace quill_test

#endif
