// JPEG cost functions against their definitions computed the slow way: change one
// coefficient, decompress the whole small picture exactly, recompute its residuals (or its
// block energies) and sum. Covers are crops of real photographs, compressed here with the
// standard luminance table scaled to a quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "jpeg.h"
#include "quill/costs.h"
#include "reference.h"
#include "wavelet.h"

using namespace quill;

namespace {

using quill_test::dct;
using quill_test::luminance_table;

const double INF = std::numeric_limits<double>::infinity();

// Pixels lie row by row, so pixel (y, x) is at y * cols + x. A default Picture has rows = 0, and
// the tests compare rows with the expected height to notice a failed read.
struct Picture {
    int32_t rows = 0, cols = 0;
    std::vector<uint8_t> pixels;
};

// A binary PGM (P5, maxval 255) of tests/data.
Picture read_pgm(const char *name) {
    // PGM gives the width before the height, hence cols before rows in the scan. A file that does
    // not open returns the empty Picture.
    Picture p;
    const std::string path = std::string(QUILL_TEST_DATA) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return p;
    int maxval = 0;
    // The fgetc consumes the single whitespace byte that ends the header. Without it the pixels
    // would start one byte early and the whole picture would be shifted.
    if (std::fscanf(f, "P5 %d %d %d", &p.cols, &p.rows, &maxval) == 3 && maxval == 255 &&
        std::fgetc(f) != EOF) {
        p.pixels.resize(size_t(p.rows) * size_t(p.cols));
        // A truncated file sets rows back to 0, so that the callers' height checks fail instead of
        // a partly filled picture being used.
        if (std::fread(p.pixels.data(), 1, p.pixels.size(), f) != p.pixels.size()) p.rows = 0;
    }
    std::fclose(f);
    return p;
}

// Copies the rectangle whose top left corner is (y, x). Nothing is clamped, so it must lie inside
// p: crop(coffee, 3, 0, 30, 21) takes rows 3 to 32 and columns 0 to 20.
Picture crop(const Picture &p, int32_t y, int32_t x, int32_t rows, int32_t cols) {
    Picture c;
    c.rows = rows;
    c.cols = cols;
    for (int32_t u = 0; u < rows; u++)
        for (int32_t v = 0; v < cols; v++) c.pixels.push_back(p.pixels[(y + u) * p.cols + x + v]);
    return c;
}

// The picture of whole blocks: the last row and column repeated.
std::vector<double> whole_blocks(const Picture &p, int32_t *rows, int32_t *cols) {
    *rows = (p.rows + 7) / 8 * 8;
    *cols = (p.cols + 7) / 8 * 8;
    // Both sizes are rounded up to multiples of 8 first: 30 rows by 21 columns become 32 by 24.
    // The min in the copy below makes the added rows and columns read the last real one.
    std::vector<double> x(size_t(*rows) * size_t(*cols));
    for (int32_t u = 0; u < *rows; u++)
        for (int32_t v = 0; v < *cols; v++)
            x[u * *cols + v] = p.pixels[std::min(u, p.rows - 1) * p.cols + std::min(v, p.cols - 1)];
    return x;
}

// Unquantised coefficients of whole-block pixels, in the blocks layout.
std::vector<double> compress(const std::vector<double> &x, int32_t rows, int32_t cols,
                             const std::vector<uint16_t> &table) {
    // Coefficients are stored block after block, 64 to a block, with the blocks in row order. With
    // bx = 4, frequency (0, 4) of block (1, 2) is at (6 * 8 + 0) * 8 + 4 = 388. So i / 64 gives
    // the block and i % 64 the frequency, which the rest of the tests rely on.
    const int32_t bx = cols / 8;
    std::vector<double> d(x.size());
    for (int32_t b1 = 0; b1 < rows / 8; b1++)
        for (int32_t b2 = 0; b2 < bx; b2++)
            for (int k = 0; k < 8; k++)
                for (int l = 0; l < 8; l++) {
                    // The plain four-fold sum over the block, after taking 128 off each pixel. It
                    // is slow but leaves no fast-transform shortcut to get wrong.
                    double s = 0.0;
                    for (int i = 0; i < 8; i++)
                        for (int j = 0; j < 8; j++)
                            s +=
                                dct(k, i) * dct(l, j) * (x[(8 * b1 + i) * cols + 8 * b2 + j] - 128);
                    // Divided by the step but not rounded: quantise rounds it for the JPEG covers,
                    // while si_uniward_slow needs the fraction to know the rounding error.
                    d[((b1 * bx + b2) * 8 + k) * 8 + l] = s / table[k * 8 + l];
                }
    return d;
}

std::vector<int16_t> quantise(const std::vector<double> &d) {
    std::vector<int16_t> c(d.size());
    for (size_t i = 0; i < d.size(); i++) {
        // Index 0 of each block is the DC, which may go down to -1024; the AC coefficients stop at
        // -1023. Both end at 1023, and in_range keeps the same limits.
        const double lo = i % 64 ? -1023 : -1024;
        c[i] = int16_t(std::min(std::max(std::nearbyint(d[i]), lo), 1023.0));
    }
    return c;
}

std::vector<double> decompress(const std::vector<int16_t> &c, int32_t by, int32_t bx,
                               const std::vector<uint16_t> &table) {
    // The result is neither rounded to integers nor clipped to 0..255. That keeps it linear in the
    // coefficients, so a step of one coefficient changes the picture by exactly its scaled basis
    // pattern, up to floating-point error.
    const int32_t cols = 8 * bx;
    std::vector<double> x(size_t(64) * by * bx);
    for (int32_t b1 = 0; b1 < by; b1++)
        for (int32_t b2 = 0; b2 < bx; b2++)
            for (int i = 0; i < 8; i++)
                for (int j = 0; j < 8; j++) {
                    // Starts from 128 to undo the level shift of compress.
                    double s = 128.0;
                    for (int k = 0; k < 8; k++)
                        for (int l = 0; l < 8; l++)
                            s += dct(k, i) * dct(l, j) * table[k * 8 + l] *
                                 c[((b1 * bx + b2) * 8 + k) * 8 + l];
                    x[(8 * b1 + i) * cols + 8 * b2 + j] = s;
                }
    return x;
}

// Mirrors with the edge sample repeated: -1 maps to 0, -2 to 1, and n to n - 1. The loop allows
// for more than one reflection when the index lies far outside. n must be positive, or it would
// not end.
int64_t reflect(int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
    return i;
}

// W = (first second') * x: true convolution, origin 8, half-sample mirror padding.
std::vector<double> residual(const std::vector<double> &x, int32_t rows, int32_t cols,
                             const double *first, const double *second) {
    // The two-dimensional filter is separable: first runs down the columns into down, then second
    // runs along the rows of that result.
    std::vector<double> down(x.size()), w(x.size());
    for (int32_t u = 0; u < rows; u++)
        for (int32_t v = 0; v < cols; v++) {
            double s = 0.0;
            // With the origin at 8, output row u draws on rows u - 7 (a = 15) to u + 8 (a = 0).
            // The row pass below has the same reach along the columns.
            for (int a = 0; a < 16; a++) s += first[a] * x[reflect(u - a + 8, rows) * cols + v];
            down[u * cols + v] = s;
        }
    for (int32_t u = 0; u < rows; u++)
        for (int32_t v = 0; v < cols; v++) {
            double s = 0.0;
            for (int b = 0; b < 16; b++) s += second[b] * down[u * cols + reflect(v - b + 8, cols)];
            w[u * cols + v] = s;
        }
    return w;
}

std::vector<std::vector<double>> residuals(const std::vector<double> &x, int32_t rows,
                                           int32_t cols) {
    // The three directional bands; the low-low band is left out. Callers sum over the bands, so
    // their order does not affect which terms are counted.
    return {residual(x, rows, cols, WAVELET_LOW, WAVELET_HIGH),
            residual(x, rows, cols, WAVELET_HIGH, WAVELET_LOW),
            residual(x, rows, cols, WAVELET_HIGH, WAVELET_HIGH)};
}

// A value that compressing an 8-bit picture can give at step q: in the coefficient's range,
// and c q within what the block DCT of samples 0..255 reaches (DC -1024..1016, AC at most
// 1024 in magnitude) plus half a step of rounding.
bool in_range(int c, int kl, double q) {
    const double v = c * q;
    return c >= (kl ? -1023 : -1024) && c <= 1023 && v >= -1024 - q / 2 &&
           v <= (kl ? 1024 : 1016) + q / 2;
}

// J-UNIWARD by definition: the relative change of the residuals of the decompressed picture.
void j_uniward_slow(const std::vector<int16_t> &c, int32_t by, int32_t bx,
                    const std::vector<uint16_t> &table, double sigma, std::vector<double> *plus,
                    std::vector<double> *minus) {
    const int32_t rows = 8 * by, cols = 8 * bx;
    const auto w0 = residuals(decompress(c, by, bx, table), rows, cols);
    plus->assign(c.size(), INF);
    minus->assign(c.size(), INF);
    for (size_t i = 0; i < c.size(); i++) {
        const int kl = int(i % 64);
        for (int step : {1, -1}) {
            if (!in_range(c[i] + step, kl, table[kl])) continue;
            std::vector<int16_t> y = c;
            y[i] = int16_t(y[i] + step);
            const auto w1 = residuals(decompress(y, by, bx, table), rows, cols);
            double d = 0.0;
            for (int m = 0; m < 3; m++)
                for (size_t u = 0; u < w0[m].size(); u++)
                    d += std::fabs(w0[m][u] - w1[m][u]) / (sigma + std::fabs(w0[m][u]));
            (step > 0 ? *plus : *minus)[i] = d;
        }
    }
}

// Agreement to 1e-9 relative with the same forbidden set; the count of prices that differ.
// A price that is a sum of terms of both signs is known only to its rounding error, a few
// ulps of the sum of the terms' magnitudes (scale), when that is larger.
int64_t mismatches(const std::vector<double> &fast, const std::vector<double> &slow,
                   const std::vector<double> *scale = nullptr) {
    // Counting instead of asserting each price gives a single number to the caller, which expects
    // 0, or expects many where a deliberately wrong setting is tried.
    int64_t bad = 0;
    for (size_t i = 0; i < slow.size(); i++) {
        // Forbidden prices need exact equality and are handled first: INF - INF is NaN, which the
        // tolerance test below would count as a mismatch even when both sides agree.
        if (slow[i] == INF || fast[i] == INF) {
            bad += fast[i] != slow[i];
            continue;
        }
        const double rounding = scale ? 1e-14 * (*scale)[i] : 0.0;
        // Written as a negated <= so that a NaN price counts as bad. With fabs(...) > tolerance it
        // would pass unnoticed.
        bad += !(std::fabs(fast[i] - slow[i]) <= 1e-9 * std::fabs(slow[i]) + rounding);
    }
    return bad;
}

// A compressed picture ready for the cost functions: coefficients holds 64 * by * bx values in the
// layout of compress, and table the steps they were divided by.
struct JpegCase {
    const char *name;
    Picture picture;
    std::vector<uint16_t> table;
    std::vector<int16_t> coefficients;
    int32_t by, bx;
};

// Extends the picture to whole blocks, compresses and quantises it. by and bx come from the
// extended size, so they match the number of coefficients.
JpegCase jpeg_case(const char *name, const Picture &p, int quality) {
    JpegCase j;
    j.name = name;
    j.picture = p;
    j.table = luminance_table(quality);
    int32_t rows, cols;
    const auto x = whole_blocks(p, &rows, &cols);
    j.coefficients = quantise(compress(x, rows, cols, j.table));
    j.by = rows / 8;
    j.bx = cols / 8;
    return j;
}

std::vector<JpegCase> photograph_cases() {
    const Picture camera = read_pgm("jpeg_camera_32x32.pgm");
    const Picture coffee = read_pgm("jpeg_coffee_40x24.pgm");
    EXPECT_EQ(camera.rows, 32);
    EXPECT_EQ(coffee.rows, 40);
    if (camera.rows != 32 || coffee.rows != 40) return {};
    JpegCase limits = jpeg_case("coffee q90, range limits", coffee, 90);
    // Coefficients at the ends of their ranges: one direction forbidden.
    limits.coefficients[0] = 1023;
    limits.coefficients[64] = -1024;
    limits.coefficients[64 + 9] = 1023;
    limits.coefficients[128 + 63] = -1023;
    // Coarse steps (quality 1: up to 6050, a 16-bit table): values at and around the end of
    // what an 8-bit picture gives, |c q| <= 1024 + q / 2 (DC: 1016 at the top).
    JpegCase coarse = jpeg_case("camera q1, coarse steps", camera, 1);
    const int16_t ends[][2] = {{0, 1}, {64, -1}, {1, 1}, {65, -1}, {128 + 8, 1}, {128 + 63, 0}};
    for (const auto &e : ends) coarse.coefficients[size_t(e[0])] = e[1];
    return {jpeg_case("camera q75", camera, 75), limits, coarse,
            jpeg_case("one block row", crop(camera, 5, 0, 8, 32), 50)};
}

TEST(JpegCosts, FilterBank) {
    double sum = 0.0, squares = 0.0;
    for (int n = 0; n < 16; n++) {
        sum += WAVELET_LOW[n];
        squares += WAVELET_LOW[n] * WAVELET_LOW[n];
        // The high-pass filter is the low-pass one reversed with alternating signs, for example
        // HIGH[0] = -LOW[15] and HIGH[1] = LOW[14]. Negation is exact, so EQ is right here, and
        // the unit energy checked below carries over to HIGH.
        EXPECT_EQ(WAVELET_HIGH[n], (n % 2 ? 1.0 : -1.0) * WAVELET_LOW[15 - n]);
    }
    // A sum of sqrt 2 and a sum of squares of 1 are the normalisation of an orthonormal wavelet
    // low-pass filter. A mistyped coefficient would very likely break one of them.
    EXPECT_NEAR(sum, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(squares, 1.0, 1e-12);
}

TEST(JpegCosts, JUniwardIsItsDefinition) {
    for (const JpegCase &j : photograph_cases()) {
        SCOPED_TRACE(j.name);
        std::vector<double> slow_plus, slow_minus;
        j_uniward_slow(j.coefficients, j.by, j.bx, j.table, 1.0 / 64, &slow_plus, &slow_minus);
        const size_t n = j.coefficients.size();
        std::vector<double> plus(n), minus(n);
        Status st;
        ASSERT_EQ(j_uniward(j.coefficients.data(), j.by, j.bx, j.table.data(), 1.0 / 64,
                            plus.data(), minus.data(), nullptr, &st),
                  0)
            << st.text;
        EXPECT_EQ(mismatches(plus, slow_plus), 0);
        EXPECT_EQ(mismatches(minus, slow_minus), 0);
        // Every form gives the same bits.
        for (int f = 0; f < COST_FORM_COUNT; f++) {
            if (!cost_form_available(CostForm(f))) continue;
            SCOPED_TRACE(cost_form_name(CostForm(f)));
            std::vector<double> fp(n), fm(n);
            ASSERT_EQ(j_uniward_form(j.coefficients.data(), j.by, j.bx, j.table.data(), 1.0 / 64,
                                     fp.data(), fm.data(), nullptr, CostForm(f), WAVELET_ORIGIN, 0,
                                     &st),
                      0);
            EXPECT_EQ(fp, plus);
            EXPECT_EQ(fm, minus);
        }
        // The window read one pixel down and right of its place is not J-UNIWARD: most
        // prices move.
        std::vector<double> sp(n), sm(n);
        ASSERT_EQ(j_uniward_form(j.coefficients.data(), j.by, j.bx, j.table.data(), 1.0 / 64,
                                 sp.data(), sm.data(), nullptr, COST_FORM_BEST, WAVELET_ORIGIN, 1,
                                 &st),
                  0);
        int64_t finite = 0;
        for (double p : slow_plus) finite += p < INF;
        EXPECT_GT(mismatches(sp, slow_plus), finite / 2);
    }
}

TEST(JpegCosts, JUniwardOrigin) {
    // The filters' origin moves the residuals and the windows together: prices of blocks
    // whose windows stay clear of the mirror padding do not move, those at the border do.
    const Picture camera = read_pgm("camera_crop.pgm");
    ASSERT_EQ(camera.rows, 64);
    // 64 x 64 pixels give 8 x 8 blocks, enough for an interior that the padding does not touch.
    const JpegCase j = jpeg_case("camera 64 x 64", camera, 75);
    const size_t n = j.coefficients.size();
    std::vector<double> p8(n), m8(n), p7(n), m7(n);
    Status st;
    // The two calls differ in the origin alone, 8 here and 7 below; the window shift stays 0 in
    // both.
    ASSERT_EQ(j_uniward_form(j.coefficients.data(), 8, 8, j.table.data(), 1.0 / 64, p8.data(),
                             m8.data(), nullptr, COST_FORM_BEST, 8, 0, &st),
              0);
    ASSERT_EQ(j_uniward_form(j.coefficients.data(), 8, 8, j.table.data(), 1.0 / 64, p7.data(),
                             m7.data(), nullptr, COST_FORM_BEST, 7, 0, &st),
              0);
    int64_t border_moved = 0;
    for (size_t i = 0; i < n; i++) {
        const int b1 = int(i / 64) / 8, b2 = int(i / 64) % 8;
        // A block starting at pixel s changes residuals that are computed from pixels s - 15 to s
        // + 22, with either origin. Blocks 2 to 5 start at 16 to 40, so they read pixels 1 to 62,
        // inside 0..63. Block 1 would read from -7 and block 6 up to 70, both into the padding.
        if (b1 >= 2 && b1 <= 5 && b2 >= 2 && b2 <= 5)
            EXPECT_NEAR(p7[i], p8[i], 1e-12 * p8[i]) << i;
        else
            border_moved += std::fabs(p7[i] - p8[i]) > 1e-9 * p8[i];
    }
    // The 48 border blocks hold 3072 of the 4096 prices, and more than 1024 must move. This proves
    // that the origin argument has an effect, so the agreement inside is not trivial.
    EXPECT_GT(border_moved, int64_t(n / 4));
}

TEST(JpegCosts, JUniwardSigma) {
    const JpegCase j = photograph_cases().at(1);
    std::vector<double> slow_plus, slow_minus;
    // A sigma of 1 instead of 1/64 weighs the flat areas quite differently, so an implementation
    // that ignored the argument would miss this reference.
    j_uniward_slow(j.coefficients, j.by, j.bx, j.table, 1.0, &slow_plus, &slow_minus);
    std::vector<double> plus(j.coefficients.size()), minus(plus.size());
    Status st;
    ASSERT_EQ(j_uniward(j.coefficients.data(), j.by, j.bx, j.table.data(), 1.0, plus.data(),
                        minus.data(), nullptr, &st),
              0);
    EXPECT_EQ(mismatches(plus, slow_plus), 0);
}

// UERD by definition, with the neighbours looked up one by one.
void uerd_slow(const std::vector<int16_t> &c, int32_t by, int32_t bx,
               const std::vector<uint16_t> &q, std::vector<double> *plus,
               std::vector<double> *minus) {
    auto energy = [&](int32_t b1, int32_t b2) {
        if (b1 < 0 || b2 < 0 || b1 >= by || b2 >= bx) return 0.0;
        double e = 0.0;
        for (int kl = 1; kl < 64; kl++) e += std::abs(c[(b1 * bx + b2) * 64 + kl]) * q[kl];
        return e;
    };
    plus->assign(c.size(), INF);
    minus->assign(c.size(), INF);
    for (int32_t b1 = 0; b1 < by; b1++)
        for (int32_t b2 = 0; b2 < bx; b2++) {
            double around = 0.0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (dy || dx) around += energy(b1 + dy, b2 + dx);
            const double denominator = energy(b1, b2) + around / 4;
            for (int kl = 0; kl < 64; kl++) {
                if (denominator == 0.0) continue;
                const double step = kl ? q[kl] : (q[1] + q[8]) / 2.0;
                const size_t i = size_t((b1 * bx + b2) * 64 + kl);
                if (in_range(c[i] + 1, kl, q[kl])) (*plus)[i] = step / denominator;
                if (in_range(c[i] - 1, kl, q[kl])) (*minus)[i] = step / denominator;
            }
        }
}

TEST(JpegCosts, UerdIsItsDefinition) {
    std::vector<JpegCase> cases = photograph_cases();
    // 3 x 3 blocks with a single non-zero AC coefficient in the corner block: the far
    // corner's denominator is 0 (both directions forbidden), the centre's is a quarter.
    JpegCase sparse;
    sparse.name = "sparse";
    sparse.by = sparse.bx = 3;
    sparse.table = luminance_table(50);
    sparse.coefficients.assign(9 * 64, 0);
    // The step at index 5 is 40 at quality 50, so the corner block has energy 2 * 40 = 80. The
    // negative value also checks that magnitudes are summed.
    sparse.coefficients[5] = -2;
    sparse.coefficients[4 * 64] = 7; // a DC: no energy
    cases.push_back(sparse);
    for (const JpegCase &j : cases) {
        SCOPED_TRACE(j.name);
        std::vector<double> slow_plus, slow_minus;
        uerd_slow(j.coefficients, j.by, j.bx, j.table, &slow_plus, &slow_minus);
        std::vector<double> plus(j.coefficients.size()), minus(plus.size());
        Status st;
        ASSERT_EQ(uerd(j.coefficients.data(), j.by, j.bx, j.table.data(), plus.data(), minus.data(),
                       nullptr, &st),
                  0);
        EXPECT_EQ(mismatches(plus, slow_plus), 0);
        EXPECT_EQ(mismatches(minus, slow_minus), 0);
    }
    // The prices below are indexed up to block 8 in arrays of 576 entries, 9 blocks of 64.
    EXPECT_EQ(cases.back().coefficients.size(), size_t(576));
    std::vector<double> plus(576), minus(576);
    Status st;
    ASSERT_EQ(uerd(sparse.coefficients.data(), 3, 3, sparse.table.data(), plus.data(), minus.data(),
                   nullptr, &st),
              0);
    // Block 8 is the corner opposite to block 0. Its neighbours 4, 5 and 7 have no AC
    // coefficients, so its denominator is 0.
    EXPECT_EQ(plus[8 * 64 + 3], INF);
    EXPECT_EQ(minus[8 * 64], INF);
    // The centre block has no energy of its own and sees the corner through the quarter weight: 80
    // / 4 = 20. With a step of 10 at index 2 the price is 10 / 20 = 0.5.
    EXPECT_DOUBLE_EQ(plus[4 * 64 + 2], sparse.table[2] / (0.25 * 2 * sparse.table[5]));
}

// SI-UNIWARD by definition: compress, round (halves to even), and the change of the
// relative residual distance to the precover of moving one coefficient towards it.
struct SideSlow {
    // The rounded coefficients that si_uniward must return as its cover output.
    std::vector<int16_t> cover;
    // error is the unrounded coefficient minus the rounded one, in units of the step. Its sign
    // tells which direction leads back towards the precover.
    std::vector<double> error, plus, minus;
    std::vector<double> scale; // sum of the magnitudes of the distances' parts
};

SideSlow si_uniward_slow(const Picture &p, const std::vector<uint16_t> &table) {
    int32_t rows, cols;
    const auto x = whole_blocks(p, &rows, &cols);
    const int32_t by = rows / 8, bx = cols / 8;
    const auto d = compress(x, rows, cols, table);
    SideSlow s;
    for (size_t i = 0; i < d.size(); i++) {
        const int kl = int(i % 64);
        double r = std::floor(d[i]);
        const double f = d[i] - r;
        if (std::fabs(f - 0.5) <= 1e-6)
            r += std::fmod(r, 2.0) == 0.0 ? 0.0 : 1.0;
        else if (f > 0.5)
            r += 1.0;
        r = std::min(std::max(r, kl ? -1023.0 : -1024.0), 1023.0);
        s.cover.push_back(int16_t(r));
        s.error.push_back(d[i] - r);
    }
    const auto wp = residuals(x, rows, cols);
    // The distance's terms through the residuals of P - J^-1(Y), which is
    // W(P) - W(J^-1(Y)).
    auto error_residuals = [&](const std::vector<int16_t> &y) {
        auto back = decompress(y, by, bx, table);
        for (size_t u = 0; u < back.size(); u++) back[u] = x[u] - back[u];
        return residuals(back, rows, cols);
    };
    const auto e0 = error_residuals(s.cover);
    s.plus.assign(d.size(), INF);
    s.minus.assign(d.size(), INF);
    s.scale.assign(d.size(), 0.0);
    for (size_t i = 0; i < d.size(); i++) {
        const int kl = int(i % 64);
        const double e = s.error[i];
        const bool tie = std::fabs(std::fabs(e) - 0.5) <= 1e-6;
        if (std::fabs(e) < 1e-6 || (tie && (kl == 0 || kl == 4 || kl == 32 || kl == 36))) continue;
        const int step = e > 0 ? 1 : -1;
        if (!in_range(s.cover[i] + step, kl, table[kl])) continue;
        std::vector<int16_t> y = s.cover;
        y[i] = int16_t(y[i] + step);
        const auto e1 = error_residuals(y);
        double dist = 0.0, scale = 0.0;
        for (int m = 0; m < 3; m++)
            for (size_t u = 0; u < wp[m].size(); u++) {
                const double r = 1.0 / 64 + std::fabs(wp[m][u]);
                dist += (std::fabs(e1[m][u]) - std::fabs(e0[m][u])) / r;
                scale += (std::fabs(e1[m][u]) + std::fabs(e0[m][u])) / r;
            }
        s.scale[i] = scale;
        (step > 0 ? s.plus : s.minus)[i] = std::fabs(dist);
    }
    return s;
}

TEST(JpegCosts, SiUniwardIsItsDefinition) {
    const Picture camera = read_pgm("jpeg_camera_32x32.pgm");
    const Picture coffee = read_pgm("jpeg_coffee_40x24.pgm");
    ASSERT_EQ(camera.rows, 32);
    ASSERT_EQ(coffee.rows, 40);
    struct Side {
        const char *name;
        Picture p;
        int quality;
    } cases[] = {{"camera q75", camera, 75},
                 {"camera q1, coarse steps", camera, 1},
                 {"coffee q90", coffee, 90},
                 {"21 x 30, extended", crop(coffee, 3, 0, 30, 21), 85},
                 {"7 x 7", crop(camera, 9, 9, 7, 7), 95},
                 {"1 x 1", crop(camera, 0, 0, 1, 1), 100}};
    for (const Side &c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = luminance_table(c.quality);
        const SideSlow slow = si_uniward_slow(c.p, table);
        const size_t n = slow.cover.size();
        std::vector<int16_t> cover(n);
        std::vector<double> plus(n), minus(n);
        Status st;
        ASSERT_EQ(si_uniward(c.p.pixels.data(), c.p.rows, c.p.cols, table.data(), cover.data(),
                             plus.data(), minus.data(), nullptr, &st),
                  0)
            << st.text;
        EXPECT_EQ(cover, slow.cover);
        EXPECT_EQ(mismatches(plus, slow.plus, &slow.scale), 0);
        EXPECT_EQ(mismatches(minus, slow.minus, &slow.scale), 0);
        // At most the direction towards the precover is open.
        int64_t open = 0;
        for (size_t i = 0; i < n; i++) {
            EXPECT_TRUE(plus[i] == INF || minus[i] == INF);
            if (plus[i] < INF) {
                EXPECT_GT(slow.error[i], 0.0);
            }
            if (minus[i] < INF) {
                EXPECT_LT(slow.error[i], 0.0);
            }
            open += plus[i] < INF || minus[i] < INF;
        }
        // (At quality 1 most moves would leave what an 8-bit picture gives.)
        if (c.p.rows > 1 && c.quality > 1) {
            EXPECT_GT(open, int64_t(n / 2));
        }
        for (int f = 0; f < COST_FORM_COUNT; f++) {
            if (!cost_form_available(CostForm(f))) continue;
            SCOPED_TRACE(cost_form_name(CostForm(f)));
            std::vector<int16_t> fc(n);
            std::vector<double> fp(n), fm(n);
            ASSERT_EQ(si_uniward_form(c.p.pixels.data(), c.p.rows, c.p.cols, table.data(),
                                      fc.data(), fp.data(), fm.data(), nullptr, CostForm(f), &st),
                      0);
            EXPECT_EQ(fp, plus);
            EXPECT_EQ(fm, minus);
        }
    }
}

// SI-UNIWARD's output pinned: FNV-1a digests of the cover and both prices, in every form, of
// a textured precover whose windows are read in place (rows of 9 lines) and one whose rows of
// 512 doubles make them copied, with partial blocks at the right and bottom. A change to the
// window kernel that changes a single bit of a price fails here.
TEST(JpegCosts, SiUniwardPinned) {
    struct Case {
        int32_t rows, cols;
        int quality;
        uint64_t digest;
    } cases[] = {{61, 70, 75, 0x64c4bc220ca39f4aull}, {20, 512, 90, 0x9586600078f0a300ull}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        Picture p;
        p.rows = c.rows;
        p.cols = c.cols;
        uint64_t s = 12345;
        for (int32_t u = 0; u < c.rows; u++)
            for (int32_t v = 0; v < c.cols; v++) {
                s = s * 6364136223846793005ull + 1442695040888963407ull;
                const double wave = 60.0 * std::sin(u * 0.37) * std::cos(v * 0.23 + u * 0.05);
                p.pixels.push_back(uint8_t(std::lround(128.0 + wave) + int((s >> 33) % 17) - 8));
            }
        const size_t n = size_t((c.rows + 7) / 8) * size_t((c.cols + 7) / 8) * 64;
        const auto table = luminance_table(c.quality);
        for (int f = 0; f < COST_FORM_COUNT; f++) {
            if (!cost_form_available(CostForm(f))) continue;
            SCOPED_TRACE(cost_form_name(CostForm(f)));
            std::vector<int16_t> cover(n);
            std::vector<double> plus(n), minus(n);
            Status st;
            ASSERT_EQ(si_uniward_form(p.pixels.data(), c.rows, c.cols, table.data(), cover.data(),
                                      plus.data(), minus.data(), nullptr, CostForm(f), &st),
                      0);
            uint64_t h = 0xcbf29ce484222325ull;
            auto bytes = [&h](const void *data, size_t size) {
                const uint8_t *b = static_cast<const uint8_t *>(data);
                for (size_t i = 0; i < size; i++) h = (h ^ b[i]) * 0x100000001b3ull;
            };
            bytes(cover.data(), 2 * n);
            bytes(plus.data(), 8 * n);
            bytes(minus.data(), 8 * n);
            EXPECT_EQ(h, c.digest) << std::hex << "digest 0x" << h;
        }
    }
}

// Blocks of 128 + value, each far enough from the others (three blocks) that the windows
// of one do not reach the rounding error of another.
Picture flat_blocks(int32_t blocks, const std::vector<std::pair<int32_t, int>> &values) {
    // Blocks are numbered row by row in a square of blocks x blocks. In a picture of 6 x 6 blocks,
    // number 18 is block (3, 0), which covers pixel rows 24 to 31 and columns 0 to 7. Blocks not
    // listed stay at 128, where all coefficients are 0.
    Picture p;
    p.rows = p.cols = 8 * blocks;
    p.pixels.assign(size_t(p.rows) * size_t(p.cols), 128);
    for (const auto &[b, value] : values)
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++)
                p.pixels[(8 * (b / blocks) + i) * p.cols + 8 * (b % blocks) + j] =
                    uint8_t(128 + value);
    return p;
}

TEST(JpegCosts, SiUniwardSingleRounding) {
    // One rounding error in the whole picture, in a DC of 8 c / 3: then E = e q F, and the
    // price is (1 - 2|e|) q times J-UNIWARD's unit price on the precover itself, which is
    // exactly a JPEG with a DC step of 1 (DC 8 c, every AC 0).
    const int values[4] = {1, 2, 4, 5};
    const int32_t places[4] = {0, 3, 18, 21}; // blocks (0,0), (0,3), (3,0), (3,3) of 6 x 6
    for (int c = 0; c < 4; c++) {
        SCOPED_TRACE(values[c]);
        const Picture p = flat_blocks(6, {{places[c], values[c]}});
        std::vector<uint16_t> table = luminance_table(50);
        // Only the DC step matters here, because a flat block has no AC coefficients to round.
        table[0] = 3;
        std::vector<int16_t> cover(36 * 64);
        std::vector<double> plus(cover.size()), minus(cover.size());
        Status st;
        ASSERT_EQ(si_uniward(p.pixels.data(), 48, 48, table.data(), cover.data(), plus.data(),
                             minus.data(), nullptr, &st),
                  0);
        std::vector<int16_t> exact(cover.size(), 0);
        // With a DC step of 1 this value decompresses to the same pixels as p, so both functions
        // weigh by the same residuals.
        exact[64 * places[c]] = int16_t(8 * values[c]);
        std::vector<uint16_t> unit = table;
        unit[0] = 1;
        std::vector<double> jp(cover.size()), jm(cover.size());
        ASSERT_EQ(j_uniward(exact.data(), 6, 6, unit.data(), 1.0 / 64, jp.data(), jm.data(),
                            nullptr, &st),
                  0);
        const int at = 64 * places[c];
        const double d = 8.0 * values[c] / 3.0, e = d - std::nearbyint(d);
        EXPECT_EQ(cover[at], int16_t(std::nearbyint(d)));
        // The step turns an error of |e| into 1 - |e|, and the difference is 1 - 2|e|. As |e| is
        // 1/3 for all four values, the factor is 1/3 * 3 = 1, and the price equals the unit price
        // itself.
        const double expected = (1 - 2 * std::fabs(e)) * 3.0 * jp[at];
        const double open = e > 0 ? plus[at] : minus[at];
        EXPECT_NEAR(open, expected, 1e-9 * expected);
        EXPECT_EQ(e > 0 ? minus[at] : plus[at], INF);
        // Every other coefficient has no rounding error: nothing else is open.
        for (size_t i = 0; i < cover.size(); i++)
            if (int(i) != at) {
                EXPECT_TRUE(plus[i] == INF && minus[i] == INF) << i;
            }
    }
}

TEST(JpegCosts, SiUniwardTies) {
    // 128 + a (1 + s4(i)) (1 + s4(j)), s4 the signs of the DCT's frequency 4: with steps of
    // 16, modes (0,0), (0,4), (4,0) and (4,4) are a / 2 and all others 0. a = 1 and 3 give
    // halves (ties, forbidden, rounded to even); a = 2 gives integers (no error).
    const int s4[8] = {1, -1, -1, 1, 1, -1, -1, 1};
    Picture p;
    p.rows = 8;
    p.cols = 24;
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 3; b++)
            for (int j = 0; j < 8; j++)
                p.pixels.push_back(uint8_t(128 + (b + 1) * (1 + s4[i]) * (1 + s4[j])));
    // The three blocks stand side by side with a = 1, 2, 3; their pixels are 128 or 128 + 4 a, so
    // at most 140.
    std::vector<uint16_t> table(64, 16);
    std::vector<int16_t> cover(3 * 64);
    std::vector<double> plus(cover.size()), minus(cover.size());
    Status st;
    ASSERT_EQ(si_uniward(p.pixels.data(), 8, 24, table.data(), cover.data(), plus.data(),
                         minus.data(), nullptr, &st),
              0);
    // Rounded to even these give 0, 1 and 2, so the first block's cover is entirely zero although
    // its pixels are not flat.
    const double d[3] = {0.5, 1.0, 1.5};
    for (int b = 0; b < 3; b++) {
        for (int kl = 0; kl < 64; kl++) {
            const bool special = kl == 0 || kl == 4 || kl == 32 || kl == 36;
            EXPECT_EQ(cover[64 * b + kl], special ? int16_t(std::nearbyint(d[b])) : 0) << kl;
            // The two reasons for a closed coefficient meet here: a tie at one of the four modes
            // in the outer blocks, and no rounding error everywhere else.
            EXPECT_EQ(plus[64 * b + kl], INF);
            EXPECT_EQ(minus[64 * b + kl], INF);
        }
    }
}

TEST(JpegCosts, Nzac) {
    std::vector<int16_t> c(2 * 64, 0);
    c[0] = 5;   // DC: not counted
    c[64] = -3; // DC
    c[1] = -1;
    c[63] = 2;
    c[64 + 8] = 1;
    // Counts -1, 2 and 1. A single block leaves out the 1 at index 64 + 8, and a plane with no
    // rows must give 0 without reading the null pointer.
    EXPECT_EQ(nzac(c.data(), 1, 2), 3);
    EXPECT_EQ(nzac(c.data(), 1, 1), 2);
    EXPECT_EQ(nzac(nullptr, 0, 5), 0);
}

// Asks to stop at the first poll, so a call that polls at all must end as interrupted.
int cancel_now(void *) {
    return 1;
}

TEST(JpegCosts, HostileInputs) {
    std::vector<uint16_t> table = luminance_table(75), zeros(64, 0), one_zero = table;
    // A single zero in the middle of an otherwise valid table, so that checking the first entry
    // alone would not be enough.
    one_zero[27] = 0;
    std::vector<int16_t> c(4 * 64, 3);
    std::vector<double> plus(c.size()), minus(c.size());
    // Copies the valid plane with one value replaced. In the cases below 64 and 128 are DCs, while
    // 1 and 255 are the first and the last AC of the plane, so the range check must cover both
    // ends.
    auto with = [&](int at, int value) {
        std::vector<int16_t> x = c;
        x[at] = int16_t(value);
        return x;
    };
    struct Bad {
        const char *what;
        std::vector<int16_t> coefficients;
        int32_t by, bx;
        const uint16_t *table;
        double sigma;
        const char *message;
    } cases[] = {
        {"negative rows", c, -1, 2, table.data(), 1.0 / 64, MSG_BLOCKS_SIZE},
        {"negative columns", c, 2, -3, table.data(), 1.0 / 64, MSG_BLOCKS_SIZE},
        {"too many blocks", c, 1, MAX_BLOCKS + 1, table.data(), 1.0 / 64, MSG_BLOCKS_TOO_MANY},
        {"table of zeros", c, 2, 2, zeros.data(), 1.0 / 64, MSG_TABLE_VALUE},
        {"a zero step", c, 2, 2, one_zero.data(), 1.0 / 64, MSG_TABLE_VALUE},
        {"DC 1024", with(64, 1024), 2, 2, table.data(), 1.0 / 64, MSG_DC_RANGE},
        {"DC -1025", with(128, -1025), 2, 2, table.data(), 1.0 / 64, MSG_DC_RANGE},
        {"AC 1024", with(255, 1024), 2, 2, table.data(), 1.0 / 64, MSG_AC_RANGE},
        {"AC -1024", with(1, -1024), 2, 2, table.data(), 1.0 / 64, MSG_AC_RANGE},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        Status st;
        EXPECT_EQ(j_uniward(b.coefficients.data(), b.by, b.bx, b.table, b.sigma, plus.data(),
                            minus.data(), nullptr, &st),
                  1);
        // uerd must refuse the same input with the same text. It takes no sigma, so that field is
        // valid in all these cases and bad values are tried separately below.
        EXPECT_STREQ(st.text, b.message);
        EXPECT_EQ(uerd(b.coefficients.data(), b.by, b.bx, b.table, plus.data(), minus.data(),
                       nullptr, &st),
                  1);
        EXPECT_STREQ(st.text, b.message);
    }
    Status st;
    // NaN compares false with everything, so a test for sigma <= 0 alone would let it through.
    for (double sigma : {0.0, -1.0, INF, std::nan("")}) {
        EXPECT_EQ(
            j_uniward(c.data(), 2, 2, table.data(), sigma, plus.data(), minus.data(), nullptr, &st),
            1);
        EXPECT_STREQ(st.text, MSG_SIGMA);
    }
    // Empty planes: nothing to price.
    EXPECT_EQ(j_uniward(nullptr, 0, 7, table.data(), 1.0 / 64, nullptr, nullptr, nullptr, &st), 0);
    // One zero dimension is enough for an empty plane, and the null arrays must then be accepted.
    EXPECT_EQ(uerd(nullptr, 3, 0, table.data(), nullptr, nullptr, nullptr, &st), 0);
    EXPECT_EQ(si_uniward(nullptr, 0, 5, table.data(), nullptr, nullptr, nullptr, nullptr, &st), 0);

    const uint8_t pixels[64] = {};
    int16_t cover[64];
    // The third case rounds up to (8 * MAX_BLOCKS + 8) / 8 = MAX_BLOCKS + 1 blocks, one more than
    // allowed, though its last block has a single row of real pixels.
    struct BadSide {
        int32_t rows, cols;
        const uint16_t *table;
        const char *message;
    } sides[] = {{-1, 8, table.data(), MSG_PICTURE_SIZE},
                 {8, -8, table.data(), MSG_PICTURE_SIZE},
                 {8 * MAX_BLOCKS + 1, 1, table.data(), MSG_PRECOVER_SIZE},
                 {8, 8, zeros.data(), MSG_TABLE_VALUE}};
    for (const BadSide &s : sides) {
        EXPECT_EQ(si_uniward(pixels, s.rows, s.cols, s.table, cover, plus.data(), minus.data(),
                             nullptr, &st),
                  1);
        EXPECT_STREQ(st.text, s.message);
    }
}

// Values that an 8-bit picture's DCT gives, and no others: for every mode, the blocks of
// the largest and smallest coefficient (127 where the basis is positive, -128 where it is
// negative, and the other way round) compressed at a range of steps are possible; one step
// past 1024 + q / 2 is not.
TEST(JpegCosts, PossibleCoefficients) {
    const int steps[] = {1, 2, 3, 7, 16, 99, 255, 550, 1000, 2047, 2048, 2049, 4950, 6050, 65535};
    for (int kl = 0; kl < 64; kl++) {
        double top = 0.0, bottom = 0.0;
        for (int m = 0; m < 8; m++)
            for (int n = 0; n < 8; n++) {
                const double b = dct(kl / 8, m) * dct(kl % 8, n);
                top += b > 0 ? 127 * b : -128 * b;
                bottom += b > 0 ? -128 * b : 127 * b;
            }
        EXPECT_LE(top, kl ? 1024.0 : 1016.0 + 1e-9) << kl;
        EXPECT_GE(bottom, -1024.0 - 1e-9) << kl;
        for (int q : steps) {
            SCOPED_TRACE(q);
            for (double f : {top, bottom})
                EXPECT_TRUE(coefficient_possible(int(std::lround(f / q)), kl, uint16_t(q))) << kl;
            const int past = int((1024 + q / 2.0) / q) + 1;
            EXPECT_FALSE(coefficient_possible(past, kl, uint16_t(q))) << kl;
            EXPECT_FALSE(coefficient_possible(-past, kl, uint16_t(q))) << kl;
            if (kl) {
                EXPECT_EQ(coefficient_possible(past - 1, kl, uint16_t(q)), past - 1 <= 1023);
            }
            EXPECT_TRUE(coefficient_possible(0, kl, uint16_t(q)));
        }
    }
    // The DC's top is lower: 64 samples of 127 give 1016.
    EXPECT_TRUE(coefficient_possible(1016, 0, 1));
    EXPECT_FALSE(coefficient_possible(1017, 0, 1));
    EXPECT_TRUE(coefficient_possible(1017, 1, 1));
    EXPECT_TRUE(coefficient_possible(-1024, 0, 1));
    // A step of 6050 (quality 1): a zero coefficient cannot move at all.
    EXPECT_FALSE(coefficient_possible(1, 63, 6050));
    EXPECT_FALSE(coefficient_possible(-1, 63, 6050));
}

// Decompressing a plane polls at every block row (J-UNIWARD's first phase), and stops there.
TEST(JpegCosts, DecompressionPolled) {
    const std::vector<uint16_t> table = luminance_table(75);
    const int64_t by = 40, bx = 3;
    std::vector<int16_t> c(size_t(64 * by * bx), 2);
    std::vector<double> picture(size_t(64 * by * bx));
    struct Count {
        int64_t polls = 0, stop_at = 0;
    } count;
    auto poll_fn = [](void *context) {
        Count *k = static_cast<Count *>(context);
        k->polls++;
        return int(k->stop_at != 0 && k->polls >= k->stop_at);
    };
    CostPoll poll = {poll_fn, &count};
    Status st;
    EXPECT_EQ(plane_decompress(c.data(), by, bx, table.data(), cost_kernels(COST_FORM_BEST),
                               picture.data(), &poll, &st),
              0);
    EXPECT_EQ(count.polls, by);
    count = Count{0, 7};
    EXPECT_EQ(plane_decompress(c.data(), by, bx, table.data(), cost_kernels(COST_FORM_BEST),
                               picture.data(), &poll, &st),
              1);
    EXPECT_STREQ(st.text, MSG_INTERRUPTED);
    EXPECT_EQ(count.polls, 7);
}

TEST(JpegCosts, BudgetAndCancel) {
    std::vector<uint16_t> table = luminance_table(75);
    std::vector<int16_t> c(4 * 64, 3);
    std::vector<uint8_t> pixels(256, 77);
    std::vector<double> plus(c.size()), minus(c.size());
    char expected[160];
    CostCall tight{};
    // 100 bytes are too few for any of the three functions even on four blocks, so each must fail.
    // In cancelled the budget stays 0, which sets no limit of this kind.
    tight.max_memory = 100;
    CostCall cancelled{};
    cancelled.cancel = cancel_now;
    Status st;
    EXPECT_EQ(
        j_uniward(c.data(), 2, 2, table.data(), 1.0 / 64, plus.data(), minus.data(), &tight, &st),
        1);
    // The byte count each function would report is not predicted here, so the format is filled
    // with 0 and just the first 18 characters of the texts are compared.
    std::snprintf(expected, sizeof expected, MSG_NO_MEMORY_FORMAT, 0ull);
    EXPECT_EQ(std::string(st.text).substr(0, 18), std::string(expected).substr(0, 18));
    EXPECT_EQ(uerd(c.data(), 2, 2, table.data(), plus.data(), minus.data(), &tight, &st), 1);
    // c is the cover output of this call, and the later j_uniward and uerd calls use the same
    // array as input.
    EXPECT_EQ(si_uniward(pixels.data(), 16, 16, table.data(), c.data(), plus.data(), minus.data(),
                         &tight, &st),
              1);
    EXPECT_EQ(std::string(st.text).substr(0, 18), std::string(expected).substr(0, 18));
    EXPECT_EQ(j_uniward(c.data(), 2, 2, table.data(), 1.0 / 64, plus.data(), minus.data(),
                        &cancelled, &st),
              1);
    EXPECT_STREQ(st.text, MSG_INTERRUPTED);
    EXPECT_EQ(uerd(c.data(), 2, 2, table.data(), plus.data(), minus.data(), &cancelled, &st), 1);
    EXPECT_STREQ(st.text, MSG_INTERRUPTED);
    EXPECT_EQ(si_uniward(pixels.data(), 16, 16, table.data(), c.data(), plus.data(), minus.data(),
                         &cancelled, &st),
              1);
    EXPECT_STREQ(st.text, MSG_INTERRUPTED);
}

} // namespace
