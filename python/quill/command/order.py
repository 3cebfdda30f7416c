"""A keyed order of the cover elements, the same with every numpy version.

Element i is ranked by SplitMix64's output for the state seed + (i + 1) * 0x9E3779B97F4A7C15
(ties, which are astronomically rare, by index): the order is a permutation that depends
only on the seed and n, and any prefix of it can be found without sorting all n keys.
"""

from __future__ import annotations

import numpy as np

GOLDEN = np.uint64(0x9E3779B97F4A7C15)
_M1 = np.uint64(0xBF58476D1CE4E5B9)
_M2 = np.uint64(0x94D049BB133111EB)


def splitmix64(state: np.ndarray) -> np.ndarray:
    """SplitMix64's output for each of the given states (uint64, arithmetic mod 2**64)."""
    z = np.asarray(state, dtype=np.uint64).copy()
    with np.errstate(over="ignore"):
        z ^= z >> np.uint64(30)
        z *= _M1
        z ^= z >> np.uint64(27)
        z *= _M2
        z ^= z >> np.uint64(31)
    return z


def keyed_order(n: int, seed: int, count: int | None = None) -> np.ndarray:
    """The first ``count`` (default: all n) indices of the keyed permutation of 0..n-1."""
    count = n if count is None else min(max(count, 0), n)
    with np.errstate(over="ignore"):
        state = np.uint64(seed % 2**64) + (np.arange(1, n + 1, dtype=np.uint64) * GOLDEN)
    keys = splitmix64(state)
    if count < n:
        chosen = np.argpartition(keys, count - 1)[:count] if count else np.zeros(0, dtype=np.intp)
        # argpartition leaves keys equal to the pivot on either side: take every element
        # below the count-th key, then the lowest-indexed of those equal to it.
        if count:
            pivot = keys[chosen].max()
            below = np.flatnonzero(keys < pivot)
            equal = np.flatnonzero(keys == pivot)[: count - below.size]
            chosen = np.concatenate([below, equal])
        return chosen[np.lexsort((chosen, keys[chosen]))]
    return np.lexsort((np.arange(n), keys))
