// The CPU forms: one list of the vector forms, what this build and CPU can run, the one
// reading of QUILL_FORM, and the rules that pick the form each user runs: the forward
// passes, the ±1 sums, the cost kernels and the feature kernels. Every form of a user gives the
// same bits, so the choice is about speed alone.
#ifndef QUILL_COMMON_CPU_H
#define QUILL_COMMON_CPU_H

#include <cstdint>

namespace quill {

enum CpuForm {
    FORM_BEST = -1,
    FORM_SCALAR = 0,
    FORM_SSE2 = 1,
    FORM_AVX2 = 2,
    FORM_AVX512 = 3,
    FORM_NEON = 4,
    FORM_COUNT = 5
};

// What runs a form; each has its own set of forms and rules.
enum FormUser {
    USER_PASS_REAL, // the forward pass with real prices (has every form)
    USER_PASS_BYTE, // the forward pass with 8-bit prices (has every form)
    USER_SUMS,      // the ±1 embedder's sums
    USER_COSTS,     // the cost functions' kernels
    USER_FEATURES,  // the feature sets' kernels
    USER_COUNT
};

// Compiled in for the forward passes and supported by this CPU and its OS.
bool form_available(CpuForm form);
// Compiled in for this user and supported by this CPU and its OS.
bool user_has_form(FormUser user, CpuForm form);

const char *form_name(CpuForm form);    // "scalar", "sse2", ...; "best" for FORM_BEST
CpuForm form_by_name(const char *name); // FORM_BEST for an unknown name

// The form that QUILL_FORM names when some user has it, else FORM_BEST; read once. An empty
// QUILL_FORM is unset.
CpuForm forced_form();
// QUILL_FORM as set (null when unset or empty).
const char *form_asked();

// The form that `user` runs when `asked` is asked for, on `states` trellis states (0: at
// the largest heights, and for the users without heights):
// - an asked form that the user has is the widest it may run, QUILL_FORM's otherwise;
// - under that cap, the user's forms in order of width, skipping those that need more
//   states, and, unless a form was asked for or forced, the 512-bit forms on CPUs and
//   heights where they were not measured to pay.
CpuForm form_for(FormUser user, CpuForm asked, int64_t states);
// The same with a given cap in place of QUILL_FORM's (for tests).
CpuForm form_for_forced(FormUser user, CpuForm asked, int64_t states, CpuForm forced);

// The lowest height from which the 512-bit form runs for `user` on this CPU when nothing is
// forced, or -1 where it never runs.
int32_t wide_from(FormUser user);

} // namespace quill

#endif
