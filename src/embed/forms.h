// Forms of the forward pass, and an embedder entry that forces one. Only tests and
// benchmarks choose a form; embed_message always runs the fastest available one.
#ifndef QUILL_EMBED_FORMS_H
#define QUILL_EMBED_FORMS_H

#include "quill/embed.h"

namespace quill {

// Implementations of the forward pass. Every form gives the same cost and path bits.
enum PassForm { FORM_BEST = -1, FORM_SCALAR = 0, FORM_SSE2 = 1, FORM_AVX2 = 2, FORM_COUNT = 3 };

bool form_available(PassForm form); // compiled in and supported by this CPU
PassForm best_form();               // the fastest available form, chosen once
const char *form_name(PassForm form);

// embed_message with the given form (FORM_BEST, or one that is not available, runs the
// best one).
int embed_message_form(const EmbedCall *call, PassForm form, double *cost, Status *status);

} // namespace quill

#endif
