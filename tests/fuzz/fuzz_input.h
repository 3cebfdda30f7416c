// Shared by the fuzz harnesses: the input read as a stream of small fields, and the check
// that ends the run on a broken invariant.
#ifndef QUILL_FUZZ_INPUT_H
#define QUILL_FUZZ_INPUT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quill_fuzz {

// Past the end of the input every field reads as 0, so every input decodes to a call.
struct FuzzInput {
    const uint8_t *data;
    size_t size;
    size_t at;
};

inline uint8_t take_u8(FuzzInput *in) {
    return in->at < in->size ? in->data[in->at++] : 0;
}

inline uint16_t take_u16(FuzzInput *in) {
    const uint16_t lo = take_u8(in);
    return uint16_t(lo | uint16_t(take_u8(in)) << 8);
}

inline uint64_t take_u64(FuzzInput *in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(take_u8(in)) << (8 * i);
    return v;
}

// A broken invariant aborts, so that libFuzzer keeps the input as a crash.
inline void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "quill fuzz: invariant violated: %s\n", what);
    std::abort();
}

inline bool same_text(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

} // namespace quill_fuzz

#endif
