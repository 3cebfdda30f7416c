// The README's C++ example of the +-1 embedder: HILL prices of a grey picture, a message
// hidden by changes of +-1, read back; exits 1 if anything fails.
#include <cmath>
#include <cstdio>
#include <vector>

#include "quill/quill.h"

int main() {
    const int32_t rows = 256, cols = 256, n = rows * cols;
    const size_t count = size_t(n);
    std::vector<uint8_t> pixels(count); // a smooth ramp with ripples and a saturated band
    for (int32_t y = 0; y < rows; y++)
        for (int32_t x = 0; x < cols; x++) {
            const double v = 60 + 0.8 * x + 25 * std::sin(0.21 * x * y / 17.0) + (y < 16 ? 300 : 0);
            pixels[size_t(y * cols + x)] = uint8_t(v > 255 ? 255 : v);
        }

    quill::Status status;
    std::vector<double> rho(count), plus(count), minus(count);
    if (quill::hill_prices(pixels.data(), rows, cols, rho.data(), &status)) return 1;
    // The range ends forbidden: embed_ternary does it from lower and upper too, but the
    // bound is computed from these prices alone.
    for (int32_t i = 0; i < n; i++) {
        plus[size_t(i)] = pixels[size_t(i)] == 255 ? INFINITY : rho[size_t(i)];
        minus[size_t(i)] = pixels[size_t(i)] == 0 ? INFINITY : rho[size_t(i)];
    }
    std::vector<int64_t> cover(pixels.begin(), pixels.end()), stego(count);
    std::vector<uint8_t> message(size_t(n / 5)); // 0.2 bits per pixel
    for (size_t j = 0; j < message.size(); j++) message[j] = uint8_t((j * 7 + j / 3) % 2);

    quill::TernaryCall call{};
    call.cover = cover.data();
    call.n = n;
    call.message = message.data();
    call.m = int32_t(message.size());
    call.prices_plus = plus.data();
    call.prices_minus = minus.data();
    call.lower = 0;
    call.upper = 255;
    call.h = 10;
    call.order = {1, 0}; // keyed order, seed 0; {0, 0}: the given order
    quill::TernaryResult result;
    if (quill::embed_ternary(&call, stego.data(), &result, &status)) {
        std::fprintf(stderr, "%s\n", status.text);
        return 1;
    }
    double bound = 0;
    quill::ternary_bound(plus.data(), minus.data(), n, call.m, &bound, &status);

    std::vector<uint8_t> back(message.size());
    if (quill::extract_ternary(stego.data(), n, result.layers, 10, call.order, back.data(),
                               &status) ||
        back != message) {
        std::fprintf(stderr, "message not read back\n");
        return 1;
    }
    std::printf("%d bits in layers %d + %d, %d changes, distortion %.1f = %.3f x bound\n",
                result.embedded, result.layers[0], result.layers[1], result.changes,
                result.distortion, result.distortion / bound);
    return 0;
}
