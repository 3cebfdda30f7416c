// quill: hide a short message in a long bit vector, and read it back.
#ifndef QUILL_QUILL_H
#define QUILL_QUILL_H

#include "quill/costs.h"
#include "quill/embed.h"
#include "quill/extract.h"
#include "quill/features.h"
#include "quill/matrix.h"
#include "quill/messages.h"
#include "quill/ternary.h"

#endif
