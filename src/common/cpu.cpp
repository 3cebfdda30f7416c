// The CPU forms: detection, the rules of choice and QUILL_FORM (see cpu.h).
#include "cpu.h"

#include <cstdlib>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
#elif defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quill {

#if defined(__x86_64__) || defined(_M_X64)
#define QUILL_CPU_X86_64 1
constexpr bool X86_64 = true;
#else
constexpr bool X86_64 = false;
#endif
// The 512-bit kernels of the sums and the costs are built with GCC and clang only.
#if defined(QUILL_CPU_X86_64) && (defined(__GNUC__) || defined(__clang__))
constexpr bool X86_64_GNU = true;
#else
constexpr bool X86_64_GNU = false;
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr bool AARCH64 = true;
#else
constexpr bool AARCH64 = false;
#endif

// What the CPU and the OS support, read once.
struct CpuFeatures {
    bool avx2, avx512, neon;
    bool amd;
    unsigned family;
};

#ifdef QUILL_CPU_X86_64
static void cpuid(unsigned leaf, unsigned sub, unsigned r[4]) {
#if defined(_MSC_VER) && !defined(__clang__)
    int v[4];
    __cpuidex(v, int(leaf), int(sub));
    for (int i = 0; i < 4; i++) r[i] = unsigned(v[i]);
#else
    __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
#endif
}
#endif

static CpuFeatures read_cpu() {
    CpuFeatures f = {false, false, AARCH64, false, 0}; // NEON is part of AArch64
#ifdef QUILL_CPU_X86_64
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned max_leaf = r[0];
    f.amd = r[1] == 0x68747541 && r[3] == 0x69746E65 && r[2] == 0x444D4163; // "AuthenticAMD"
    cpuid(1, 0, r);
    const unsigned base_family = (r[0] >> 8) & 15;
    f.family = base_family == 15 ? base_family + ((r[0] >> 20) & 255) : base_family;
    // The vector registers are usable when the OS saves them: OSXSAVE (leaf 1, ECX bit 27)
    // and, in XCR0, bits 1 and 2 (XMM, YMM) and for AVX-512 bits 5 to 7 (mask registers,
    // upper halves of ZMM0-15, ZMM16-31).
    if (max_leaf < 7 || !(r[2] & (1u << 27)) || !(r[2] & (1u << 28))) return f;
#if defined(_MSC_VER) && !defined(__clang__)
    const uint64_t xcr0 = _xgetbv(0);
#else
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const uint64_t xcr0 = uint64_t(xcr0_hi) << 32 | xcr0_lo;
#endif
    cpuid(7, 0, r);
    f.avx2 = (xcr0 & 0x06) == 0x06 && (r[1] & (1u << 5));
    // F (EBX bit 16), BW (bit 30), VL (bit 31), VBMI (ECX bit 1).
    const unsigned ebx512 = (1u << 16) | (1u << 30) | (1u << 31);
    f.avx512 = f.avx2 && (xcr0 & 0xE6) == 0xE6 && (r[1] & ebx512) == ebx512 && (r[2] & 2);
#endif
    return f;
}

static const CpuFeatures &cpu() {
    static const CpuFeatures features = read_cpu();
    return features;
}

static bool cpu_supports(CpuForm form) {
    switch (form) {
    case FORM_SCALAR:
        return true;
    case FORM_SSE2:
        return X86_64; // part of the x86-64 baseline
    case FORM_AVX2:
        return cpu().avx2;
    case FORM_AVX512:
        return cpu().avx512;
    case FORM_NEON:
        return cpu().neon;
    default:
        return false;
    }
}

// Bits per vector; a cap of QUILL_FORM or of an asked form lets the forms no wider run.
static int form_width(CpuForm form) {
    switch (form) {
    case FORM_SSE2:
    case FORM_NEON:
        return 128;
    case FORM_AVX2:
        return 256;
    case FORM_AVX512:
        return 512;
    default:
        return 0;
    }
}

// The forms of each user that this build has, widest first. `wide`: only on the CPUs and
// from the heights of WIDE_RULES (unless asked for or forced); `min_states`: never on fewer
// trellis states.
struct FormRule {
    FormUser user;
    CpuForm form;
    bool compiled;
    bool wide;
    int64_t min_states;
};
constexpr FormRule FORM_RULES[] = {
    {USER_PASS_REAL, FORM_AVX512, X86_64, true, 0},
    {USER_PASS_REAL, FORM_AVX2, X86_64, false, 0},
    {USER_PASS_REAL, FORM_SSE2, X86_64, false, 0},
    {USER_PASS_REAL, FORM_NEON, AARCH64, false, 0},
    {USER_PASS_REAL, FORM_SCALAR, true, false, 0},
    // The 8-bit 512-bit form needs 64 states (it would hand over to the 256-bit one).
    {USER_PASS_BYTE, FORM_AVX512, X86_64, true, 64},
    {USER_PASS_BYTE, FORM_AVX2, X86_64, false, 0},
    {USER_PASS_BYTE, FORM_SSE2, X86_64, false, 0},
    {USER_PASS_BYTE, FORM_NEON, AARCH64, false, 0},
    {USER_PASS_BYTE, FORM_SCALAR, true, false, 0},
    // The sums run the 512-bit form where the passes do.
    {USER_SUMS, FORM_AVX512, X86_64_GNU, true, 0},
    {USER_SUMS, FORM_AVX2, X86_64, false, 0},
    {USER_SUMS, FORM_NEON, AARCH64, false, 0},
    {USER_SUMS, FORM_SCALAR, true, false, 0},
    // The cost kernels gain from 512 bits on every CPU that has them.
    {USER_COSTS, FORM_AVX512, X86_64_GNU, false, 0},
    {USER_COSTS, FORM_AVX2, X86_64, false, 0},
    {USER_COSTS, FORM_NEON, AARCH64, false, 0},
    {USER_COSTS, FORM_SCALAR, true, false, 0},
    {USER_FEATURES, FORM_AVX512, X86_64_GNU, false, 0},
    {USER_FEATURES, FORM_AVX2, X86_64, false, 0},
    {USER_FEATURES, FORM_SCALAR, true, false, 0},
};

// Where the 512-bit forms pay, measured beside the 256-bit forms: per CPU and user, the
// lowest height from which they run. On cores not listed here (Zen 4 runs 512-bit
// instructions at half rate, some Intel parts lower their clock) the 256-bit forms run.
struct WideRule {
    bool amd;
    unsigned family;
    FormUser user;
    int32_t from;
};
constexpr WideRule WIDE_RULES[] = {
    {true, 26, USER_PASS_REAL, 1}, // Zen 5
    {true, 26, USER_PASS_BYTE, 9},
    {true, 26, USER_SUMS, 0},
};

int32_t wide_from(FormUser user) {
    if (!cpu_supports(FORM_AVX512)) return -1;
    for (const WideRule &r : WIDE_RULES)
        if (r.user == user && r.amd == cpu().amd && r.family == cpu().family) return r.from;
    return -1;
}

bool user_has_form(FormUser user, CpuForm form) {
    for (const FormRule &r : FORM_RULES)
        if (r.user == user && r.form == form) return r.compiled && cpu_supports(form);
    return false;
}

bool form_available(CpuForm form) {
    return user_has_form(USER_PASS_REAL, form);
}

const char *form_name(CpuForm form) {
    switch (form) {
    case FORM_SCALAR:
        return "scalar";
    case FORM_SSE2:
        return "sse2";
    case FORM_AVX2:
        return "avx2";
    case FORM_AVX512:
        return "avx512";
    case FORM_NEON:
        return "neon";
    default:
        return "best";
    }
}

CpuForm form_by_name(const char *name) {
    for (int f = 0; f < FORM_COUNT; f++)
        if (std::strcmp(name, form_name(CpuForm(f))) == 0) return CpuForm(f);
    return FORM_BEST;
}

const char *form_asked() {
    static const char *const asked = [] {
        const char *name = std::getenv("QUILL_FORM");
        return name && *name ? name : nullptr;
    }();
    return asked;
}

CpuForm forced_form() {
    static const CpuForm forced = [] {
        const CpuForm f = form_asked() ? form_by_name(form_asked()) : FORM_BEST;
        for (int u = 0; u < USER_COUNT; u++)
            if (f != FORM_BEST && user_has_form(FormUser(u), f)) return f;
        return FORM_BEST;
    }();
    return forced;
}

CpuForm form_for_forced(FormUser user, CpuForm asked, int64_t states, CpuForm forced) {
    const CpuForm cap = asked != FORM_BEST && user_has_form(user, asked) ? asked : forced;
    const int32_t from = wide_from(user);
    for (const FormRule &r : FORM_RULES) {
        if (r.user != user || !r.compiled || !cpu_supports(r.form)) continue;
        if (states && states < r.min_states) continue;
        if (cap != FORM_BEST && form_width(r.form) > form_width(cap)) continue;
        if (r.wide && cap == FORM_BEST && (from < 0 || (states && states < (int64_t(1) << from))))
            continue;
        return r.form;
    }
    return FORM_SCALAR;
}

CpuForm form_for(FormUser user, CpuForm asked, int64_t states) {
    return form_for_forced(user, asked, states, forced_form());
}

// Read at load time, so that no thread is inside the first-use guard of one of these when
// another forks: a child that then asked for it would wait for ever.
[[maybe_unused]] static const bool FORMS_READ = (cpu(), forced_form(), true);

} // namespace quill
