// Synthetic textured grey pictures for the +-1 benchmarks: smooth areas, fine textures of
// varying strength and saturated patches at both ends of the range, from a seed.
#ifndef QUILL_BENCH_TEXTURES_H
#define QUILL_BENCH_TEXTURES_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace quill_bench {

inline double uniform01(uint64_t *state) {
    *state += 0x9E3779B97F4A7C15ull;
    uint64_t z = *state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
}

// Value noise in [0, 1): random values on a grid of the given cell size, interpolated
// with a smooth step.
inline std::vector<double> value_noise(int32_t rows, int32_t cols, int32_t cell, uint64_t *state) {
    const int32_t gr = rows / cell + 2, gc = cols / cell + 2;
    std::vector<double> grid(size_t(gr) * size_t(gc));
    for (double &g : grid) g = uniform01(state);
    std::vector<double> out(size_t(rows) * size_t(cols));
    for (int32_t y = 0; y < rows; y++) {
        const double fy = double(y) / cell;
        const int32_t iy = int32_t(fy);
        double ty = fy - iy;
        ty = ty * ty * (3 - 2 * ty);
        for (int32_t x = 0; x < cols; x++) {
            const double fx = double(x) / cell;
            const int32_t ix = int32_t(fx);
            double tx = fx - ix;
            tx = tx * tx * (3 - 2 * tx);
            const double *g0 = &grid[size_t(iy) * size_t(gc)], *g1 = g0 + gc;
            const double top = g0[ix] + (g0[ix + 1] - g0[ix]) * tx;
            const double bottom = g1[ix] + (g1[ix + 1] - g1[ix]) * tx;
            out[size_t(y) * size_t(cols) + size_t(x)] = top + (bottom - top) * ty;
        }
    }
    return out;
}

// Brightness from coarse noise stretched past 0..255 (saturated patches), plus fine noise
// whose strength follows another coarse field (flat areas next to strong texture).
inline std::vector<uint8_t> textured_picture(int32_t rows, int32_t cols, uint64_t seed) {
    uint64_t state = seed * 0x2545F4914F6CDD1Dull + 1;
    const std::vector<double> base = value_noise(rows, cols, 96, &state);
    const std::vector<double> detail = value_noise(rows, cols, 24, &state);
    const std::vector<double> strength = value_noise(rows, cols, 64, &state);
    const std::vector<double> fine = value_noise(rows, cols, 3, &state);
    std::vector<uint8_t> out(size_t(rows) * size_t(cols));
    for (size_t i = 0; i < out.size(); i++) {
        const double s = strength[i] * strength[i];
        double v = -40.0 + 340.0 * base[i] + 40.0 * (detail[i] - 0.5) + 70.0 * s * (fine[i] - 0.5) +
                   12.0 * s * (uniform01(&state) - 0.5);
        v = std::floor(v + 0.5);
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return out;
}

// The standard luminance quantisation table at quality 75.
inline std::vector<uint16_t> quality_75() {
    static const int base[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    std::vector<uint16_t> t(64);
    for (int i = 0; i < 64; i++) t[i] = uint16_t((base[i] * 50 + 50) / 100);
    return t;
}

} // namespace quill_bench

#endif
