// SplitMix64, the generator behind every keyed choice of the core: the element order, the
// simulator's draws and the bit vector that breaks the embedder's ties.
#ifndef QUILL_SPLITMIX_H
#define QUILL_SPLITMIX_H

#include <cstdint>

namespace quill {

constexpr uint64_t SPLITMIX_GAMMA = 0x9E3779B97F4A7C15ull;

inline uint64_t splitmix64_next(uint64_t *state) {
    *state += SPLITMIX_GAMMA;
    uint64_t z = *state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace quill

#endif
