// What the parts of quill._quill share: the cancel check that runs Python's signal
// handlers, the exception one of them raised, and a call's failure text.
#ifndef QUILL_BINDING_H
#define QUILL_BINDING_H

#include <nanobind/nanobind.h>

#include "quill/messages.h"

namespace nb = nanobind;

// Cancel check: runs Python's pending signal handlers; sets *(int *)context when one
// raised. An exception they raise stays set in this thread until the call has returned.
int check_signals(void *context);
// The exception that a signal handler raised (and clears it), or None.
nb::object take_exception();
// A failed core call: (text, identity name) from its status, or None.
nb::object failure_text(int failed, const quill::Status &status);

// The feature sets (features.cpp).
void bind_features(nb::module_ &mod);

#endif
