// Outputs that the parity-check matrix does not fix, pinned as digests on fixed inputs:
// every cost function's prices (in every form of its kernels), the ±1 embedder's stego
// vectors and lambda, and the simulator's stego vector and distortion. A compiler, a flag
// (contraction into fused multiply-adds, say) or a form that changes one bit fails here,
// on any platform. ctest also runs these tests once per QUILL_FORM value, which reaches the
// ±1 sums and the passes.
//
// A deliberate change of an output (a new tie rule of the ±1 embedder, say): run
//   build/ci/tests/quill_unit_tests --gtest_filter='Pinned.*'
// which prints every actual digest as a line of PINNED on a failure, and paste those lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "costs_internal.h"
#include "jpeg.h"
#include "quill/costs.h"
#include "quill/ternary.h"
#include "wavelet.h"

using namespace quill;

namespace {

struct Pin {
    const char *name;
    uint64_t digest;
};

// The digests as released (x86-64 and aarch64, every form, GCC and clang).
const Pin PINNED[] = {
    {"hill", 0x7bdecb2308c247a5ull},
    {"s_uniward", 0xab117bc5578eb0daull},
    {"wow", 0x32ea1e43e82e3dc6ull},
    {"mipod", 0x6004c00a17d1cf17ull},
    {"j_uniward", 0xb7a575f97d67a2f0ull},
    {"uerd", 0x4de3c31c59c9ae1eull},
    {"si_uniward", 0xd537a2ea8eecabfaull},
    {"ternary payload h=7", 0xd41966a6c3f85a9cull},
    {"ternary payload h=10", 0xfd62649810380244ull},
    {"ternary distortion h=8", 0x4cc75cb5c856be0full},
    {"simulate", 0x08958468b8299623ull},
    {"bounds", 0x91c657addd686a54ull},
};

// FNV-1a, 64 bits, over the bytes of values in little-endian order.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void byte(uint8_t b) { h = (h ^ b) * 0x100000001b3ull; }
    void word(uint64_t w) {
        for (int i = 0; i < 8; i++) byte(uint8_t(w >> (8 * i)));
    }
    void real(double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        word(u);
    }
    void reals(const std::vector<double> &v) {
        for (double d : v) real(d);
    }
};

// A fixed sequence that does not depend on any library's generator (SplitMix64).
struct Sequence {
    uint64_t s;
    uint32_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    double unit() { return double(next()) / 4294967296.0; }
};

// A 8-bit picture with smooth parts, edges, noise and both range ends.
std::vector<uint8_t> picture(int32_t rows, int32_t cols, uint64_t seed) {
    Sequence q{seed};
    std::vector<uint8_t> p(size_t(rows) * size_t(cols));
    for (int32_t i = 0; i < rows; i++)
        for (int32_t j = 0; j < cols; j++) {
            int v =
                128 + int(60 * std::sin(0.21 * i) * std::cos(0.13 * j)) + (j > cols / 2 ? 50 : 0);
            v += int(q.next() % 9) - 4;
            if (i < 3 && j < 5) v = 255;
            if (i > rows - 3 && j < 4) v = 0;
            p[size_t(i) * size_t(cols) + size_t(j)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return p;
}

// A quantisation table of a middle quality.
std::vector<uint16_t> table() {
    std::vector<uint16_t> t(64);
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) t[size_t(u * 8 + v)] = uint16_t(4 + 3 * (u + v) + (u * v) % 5);
    return t;
}

// Coefficients of by x bx blocks: large DC, AC falling with frequency, many zeros.
std::vector<int16_t> coefficients(int32_t by, int32_t bx, uint64_t seed) {
    Sequence q{seed};
    std::vector<int16_t> c(size_t(by) * 8 * size_t(bx) * 8);
    for (int32_t i = 0; i < by * 8; i++)
        for (int32_t j = 0; j < bx * 8; j++) {
            const int u = i % 8, v = j % 8;
            int x = u + v == 0 ? int(q.next() % 200) - 100 : 0;
            if (u + v > 0 && q.next() % uint32_t(1 + u + v) == 0) x = int(q.next() % 13) - 6;
            c[size_t(i) * size_t(bx) * 8 + size_t(j)] = int16_t(x);
        }
    return c;
}

struct Outputs {
    std::vector<std::pair<std::string, uint64_t>> lines;
    void add(const std::string &name, uint64_t d) { lines.push_back({name, d}); }
};

void add_prices(Outputs *out, const std::string &name, const std::vector<double> &plus,
                const std::vector<double> &minus) {
    Digest d;
    d.reals(plus);
    d.reals(minus);
    out->add(name, d.h);
}

// Every form of a cost function gives the one digest: each form's is checked against the
// public entry's, which the table pins.
void costs(Outputs *out) {
    const int32_t rows = 48, cols = 40;
    const std::vector<uint8_t> pic = picture(rows, cols, 1);
    const size_t n = pic.size();
    std::vector<double> plus(n), minus(n), p(n), m(n);
    Status st;
    CostCall call{};
    ASSERT_EQ(hill(pic.data(), rows, cols, plus.data(), minus.data(), &call, &st), 0) << st.text;
    add_prices(out, "hill", plus, minus);

    ASSERT_EQ(s_uniward(pic.data(), rows, cols, 1.0, plus.data(), minus.data(), &call, &st), 0);
    add_prices(out, "s_uniward", plus, minus);
    for (int f = 0; f < COST_FORM_COUNT; f++) {
        if (!cost_form_available(CostForm(f))) continue;
        ASSERT_EQ(s_uniward_with(pic.data(), rows, cols, 1.0, WAVELET_ORIGIN, CostForm(f), p.data(),
                                 m.data(), &call, &st),
                  0);
        EXPECT_TRUE(p == plus && m == minus) << "s_uniward " << cost_form_name(CostForm(f));
    }

    ASSERT_EQ(wow(pic.data(), rows, cols, plus.data(), minus.data(), &call, &st), 0);
    add_prices(out, "wow", plus, minus);
    for (int f = 0; f < COST_FORM_COUNT; f++) {
        if (!cost_form_available(CostForm(f))) continue;
        ASSERT_EQ(wow_with(pic.data(), rows, cols, WAVELET_ORIGIN, CostForm(f), p.data(), m.data(),
                           &call, &st),
                  0);
        EXPECT_TRUE(p == plus && m == minus) << "wow " << cost_form_name(CostForm(f));
    }

    const MipodOptions o = mipod_defaults();
    ASSERT_EQ(mipod(pic.data(), rows, cols, 0.4, &o, plus.data(), minus.data(), &call, &st), 0);
    add_prices(out, "mipod", plus, minus);
    for (int f = 0; f < COST_FORM_COUNT; f++) {
        if (!cost_form_available(CostForm(f))) continue;
        ASSERT_EQ(mipod_with(pic.data(), rows, cols, 0.4, &o, CostForm(f), p.data(), m.data(),
                             nullptr, &call, &st),
                  0);
        EXPECT_TRUE(p == plus && m == minus) << "mipod " << cost_form_name(CostForm(f));
    }

    const int32_t by = 5, bx = 6;
    const std::vector<int16_t> c = coefficients(by, bx, 2);
    const std::vector<uint16_t> t = table();
    const size_t k = c.size();
    plus.assign(k, 0);
    minus.assign(k, 0);
    p.assign(k, 0);
    m.assign(k, 0);
    ASSERT_EQ(j_uniward(c.data(), by, bx, t.data(), 0x1p-6, plus.data(), minus.data(), &call, &st),
              0)
        << st.text;
    add_prices(out, "j_uniward", plus, minus);
    for (int f = 0; f < COST_FORM_COUNT; f++) {
        if (!cost_form_available(CostForm(f))) continue;
        ASSERT_EQ(j_uniward_form(c.data(), by, bx, t.data(), 0x1p-6, p.data(), m.data(), &call,
                                 CostForm(f), WAVELET_ORIGIN, 0, &st),
                  0);
        EXPECT_TRUE(p == plus && m == minus) << "j_uniward " << cost_form_name(CostForm(f));
    }
    ASSERT_EQ(uerd(c.data(), by, bx, t.data(), plus.data(), minus.data(), &call, &st), 0)
        << st.text;
    add_prices(out, "uerd", plus, minus);

    const int32_t prow = 37, pcol = 43; // partial blocks at the edges
    const std::vector<uint8_t> pre = picture(prow, pcol, 3);
    const size_t sk = size_t((prow + 7) / 8) * 8 * size_t((pcol + 7) / 8) * 8;
    std::vector<int16_t> sc(sk), sc2(sk);
    plus.assign(sk, 0);
    minus.assign(sk, 0);
    p.assign(sk, 0);
    m.assign(sk, 0);
    ASSERT_EQ(si_uniward(pre.data(), prow, pcol, t.data(), sc.data(), plus.data(), minus.data(),
                         &call, &st),
              0)
        << st.text;
    Digest sd;
    for (int16_t x : sc) sd.word(uint64_t(int64_t(x)));
    sd.reals(plus);
    sd.reals(minus);
    out->add("si_uniward", sd.h);
    for (int f = 0; f < COST_FORM_COUNT; f++) {
        if (!cost_form_available(CostForm(f))) continue;
        ASSERT_EQ(si_uniward_form(pre.data(), prow, pcol, t.data(), sc2.data(), p.data(), m.data(),
                                  &call, CostForm(f), &st),
                  0);
        EXPECT_TRUE(sc2 == sc && p == plus && m == minus)
            << "si_uniward " << cost_form_name(CostForm(f));
    }
}

// A ±1 cover with its prices: zeros, ties, +Inf on one side, the range ends.
struct TernaryCase {
    std::vector<int64_t> cover;
    std::vector<double> plus, minus;
    std::vector<uint8_t> message;
};

TernaryCase ternary_case(int32_t n, int32_t m, uint64_t seed) {
    Sequence q{seed};
    TernaryCase t;
    t.cover.resize(size_t(n));
    t.plus.resize(size_t(n));
    t.minus.resize(size_t(n));
    for (int32_t i = 0; i < n; i++) {
        t.cover[size_t(i)] = int64_t(q.next() % 256);
        const double r = 0.05 + 8.0 * q.unit() * q.unit();
        const uint32_t kind = q.next() % 16;
        t.plus[size_t(i)] = kind == 0 ? 0.0 : kind == 1 ? HUGE_VAL : kind == 2 ? 1.0 : r;
        t.minus[size_t(i)] = kind == 3 ? HUGE_VAL : kind == 2 ? 1.0 : r * (1 + (kind & 1) * 0.5);
    }
    t.message.resize(size_t(m));
    for (auto &b : t.message) b = uint8_t(q.next() & 1);
    return t;
}

void ternary(Outputs *out) {
    struct Run {
        const char *name;
        int32_t n, m, h;
        int distortion_limited;
    } runs[] = {
        {"ternary payload h=7", 2000, 700, 7, 0},
        {"ternary payload h=10", 1500, 400, 10, 0},
        {"ternary distortion h=8", 1800, 900, 8, 1},
    };
    for (const Run &r : runs) {
        const TernaryCase t = ternary_case(r.n, r.m, uint64_t(r.n) * 31 + uint64_t(r.h));
        TernaryCall call{};
        call.cover = t.cover.data();
        call.n = r.n;
        call.message = t.message.data();
        call.m = r.m;
        call.prices_plus = t.plus.data();
        call.prices_minus = t.minus.data();
        call.lower = 0;
        call.upper = 255;
        call.h = r.h;
        call.order = ElementOrder{1, 77};
        call.distortion_limited = r.distortion_limited;
        call.distortion_target = 120.0;
        std::vector<int64_t> stego(size_t(r.n));
        TernaryResult res{};
        Status st;
        ASSERT_EQ(embed_ternary(&call, stego.data(), &res, &st), 0) << r.name << ": " << st.text;
        Digest d;
        for (int64_t x : stego) d.word(uint64_t(x));
        d.real(res.distortion);
        d.real(res.expected_distortion);
        d.real(res.lambda);
        d.word(uint64_t(res.layers[0]) | uint64_t(res.layers[1]) << 32);
        d.word(uint64_t(res.changes));
        out->add(r.name, d.h);
    }

    const TernaryCase t = ternary_case(3000, 0, 5);
    std::vector<int64_t> stego(t.cover.size());
    double distortion = -1;
    Status st;
    ASSERT_EQ(simulate_ternary(t.cover.data(), 3000, t.plus.data(), t.minus.data(), 0, 255, 900.0,
                               11, stego.data(), &distortion, &st),
              0)
        << st.text;
    Digest d;
    for (int64_t x : stego) d.word(uint64_t(x));
    d.real(distortion);
    out->add("simulate", d.h);

    Digest b;
    for (double m : {10.0, 900.0, 2500.0}) {
        double tb = -1, bb = -1;
        ASSERT_EQ(ternary_bound(t.plus.data(), t.minus.data(), 3000, m, &tb, &st), 0) << st.text;
        ASSERT_EQ(binary_bound(t.minus.data(), 3000, m, &bb, &st), 0) << st.text;
        b.real(tb);
        b.real(bb);
    }
    out->add("bounds", b.h);
}

TEST(Pinned, CostsTernaryAndSimulator) {
    Outputs out;
    costs(&out);
    if (HasFatalFailure()) return;
    ternary(&out);
    if (HasFatalFailure()) return;
    ASSERT_EQ(out.lines.size(), sizeof(PINNED) / sizeof(PINNED[0]));
    bool same = true;
    for (size_t i = 0; i < out.lines.size(); i++) {
        EXPECT_EQ(out.lines[i].first, PINNED[i].name);
        EXPECT_EQ(out.lines[i].second, PINNED[i].digest) << out.lines[i].first;
        same = same && out.lines[i].second == PINNED[i].digest;
    }
    if (!same) {
        std::printf(
            "Actual digests (QUILL_FORM=%s), to paste into PINNED if the change is meant:\n",
            form_asked() ? form_asked() : "");
        for (const auto &l : out.lines)
            std::printf("    {\"%s\", 0x%016llxull},\n", l.first.c_str(),
                        static_cast<unsigned long long>(l.second));
    }
}

// QUILL_FORM reaches the cost kernels: under a forced form the calls without a form run the
// forced form's kernels (or scalar ones when the kernels have no such form, as for SSE2).
TEST(Pinned, QuillFormReachesTheCostKernels) {
    const CpuForm forced = forced_form();
    if (forced == FORM_BEST) GTEST_SKIP() << "QUILL_FORM names no available form";
    const CpuForm expected = cost_form_available(forced) ? forced : FORM_SCALAR;
    EXPECT_EQ(cost_kernels(COST_FORM_BEST), cost_kernels(expected)) << form_name(forced);
    if (expected == FORM_SCALAR) {
        EXPECT_EQ(cost_kernels(COST_FORM_BEST), &COST_KERNELS_SCALAR);
    }
}

} // namespace
