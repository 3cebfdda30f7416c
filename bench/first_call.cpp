// The first calls of a process against the repeated ones: a cost function called CALLS times
// in a row on one textured picture (12 megapixels unless ROWS COLS are given), each call's
// wall-clock and CPU time and the minor page faults it took printed as one JSON line. The
// first call maps and touches its heap; the later ones take the heap that the call before
// kept. Run it in a fresh process for every figure (scripts/bench does). Uses the public
// interface only, so that it can be built against an older revision of the library.
//   quill_first_call s_uniward|j_uniward|si_uniward CALLS [ROWS COLS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "quill/quill.h"
#include "textures.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

using namespace quill;

namespace {

long minor_faults() {
#if defined(__unix__) || defined(__APPLE__)
    rusage u;
    if (getrusage(RUSAGE_SELF, &u) == 0) return long(u.ru_minflt);
#endif
    return -1;
}

// Quantised coefficients without a quill call before the timed ones: a Laplacian-like spread
// that narrows with the frequency, DC around 0.
std::vector<int16_t> synthetic_coefficients(size_t count) {
    std::vector<int16_t> c(count);
    uint64_t state = 12345;
    for (size_t i = 0; i < count; i++) {
        const int kl = int(i % 64);
        const double u = quill_bench::uniform01(&state) - 0.5;
        const double scale = kl == 0 ? 60.0 : 8.0 / (1 + (kl / 8) + (kl % 8));
        const double v = -scale * std::copysign(std::log(1.0 - 2.0 * std::fabs(u)), u);
        c[i] = int16_t(std::lround(v < -200 ? -200 : v > 200 ? 200 : v));
    }
    return c;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: quill_first_call s_uniward|j_uniward|si_uniward CALLS "
                             "[ROWS COLS]\n");
        return 2;
    }
    const std::string cost = argv[1];
    const int calls = std::atoi(argv[2]);
    const int32_t rows = argc == 5 ? std::atoi(argv[3]) / 8 * 8 : 3000;
    const int32_t cols = argc == 5 ? std::atoi(argv[4]) / 8 * 8 : 4000;
    if ((cost != "s_uniward" && cost != "j_uniward" && cost != "si_uniward") || calls < 1 ||
        rows < 8 || cols < 8) {
        std::fprintf(stderr, "quill_first_call: bad arguments\n");
        return 2;
    }
    const size_t n = size_t(rows) * size_t(cols);
    const std::vector<uint8_t> picture = quill_bench::textured_picture(rows, cols, 3);
    const std::vector<uint16_t> table = quill_bench::quality_75();
    std::vector<int16_t> coefficients =
        cost == "j_uniward" ? synthetic_coefficients(n) : std::vector<int16_t>(n);
    std::vector<double> plus(n), minus(n); // the caller's arrays, touched before the calls
    std::string seconds, cpu, faults;
    for (int i = 0; i < calls; i++) {
        Status st;
        const long f0 = minor_faults();
        const std::clock_t c0 = std::clock();
        const auto t0 = std::chrono::steady_clock::now();
        int failed;
        if (cost == "s_uniward") {
            failed =
                s_uniward(picture.data(), rows, cols, 1.0, plus.data(), minus.data(), nullptr, &st);
        } else if (cost == "j_uniward") {
            failed = j_uniward(coefficients.data(), rows / 8, cols / 8, table.data(), 1.0 / 64,
                               plus.data(), minus.data(), nullptr, &st);
        } else {
            failed = si_uniward(picture.data(), rows, cols, table.data(), coefficients.data(),
                                plus.data(), minus.data(), nullptr, &st);
        }
        const auto t1 = std::chrono::steady_clock::now();
        const std::clock_t c1 = std::clock();
        const long f1 = minor_faults();
        if (failed) {
            std::fprintf(stderr, "quill_first_call: %s\n", st.text);
            return 1;
        }
        char part[64];
        std::snprintf(part, sizeof part, "%s%.4f", i ? ", " : "",
                      std::chrono::duration<double>(t1 - t0).count());
        seconds += part;
        std::snprintf(part, sizeof part, "%s%.4f", i ? ", " : "", double(c1 - c0) / CLOCKS_PER_SEC);
        cpu += part;
        std::snprintf(part, sizeof part, "%s%ld", i ? ", " : "", f0 < 0 ? -1 : f1 - f0);
        faults += part;
    }
    std::printf("{\"cost\": \"%s\", \"rows\": %d, \"cols\": %d, \"seconds\": [%s], "
                "\"cpu_seconds\": [%s], \"minor_faults\": [%s]}\n",
                cost.c_str(), rows, cols, seconds.c_str(), cpu.c_str(), faults.c_str());
    return 0;
}
