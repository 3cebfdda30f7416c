// Failure texts travel back to the front ends inline in a Status.
#include <cstdio>
#include <cstring>

#include "quill/messages.h"

namespace quill {

void status_ok(Status *status) {
    status->failed = 0;
    status->text[0] = '\0';
}

void status_fail(Status *status, const char *text) {
    status->failed = 1;
    std::snprintf(status->text, sizeof status->text, "%s", text);
}

void status_no_memory(Status *status, uint64_t bytes) {
    status->failed = 1;
    std::snprintf(status->text, sizeof status->text, MSG_NO_MEMORY_FORMAT,
                  static_cast<unsigned long long>(bytes));
}

} // namespace quill
