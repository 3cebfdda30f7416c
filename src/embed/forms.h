// Forms of the forward pass, and an embedder entry that forces one. Only tests and
// benchmarks choose a form; embed_message always runs the fastest available one.
#ifndef QUILL_EMBED_FORMS_H
#define QUILL_EMBED_FORMS_H

#include "../common/cpu.h"
#include "quill/embed.h"

namespace quill {

// Implementations of the forward pass: the CPU forms (cpu.h), of which the passes have
// every one this build and CPU have. Every form gives the same cost and path bits.
using PassForm = CpuForm;

// The fastest available form, chosen once: the one that QUILL_FORM names if available, else
// the widest one that pays on this CPU at some height.
PassForm best_form();
// The form that runs a pass of state_count states when `form` is asked for: an unavailable
// form or FORM_BEST is best_form(), which below the heights where the 512-bit form pays
// (unless QUILL_FORM forced it) is the 256-bit form; so is the 8-bit pass of fewer than 64
// states with the 512-bit form.
PassForm pass_form(PassForm form, int byte_pass, int64_t state_count);

// embed_message with the given form (FORM_BEST, or one that is not available, runs the
// best one).
int embed_message_form(const EmbedCall *call, PassForm form, double *cost, Status *status);

} // namespace quill

#endif
