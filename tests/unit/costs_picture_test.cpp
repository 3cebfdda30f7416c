// The picture costs against their definitions, computed the slow way on crops of real
// photographs: change one pixel, take the residuals of the whole picture (mirror padded, so
// a change near the border also changes its mirror copies), and sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "costs_internal.h"
#include "quill/costs.h"
#include "quill/ternary.h"
#include "wavelet.h"

using namespace quill;

namespace {

// The price of a forbidden change. Prices are compared with it by ==, so a NaN or a merely huge
// number does not pass for it.
const double INF = std::numeric_limits<double>::infinity();

// Row-major: pixel (y, x) is p[y * cols + x], so 0 <= y < rows and 0 <= x < cols must hold
// already; at() checks no bounds. A picture with rows == 0 is how read_pgm reports failure.
struct Picture {
    int32_t rows = 0, cols = 0;
    std::vector<uint8_t> p;
    uint8_t at(int64_t y, int64_t x) const { return p[size_t(y * cols + x)]; }
};

// A binary PGM (P5, maxval 255) of tests/data.
Picture read_pgm(const char *name) {
    Picture pic;
    const std::string path = std::string(QUILL_TEST_DATA) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return pic;
    int maxval = 0;
    // The header gives the width before the height, hence cols first. A comment line in the header
    // stops the scan with fewer than 3 numbers, and the picture comes back empty.
    if (std::fscanf(f, "P5 %d %d %d", &pic.cols, &pic.rows, &maxval) == 3 && maxval == 255) {
        // Exactly one whitespace byte separates maxval from the pixels, and %d leaves it unread.
        // Without this call the whole picture would be shifted by one byte.
        std::fgetc(f);
        pic.p.resize(size_t(pic.rows) * pic.cols);
        if (std::fread(pic.p.data(), 1, pic.p.size(), f) != pic.p.size()) pic.p.clear();
    }
    std::fclose(f);
    // The header may have set the sizes before the pixels failed to read. Resetting them lets
    // callers detect every failure by looking at rows alone.
    if (pic.p.empty()) pic.rows = pic.cols = 0;
    return pic;
}

// The rectangle must lie inside src, since nothing here clips it: crop(camera, 3, 40, 7, 7) takes
// rows 3 to 9 and columns 40 to 46. The loop order makes the appended pixels row-major.
Picture crop(const Picture &src, int32_t y0, int32_t x0, int32_t rows, int32_t cols) {
    Picture c;
    c.rows = rows;
    c.cols = cols;
    for (int32_t y = 0; y < rows; y++)
        for (int32_t x = 0; x < cols; x++) c.p.push_back(src.at(y0 + y, x0 + x));
    return c;
}

// Mirrors with the edge sample repeated: for n = 5, -1 gives 0, -2 gives 1 and 5 gives 4. One
// reflection is not enough when the picture is smaller than the filter, hence the loop: for n = 3,
// -7 goes to 6, then -1, then 0. n must be positive, or the loop never ends.
int64_t mirror_index(int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
    return i;
}

// The three 16 x 16 kernels K_ab = first[a] second[b].
struct Kernels2d {
    // k[m][a][b]: a runs along the rows and b along the columns.
    double k[3][16][16];
};
// Each kernel has the high-pass filter in at least one direction, so a flat neighbourhood gives a
// zero residual up to rounding.
Kernels2d kernels_2d() {
    const double *first[3] = {WAVELET_LOW, WAVELET_HIGH, WAVELET_HIGH};
    const double *second[3] = {WAVELET_HIGH, WAVELET_LOW, WAVELET_HIGH};
    Kernels2d K;
    for (int m = 0; m < 3; m++)
        for (int a = 0; a < 16; a++)
            for (int b = 0; b < 16; b++) K.k[m][a][b] = first[m][a] * second[m][b];
    return K;
}

// W[u][v] = sum_ab K[a][b] x[mirror(u - a + s)][mirror(v - b + s)] of a whole picture.
std::vector<double> residual(const double (*K)[16], const std::vector<double> &x, int64_t rows,
                             int64_t cols, int s) {
    std::vector<double> w(size_t(rows * cols), 0.0);
    for (int64_t u = 0; u < rows; u++)
        for (int64_t v = 0; v < cols; v++) {
            // A true convolution, with the indices running against the kernel: position u reads
            // rows u + s - 15 to u + s. The shift s only decides which output position a
            // neighbourhood is stored at, plus what happens at the borders.
            double sum = 0.0;
            for (int a = 0; a < 16; a++) {
                const int64_t i = mirror_index(u - a + s, rows);
                for (int b = 0; b < 16; b++)
                    sum += K[a][b] * x[size_t(i * cols + mirror_index(v - b + s, cols))];
            }
            w[size_t(u * cols + v)] = sum;
        }
    return w;
}

// The residual of a picture that is 1 at (i, j) and 0 elsewhere: the change that a unit
// change of pixel (i, j) makes to W, by linearity (W(Y) - W(X) = W(Y - X), without
// subtracting two large sums). Terms of zero samples are skipped.
std::vector<double> change_residual(const double (*K)[16], int64_t i, int64_t j, int64_t rows,
                                    int64_t cols, int s) {
    // Contributions are added because several taps can land on the same pixel through the mirror.
    // With s = 8, u = 0 and i = 0, tap a = 8 reads row 0 and tap a = 9 reads row -1, which mirrors
    // to 0 as well; in a 1 x 1 picture all 256 taps read the one pixel.
    std::vector<double> w(size_t(rows * cols), 0.0);
    for (int64_t u = 0; u < rows; u++)
        for (int a = 0; a < 16; a++) {
            if (mirror_index(u - a + s, rows) != i) continue;
            for (int64_t v = 0; v < cols; v++)
                for (int b = 0; b < 16; b++)
                    if (mirror_index(v - b + s, cols) == j) w[size_t(u * cols + v)] += K[a][b];
        }
    return w;
}

// One price serves +1 and -1 because only the absolute change of the residuals enters, and that is
// the same for both signs. The range ends are not handled here; expect_prices puts the infinities
// in.
struct Slow {
    std::vector<double> uniward, wow; // one price per pixel, both directions
};

// The residuals w of the unchanged picture are computed once, then each pixel is priced against
// all n positions for each kernel. The work grows with the square of the pixel count, so only
// small pictures are practical.
Slow slow_wavelet_costs(const Picture &pic, double sigma) {
    const Kernels2d K = kernels_2d();
    const int64_t rows = pic.rows, cols = pic.cols, n = rows * cols;
    std::vector<double> x(pic.p.begin(), pic.p.end());
    std::vector<double> w[3];
    for (int m = 0; m < 3; m++) w[m] = residual(K.k[m], x, rows, cols, WAVELET_ORIGIN);
    Slow slow;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) {
            double d = 0.0, wow = 0.0;
            for (int m = 0; m < 3; m++) {
                const std::vector<double> dw =
                    change_residual(K.k[m], i, j, rows, cols, WAVELET_ORIGIN);
                double xi = 0.0;
                for (int64_t t = 0; t < n; t++) {
                    // S-UNIWARD sums the relative change over positions and kernels together. A
                    // positive sigma keeps the denominator away from 0 where the residual
                    // vanishes.
                    d += std::fabs(dw[size_t(t)]) / (sigma + std::fabs(w[m][size_t(t)]));
                    // Residuals below 1e-9 are the rounding of an exact 0 (flat parts).
                    const double a = std::fabs(w[m][size_t(t)]);
                    xi += (a < 1e-9 ? 0.0 : a) * std::fabs(dw[size_t(t)]);
                }
                // WOW adds reciprocals, one per kernel: xi of 2, 4 and 0.5 give 0.5 + 0.25 + 2 =
                // 2.75. If one kernel sees only zero residuals around the pixel, xi is 0 and the
                // price is +Inf. That is why tiny residuals are zeroed above: otherwise the result
                // would be a huge finite number made of rounding.
                wow += 1.0 / xi;
            }
            slow.uniward.push_back(d);
            slow.wow.push_back(wow);
        }
    return slow;
}

// Fast against slow: relative 1e-9 (or 1e-12 absolute: the 1 x 1 picture's S-UNIWARD price
// is 0 in exact arithmetic, the high-pass filter summing to 0, and both are rounding), +Inf
// exactly for +1 at 255 and -1 at 0.
void expect_prices(const Picture &pic, const std::vector<double> &slow,
                   const std::vector<double> &plus, const std::vector<double> &minus,
                   const char *what) {
    int64_t bad = 0;
    for (size_t i = 0; i < pic.p.size(); i++) {
        // slow[i] may itself be +Inf, as for WOW in flat parts, and then both directions are
        // expected to be infinite.
        const double expect_plus = pic.p[i] == 255 ? INF : slow[i];
        const double expect_minus = pic.p[i] == 0 ? INF : slow[i];
        const double got[2] = {plus[i], minus[i]}, want[2] = {expect_plus, expect_minus};
        for (int k = 0; k < 2; k++) {
            // Infinities need their own branch: Inf - Inf is NaN, which would fail the tolerance
            // test even for a correct price. A NaN in got fails in either branch.
            const bool ok = std::isinf(want[k])
                                ? got[k] == INF
                                : std::fabs(got[k] - want[k]) <= 1e-9 * std::fabs(want[k]) + 1e-12;
            // The counter moves only on a mismatch. The first five are printed in detail and the
            // rest only counted, so a broken form does not flood the log.
            if (!ok && bad++ < 5)
                ADD_FAILURE() << what << " " << pic.rows << "x" << pic.cols << " pixel " << i
                              << (k ? " -1: " : " +1: ") << got[k] << " want " << want[k];
        }
    }
    EXPECT_EQ(bad, 0) << what;
}

// An empty result means the data files could not be read, so callers must assert that it is not
// empty; otherwise their loops would run zero times and pass. The 64-row bound keeps the camera
// crops, which end at row 48, inside the picture.
std::vector<Picture> test_pictures() {
    const Picture camera = read_pgm("camera_crop.pgm");
    const Picture coffee = read_pgm("coffee_crop.pgm");
    if (camera.rows < 64 || coffee.rows == 0) return {};
    // The photographs' crops, and pictures smaller than the filters (1 x 1, 7 x 7, lines).
    return {crop(camera, 16, 16, 32, 32), coffee,
            crop(camera, 30, 30, 1, 1),   crop(camera, 3, 40, 7, 7),
            crop(coffee, 0, 0, 2, 37),    crop(camera, 5, 9, 19, 3)};
}

// A unit-energy low-pass filter summing to sqrt(2), and its high-pass partner, which is the same
// filter reversed with alternating signs: HIGH[0] = -LOW[15], HIGH[1] = LOW[14]. The partner is
// compared exactly, since changing a sign does not round.
TEST(PictureCosts, WaveletFilterBank) {
    double sum = 0.0, squares = 0.0;
    for (int a = 0; a < 16; a++) {
        sum += WAVELET_LOW[a];
        squares += WAVELET_LOW[a] * WAVELET_LOW[a];
        EXPECT_EQ(WAVELET_HIGH[a], (a % 2 ? 1.0 : -1.0) * WAVELET_LOW[15 - a]) << a;
    }
    EXPECT_NEAR(sum, std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(squares, 1.0, 1e-15);
}

TEST(PictureCosts, WaveletCostsMatchTheirDefinition) {
    const std::vector<Picture> pictures = test_pictures();
    ASSERT_FALSE(pictures.empty()) << "tests/data crops missing";
    for (const Picture &pic : pictures) {
        const size_t n = pic.p.size();
        for (double sigma : {1.0, 0.25}) {
            const Slow slow = slow_wavelet_costs(pic, sigma);
            std::vector<double> plus(n), minus(n);
            Status st;
            ASSERT_EQ(s_uniward(pic.p.data(), pic.rows, pic.cols, sigma, plus.data(), minus.data(),
                                nullptr, &st),
                      0)
                << st.text;
            expect_prices(pic, slow.uniward, plus, minus, "s_uniward");
            // WOW takes no sigma, so comparing it once per picture is enough.
            if (sigma != 1.0) continue;
            ASSERT_EQ(
                wow(pic.p.data(), pic.rows, pic.cols, plus.data(), minus.data(), nullptr, &st), 0)
                << st.text;
            expect_prices(pic, slow.wow, plus, minus, "wow");
        }
    }
}

using WaveletEntry = int (*)(const Picture &, int origin, CostForm form, double *plus,
                             double *minus, Status *status);
// Sigma is fixed at 1 so that both costs fit one function pointer type and the tests below can
// loop over them.
int run_s_uniward(const Picture &p, int origin, CostForm form, double *plus, double *minus,
                  Status *st) {
    return s_uniward_with(p.p.data(), p.rows, p.cols, 1.0, origin, form, plus, minus, nullptr, st);
}
int run_wow(const Picture &p, int origin, CostForm form, double *plus, double *minus, Status *st) {
    return wow_with(p.p.data(), p.rows, p.cols, origin, form, plus, minus, nullptr, st);
}
const WaveletEntry WAVELET_ENTRIES[2] = {run_s_uniward, run_wow};

TEST(PictureCosts, WaveletFormsGiveTheSameBits) {
    const Picture camera = read_pgm("camera_crop.pgm");
    ASSERT_EQ(camera.rows, 64);
    // Widths around the vector blocks (32 doubles for AVX-512) and their tails.
    const Picture pictures[] = {camera, crop(camera, 1, 2, 61, 45), crop(camera, 0, 0, 33, 31)};
    // Widths 64, 45 and 31 are two blocks of 32, one block with 13 left over, and less than one
    // block.
    for (const WaveletEntry entry : WAVELET_ENTRIES)
        for (const Picture &pic : pictures) {
            const size_t n = pic.p.size();
            std::vector<double> plus0(n), minus0(n), plus(n), minus(n);
            Status st;
            ASSERT_EQ(
                entry(pic, WAVELET_ORIGIN, COST_FORM_SCALAR, plus0.data(), minus0.data(), &st), 0);
            for (int f = 1; f < COST_FORM_COUNT; f++) {
                // A form this machine cannot run is skipped, so the test covers less there and
                // still passes.
                if (!cost_form_available(CostForm(f))) continue;
                ASSERT_EQ(entry(pic, WAVELET_ORIGIN, CostForm(f), plus.data(), minus.data(), &st),
                          0);
                // Comparing bytes is stricter than ==: it tells -0.0 from 0.0 and allows no
                // difference in the last bit. A form that adds the same terms in another order can
                // fail here while still passing the tolerance of expect_prices.
                EXPECT_EQ(std::memcmp(plus.data(), plus0.data(), n * sizeof(double)), 0)
                    << cost_form_name(CostForm(f));
                EXPECT_EQ(std::memcmp(minus.data(), minus0.data(), n * sizeof(double)), 0)
                    << cost_form_name(CostForm(f));
            }
        }
}

// Moving the origin shifts the residuals and their changes together, so a sum over all positions
// stays the same until the mirror is involved. A change of pixel i reaches residuals that read
// pixels i - 15 to i + 15. For rows 16 to 47 that is 1 to 62, inside the 64 rows, and the same
// holds for columns.
TEST(PictureCosts, InteriorPricesDoNotDependOnTheOrigin) {
    const Picture pic = read_pgm("camera_crop.pgm");
    ASSERT_EQ(pic.rows, 64);
    const size_t n = pic.p.size();
    for (const WaveletEntry entry : WAVELET_ENTRIES) {
        std::vector<double> p8(n), m8(n), p(n), m(n);
        Status st;
        ASSERT_EQ(entry(pic, WAVELET_ORIGIN, COST_FORM_BEST, p8.data(), m8.data(), &st), 0);
        for (int origin : {WAVELET_ORIGIN - 1, WAVELET_ORIGIN + 1}) {
            ASSERT_EQ(entry(pic, origin, COST_FORM_BEST, p.data(), m.data(), &st), 0);
            int64_t border_moved = 0;
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++) {
                    const size_t i = size_t(y * 64 + x);
                    if (y >= 16 && y < 48 && x >= 16 && x < 48)
                        EXPECT_NEAR(p[i], p8[i], 1e-12 * p8[i]) << origin << " " << y << "," << x;
                    else
                        border_moved += std::fabs(p[i] - p8[i]) > 1e-6 * p8[i];
                }
            // The border does depend on it: the interior's agreement is not a constant.
            EXPECT_GT(border_moved, 100) << origin;
        }
    }
}

// hill_prices gives one price per pixel and hill the two directions. This ties the two to each
// other and checks the range ends; it does not check rho against a definition of its own.
TEST(PictureCosts, HillGivesBothPricesWithTheRangeEndsForbidden) {
    const Picture pic = read_pgm("coffee_crop.pgm");
    ASSERT_GT(pic.rows, 0);
    const size_t n = pic.p.size();
    std::vector<double> rho(n), plus(n), minus(n);
    Status st;
    ASSERT_EQ(hill_prices(pic.p.data(), pic.rows, pic.cols, rho.data(), &st), 0);
    ASSERT_EQ(hill(pic.p.data(), pic.rows, pic.cols, plus.data(), minus.data(), nullptr, &st), 0);
    expect_prices(pic, rho, plus, minus, "hill");
}

// MiPOD's Fisher information by its definition: the Wiener residual from explicit 2 x 2
// windows, and for each pixel the p x p block y, its least-squares fit G (G^T G)^-1 G^T y on
// the smooth DCT patterns solved as normal equations, and the floored variance of y minus
// the fit.
std::vector<double> slow_mipod_fisher(const Picture &pic, const MipodOptions &o) {
    const int64_t rows = pic.rows, cols = pic.cols, n = rows * cols;
    std::vector<double> mean(static_cast<size_t>(n)), var(mean), r(mean);
    // nu becomes the mean of the local variances and serves as the noise level of the whole
    // picture. It must be complete before any gain is computed, hence two separate passes.
    double nu = 0.0;
    for (int64_t u = 0; u < rows; u++)
        for (int64_t v = 0; v < cols; v++) {
            double w[4], s = 0.0, d = 0.0;
            for (int k = 0; k < 4; k++) {
                // k / 2 and k % 2 walk the offsets (0,0), (0,1), (1,0), (1,1), so the window
                // extends down and right from the pixel and is mirrored past the last row and
                // column.
                w[k] = pic.at(mirror_index(u + k / 2, rows), mirror_index(v + k % 2, cols));
                s += w[k];
            }
            const size_t i = size_t(u * cols + v);
            mean[i] = s / 4;
            for (int k = 0; k < 4; k++) d += (w[k] - mean[i]) * (w[k] - mean[i]);
            var[i] = d / 4;
            nu += var[i] / double(n);
        }
    for (size_t i = 0; i < size_t(n); i++) {
        // With nu = 4, a local variance of 16 gives gain 12 / 16 = 0.75 and leaves a quarter of
        // the pixel's deviation from its mean as residual; a variance of 3 gives gain 0 and leaves
        // all of it. Both terms are 0 only in a picture without variation, where the gain is set
        // to 0 instead of 0 / 0.
        const double top = std::max(var[i] - nu, 0.0), bottom = std::max(var[i], nu);
        const double gain = bottom > 0 ? top / bottom : 0.0;
        r[i] = pic.p[i] - (mean[i] + gain * (pic.p[i] - mean[i]));
    }
    // For an odd block the window is centred on the pixel: p = 5 gives h = 2 and offsets -2 to 2.
    const int p = o.block, h = p / 2, pp = p * p;
    const double pi = 3.14159265358979323846;
    std::vector<std::vector<double>> G; // the patterns with a + b < degree
    for (int a = 0; a < p; a++)
        for (int b = 0; b < p; b++) {
            // Keeps the low-frequency triangle: degree 3 leaves 1 + 2 + 3 = 6 patterns.
            if (a + b >= o.degree) continue;
            // The scale factors make this the orthonormal DCT-II basis, so G^T G is the identity
            // up to rounding. The solver below does not rely on that.
            std::vector<double> g(static_cast<size_t>(pp));
            for (int i = 0; i < p; i++)
                for (int j = 0; j < p; j++)
                    g[size_t(i * p + j)] = (a ? 1.0 : std::sqrt(0.5)) * (b ? 1.0 : std::sqrt(0.5)) *
                                           (2.0 / p) * std::cos((2 * i + 1) * a * pi / (2.0 * p)) *
                                           std::cos((2 * j + 1) * b * pi / (2.0 * p));
            G.push_back(g);
        }
    const size_t q = G.size();
    std::vector<double> fisher;
    for (int64_t u = 0; u < rows; u++)
        for (int64_t v = 0; v < cols; v++) {
            std::vector<double> y(static_cast<size_t>(pp));
            for (int i = 0; i < p; i++)
                for (int j = 0; j < p; j++)
                    y[size_t(i * p + j)] = r[size_t(mirror_index(u - h + i, rows) * cols +
                                                    mirror_index(v - h + j, cols))];
            // (G^T G) x = G^T y by Gaussian elimination with partial pivoting.
            std::vector<std::vector<double>> A(q, std::vector<double>(q + 1));
            // Column q of A holds the right-hand side G^T y, so row swaps and eliminations carry
            // it along with the matrix.
            for (size_t a = 0; a < q; a++) {
                for (size_t b = 0; b < q; b++)
                    for (int t = 0; t < pp; t++) A[a][b] += G[a][size_t(t)] * G[b][size_t(t)];
                for (int t = 0; t < pp; t++) A[a][q] += G[a][size_t(t)] * y[size_t(t)];
            }
            for (size_t c = 0; c < q; c++) {
                size_t best = c;
                for (size_t i = c + 1; i < q; i++)
                    if (std::fabs(A[i][c]) > std::fabs(A[best][c])) best = i;
                std::swap(A[c], A[best]);
                for (size_t i = c + 1; i < q; i++) {
                    const double f = A[i][c] / A[c][c];
                    // k runs up to and including q, so the right-hand side is reduced too.
                    for (size_t k = c; k <= q; k++) A[i][k] -= f * A[c][k];
                }
            }
            std::vector<double> x(q);
            // Back substitution from the last unknown to the first. The decrement sits in the
            // condition because c is unsigned and a test for c >= 0 would never fail.
            for (size_t c = q; c-- > 0;) {
                double s = A[c][q];
                for (size_t k = c + 1; k < q; k++) s -= A[c][k] * x[k];
                x[c] = s / A[c][c];
            }
            double e2 = 0.0;
            for (int t = 0; t < pp; t++) {
                double fit = 0.0;
                for (size_t k = 0; k < q; k++) fit += G[k][size_t(t)] * x[k];
                e2 += (y[size_t(t)] - fit) * (y[size_t(t)] - fit);
            }
            // Fitting q patterns uses up q degrees of freedom: block 5 with degree 3 divides by 25
            // - 6 = 19. This needs q < pp, so at least one pattern must stay out of the fit. The
            // floor bounds the information where the fit is perfect: 0.5 allows at most 2 / 0.25 =
            // 8.
            const double s2 = std::max(e2 / double(pp - int(q)), o.floor);
            fisher.push_back(2.0 / (s2 * s2));
        }
    return fisher;
}

// The price with rho (e^rho + 2) = c, by bisection.
double slow_mipod_price(double c) {
    // The root lies in this bracket: the left side is 0 at rho = 0, and at rho = c / 3 it is at
    // least c because e^rho >= 1. For c = 0 the bracket is a single point and the result is 0.
    double lo = 0.0, hi = c / 3.0;
    for (int it = 0; it < 2000; it++) {
        const double mid = 0.5 * (lo + hi);
        // Stops once no double lies strictly between the ends, so the answer is as exact as the
        // format allows; the iteration count is only a cap.
        if (mid <= lo || mid >= hi) break;
        (mid * (std::exp(mid) + 2.0) < c ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The +-1 sender's change rate for a price at lambda = 1, and H3 of a rate in bits.
double sender_beta(double rho) {
    // The rate falls from 1/3 at price 0 to 0 at an infinite price, where exp(-Inf) is 0.
    return std::exp(-rho) / (1.0 + 2.0 * std::exp(-rho));
}
double h3_bits(double beta) {
    return beta > 0 ? -2 * beta * std::log2(beta) - (1 - 2 * beta) * std::log2(1 - 2 * beta) : 0.0;
}

TEST(PictureCosts, MipodMatchesItsDefinition) {
    const std::vector<Picture> pictures = test_pictures();
    ASSERT_FALSE(pictures.empty()) << "tests/data crops missing";
    const MipodOptions options[2] = {mipod_defaults(), MipodOptions{5, 3, 0.5}};
    for (const Picture &pic : pictures)
        for (const MipodOptions &o : options) {
            const std::vector<double> fisher = slow_mipod_fisher(pic, o);
            for (double payload : {0.4, 0.05, 1.2}) {
                const size_t n = pic.p.size();
                // The message length is a whole number of bits, so small pictures can round down
                // to none: 0.4 on the 1 x 1 picture gives m = 0, and every price must then be
                // infinite.
                const double m = std::round(payload * double(n));
                std::vector<double> plus(n), minus(n), slow(n);
                double lambda = 0.0;
                Status st;
                ASSERT_EQ(mipod_with(pic.p.data(), pic.rows, pic.cols, payload, &o, COST_FORM_BEST,
                                     plus.data(), minus.data(), &lambda, nullptr, &st),
                          0)
                    << st.text;
                // The prices solve the change-rate equation at the lambda found...
                for (size_t i = 0; i < n; i++)
                    slow[i] = m == 0 ? INF : slow_mipod_price(lambda * fisher[i]);
                // The expected prices use the lambda that mipod_with itself returned, so a wrong
                // lambda with matching prices would pass here. The sum of bits below is what pins
                // lambda down.
                expect_prices(pic, slow, plus, minus, "mipod");
                // ...and, turned back into change rates by the sender at lambda = 1, carry m
                // bits: beta I = (1 / lambda) ln((1 - 2 beta) / beta), sum H3(beta) = m.
                double bits = 0.0;
                for (size_t i = 0; i < n; i++) {
                    // At 0 and 255 one direction is infinite, and the minimum recovers the pixel's
                    // price from the other.
                    const double rho = std::min(plus[i], minus[i]), beta = sender_beta(rho);
                    if (m > 0) {
                        // For beta = sender_beta(rho) the ratio (1 - 2 beta) / beta is e^rho, so
                        // the right side is rho itself, and the tolerance is relative to it.
                        // Without a message rho is infinite and the comparison means nothing,
                        // hence the test on m.
                        EXPECT_NEAR(beta * fisher[i] * lambda, std::log((1 - 2 * beta) / beta),
                                    1e-9 * rho);
                    }
                    bits += h3_bits(beta);
                }
                EXPECT_NEAR(bits, m, 1e-9 * m + 1e-12) << pic.rows << "x" << pic.cols;
            }
        }
}

TEST(PictureCosts, MipodFormsGiveTheSameBits) {
    const Picture camera = read_pgm("camera_crop.pgm");
    ASSERT_EQ(camera.rows, 64);
    const Picture pictures[] = {camera, crop(camera, 1, 2, 61, 45)};
    const MipodOptions o = mipod_defaults();
    for (const Picture &pic : pictures) {
        const size_t n = pic.p.size();
        std::vector<double> p0(n), m0(n), p1(n), m1(n);
        double l0 = 0, l1 = 0;
        Status st;
        ASSERT_EQ(mipod_with(pic.p.data(), pic.rows, pic.cols, 0.4, &o, COST_FORM_SCALAR, p0.data(),
                             m0.data(), &l0, nullptr, &st),
                  0);
        for (int f = 1; f < COST_FORM_COUNT; f++) {
            if (!cost_form_available(CostForm(f))) continue;
            ASSERT_EQ(mipod_with(pic.p.data(), pic.rows, pic.cols, 0.4, &o, CostForm(f), p1.data(),
                                 m1.data(), &l1, nullptr, &st),
                      0);
            // Lambda scales the Fisher information of all pixels, so it must agree exactly before
            // the prices can be bit-identical.
            EXPECT_EQ(l0, l1) << cost_form_name(CostForm(f));
            EXPECT_EQ(std::memcmp(p0.data(), p1.data(), n * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(m0.data(), m1.data(), n * sizeof(double)), 0);
        }
    }
}

TEST(PictureCosts, MipodRefusesBadPayloadsAndOptions) {
    const Picture pic = read_pgm("coffee_crop.pgm");
    ASSERT_GT(pic.rows, 0);
    const size_t n = pic.p.size();
    std::vector<double> plus(n), minus(n);
    Status st;
    const MipodOptions d = mipod_defaults();
    struct Bad {
        double payload;
        MipodOptions options;
        const char *message;
    };
    // Options are listed as block, degree, floor, and each row breaks one rule. With block 9, a +
    // b is at most 16, so degree 17 takes all 81 patterns and leaves no residual to measure; block
    // 1 with degree 1 does the same with its single pattern.
    const Bad bad[] = {
        {std::nan(""), d, MSG_PAYLOAD_VALUE},
        {-0.1, d, MSG_PAYLOAD_VALUE},
        {INF, d, MSG_PAYLOAD_VALUE},
        {1.59, d, MSG_MIPOD_CAPACITY}, // above log2(3) bits per pixel
        {0.4, {0, 9, 0.01}, MSG_MIPOD_BLOCK},
        {0.4, {8, 9, 0.01}, MSG_MIPOD_BLOCK},
        {0.4, {65, 9, 0.01}, MSG_MIPOD_BLOCK},
        {0.4, {9, -1, 0.01}, MSG_MIPOD_DEGREE},
        {0.4, {9, 17, 0.01}, MSG_MIPOD_DEGREE}, // every pattern smooth: nothing left
        {0.4, {1, 1, 0.01}, MSG_MIPOD_DEGREE},
        {0.4, {9, 9, 0.0}, MSG_MIPOD_FLOOR},
        {0.4, {9, 9, std::nan("")}, MSG_MIPOD_FLOOR},
        {0.4, {9, 9, 1e11}, MSG_MIPOD_FLOOR},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(mipod(pic.p.data(), pic.rows, pic.cols, b.payload, &b.options, plus.data(),
                        minus.data(), nullptr, &st),
                  1)
            << b.message;
        EXPECT_STREQ(st.text, b.message);
    }
    // Just below the capacity; and no payload at all, where every change is forbidden.
    ASSERT_EQ(mipod(pic.p.data(), pic.rows, pic.cols, 1.58, nullptr, plus.data(), minus.data(),
                    nullptr, &st),
              0)
        << st.text;
    // With payload 0 both directions are infinite at every pixel, not just at the range ends.
    ASSERT_EQ(mipod(pic.p.data(), pic.rows, pic.cols, 0.0, nullptr, plus.data(), minus.data(),
                    nullptr, &st),
              0);
    for (size_t i = 0; i < n; i++) EXPECT_TRUE(plus[i] == INF && minus[i] == INF) << i;
}

// Asks for cancellation at the first poll.
int cancel_now(void *) {
    return 1;
}

// Polls counted, and the call stopped at poll `stop_at` (0: never).
struct PollCount {
    int64_t polls = 0, stop_at = 0;
};

int count_poll(void *context) {
    PollCount *c = static_cast<PollCount *>(context);
    c->polls++;
    return c->stop_at != 0 && c->polls >= c->stop_at;
}

// Every cost polls in each pass over the rows, so that a cancel takes effect within a few
// rows' work whatever the picture's height (HILL polled only twice, before and between its
// passes); and a cancel at any poll stops the call at that poll.
TEST(PictureCosts, PolledInRows) {
    const Picture pic = read_pgm("coffee_crop.pgm");
    ASSERT_GT(pic.rows, 0);
    // A tall picture: the crop's first 16 columns, its rows repeated.
    const int32_t rows = 64 * int32_t(POLL_ROWS), cols = 16;
    std::vector<uint8_t> tall(size_t(rows) * cols);
    for (int32_t y = 0; y < rows; y++)
        for (int32_t x = 0; x < cols; x++) tall[size_t(y) * cols + x] = pic.at(y % pic.rows, x);
    std::vector<double> plus(tall.size()), minus(tall.size());
    using Entry =
        int (*)(const uint8_t *, int32_t, int32_t, double *, double *, const CostCall *, Status *);
    const struct {
        const char *name;
        Entry entry;
        int passes; // passes over the rows, each polled every POLL_ROWS rows
    } costs[] = {
        {"hill", hill, 5},
        {"wow", wow, 1},
        {"s-uniward",
         [](const uint8_t *p, int32_t r, int32_t c, double *a, double *b, const CostCall *call,
            Status *s) { return s_uniward(p, r, c, 1.0, a, b, call, s); },
         1},
        {"mipod",
         [](const uint8_t *p, int32_t r, int32_t c, double *a, double *b, const CostCall *call,
            Status *s) { return mipod(p, r, c, 0.4, nullptr, a, b, call, s); },
         1},
    };
    for (const auto &c : costs) {
        SCOPED_TRACE(c.name);
        PollCount count;
        CostCall call{};
        call.cancel = count_poll;
        call.cancel_context = &count;
        Status st;
        ASSERT_EQ(c.entry(tall.data(), rows, cols, plus.data(), minus.data(), &call, &st), 0);
        EXPECT_GE(count.polls, c.passes * rows / POLL_ROWS);
        const int64_t total = count.polls;
        for (int64_t k : {int64_t(1), total / 2, total}) {
            PollCount stop;
            stop.stop_at = k;
            call.cancel_context = &stop;
            EXPECT_EQ(c.entry(tall.data(), rows, cols, plus.data(), minus.data(), &call, &st), 1);
            EXPECT_STREQ(st.text, MSG_INTERRUPTED);
            EXPECT_EQ(stop.polls, k);
        }
    }
}

TEST(PictureCosts, HostileInputs) {
    const Picture pic = read_pgm("coffee_crop.pgm");
    ASSERT_GT(pic.rows, 0);
    const size_t n = pic.p.size();
    std::vector<double> plus(n, -1.0), minus(n, -1.0);
    Status st;
    using Entry =
        int (*)(const uint8_t *, int32_t, int32_t, double *, double *, const CostCall *, Status *);
    // The lambdas fix the extra parameter, sigma 1 or payload 0.4 with default options, so that
    // all four costs share one signature. They capture nothing, which is what lets them convert to
    // plain function pointers.
    const Entry entries[] = {
        hill, wow,
        [](const uint8_t *p, int32_t r, int32_t c, double *a, double *b, const CostCall *call,
           Status *s) { return s_uniward(p, r, c, 1.0, a, b, call, s); },
        [](const uint8_t *p, int32_t r, int32_t c, double *a, double *b, const CostCall *call,
           Status *s) { return mipod(p, r, c, 0.4, nullptr, a, b, call, s); }};
    for (const Entry entry : entries) {
        EXPECT_EQ(entry(pic.p.data(), -1, 5, plus.data(), minus.data(), nullptr, &st), 1);
        EXPECT_STREQ(st.text, MSG_PICTURE_SIZE);
        EXPECT_EQ(entry(pic.p.data(), 3, -2, plus.data(), minus.data(), nullptr, &st), 1);
        EXPECT_STREQ(st.text, MSG_PICTURE_SIZE);
        // Empty pictures: nothing to price, nothing written.
        EXPECT_EQ(entry(nullptr, 0, 5, nullptr, nullptr, nullptr, &st), 0);
        // Null pointers are passed on purpose: any access to the picture or the outputs would
        // crash the test.
        EXPECT_EQ(entry(nullptr, 7, 0, nullptr, nullptr, nullptr, &st), 0);
        CostCall call{};
        call.cancel = cancel_now;
        EXPECT_EQ(entry(pic.p.data(), pic.rows, pic.cols, plus.data(), minus.data(), &call, &st),
                  1);
        EXPECT_STREQ(st.text, MSG_INTERRUPTED);
        // Clears the cancel callback, which would otherwise still be set while the memory limit is
        // being tested.
        call = CostCall{};
        call.max_memory = 1000;
        EXPECT_EQ(entry(pic.p.data(), pic.rows, pic.cols, plus.data(), minus.data(), &call, &st),
                  1);
        // Only the first 17 characters, the length of the quoted phrase, are compared, so the rest
        // of the message is free to vary.
        EXPECT_EQ(std::strncmp(st.text, "Not enough memory", 17), 0) << st.text;
        // More than the machine has fails before anything is allocated.
        EXPECT_EQ(entry(nullptr, INT32_MAX, INT32_MAX, nullptr, nullptr, nullptr, &st), 1);
        // 2147483647 squared is about 4.6e18, which fits int64_t, but at 8 bytes a pixel the
        // total, about 3.7e19, fits no 64-bit integer. The null pointers also require the refusal
        // to come before any pixel is read.
        EXPECT_EQ(std::strncmp(st.text, "Not enough memory", 17), 0) << st.text;
    }
    // Zero would divide by 0 wherever a residual vanishes, and an infinite sigma would make every
    // price 0.
    for (double sigma : {0.0, -1.0, std::nan(""), INF}) {
        EXPECT_EQ(s_uniward(pic.p.data(), pic.rows, pic.cols, sigma, plus.data(), minus.data(),
                            nullptr, &st),
                  1);
        EXPECT_STREQ(st.text, MSG_SIGMA);
    }
}

} // namespace
