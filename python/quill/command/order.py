"""A keyed order of the cover elements, the same with every numpy version.

Element i is ranked by SplitMix64's output for the state seed + (i + 1) * 0x9E3779B97F4A7C15
(ties, which are astronomically rare, by index): the order is a permutation that depends
only on the seed and n, and any prefix of it can be found without sorting all n keys.
"""

from __future__ import annotations

import math

import numpy as np

GOLDEN = np.uint64(0x9E3779B97F4A7C15)
_M1 = np.uint64(0xBF58476D1CE4E5B9)
_M2 = np.uint64(0x94D049BB133111EB)

# Keys hashed at once when looking for a short prefix (small enough to stay in cache).
_CHUNK = 1 << 16


def _mix(z: np.ndarray, tmp: np.ndarray) -> None:
    """SplitMix64's output function, in place on z (uint64), with a scratch array tmp."""
    for shift, multiplier in ((30, _M1), (27, _M2)):
        np.right_shift(z, np.uint64(shift), out=tmp)
        z ^= tmp
        np.multiply(z, multiplier, out=z)
    np.right_shift(z, np.uint64(31), out=tmp)
    z ^= tmp


def splitmix64(state: np.ndarray) -> np.ndarray:
    """SplitMix64's output for each of the given states (uint64, arithmetic mod 2**64)."""
    z = np.array(state, dtype=np.uint64)
    with np.errstate(over="ignore"):
        _mix(z, np.empty_like(z))
    return z


def _keys(n: int, seed: int) -> np.ndarray:
    with np.errstate(over="ignore"):
        state = np.uint64(seed % 2**64) + (np.arange(1, n + 1, dtype=np.uint64) * GOLDEN)
    return splitmix64(state)


def _below(n: int, seed: int, bound: int) -> tuple[np.ndarray, np.ndarray]:
    """The indices of the elements whose key is below ``bound``, and their keys, found by
    hashing the keys a chunk at a time."""
    steps = np.arange(1, min(n, _CHUNK) + 1, dtype=np.uint64) * GOLDEN
    z, tmp = np.empty_like(steps), np.empty_like(steps)
    limit = np.uint64(bound)
    found, keys = [], []
    with np.errstate(over="ignore"):
        for start in range(0, n, _CHUNK):
            size = min(_CHUNK, n - start)
            base = np.uint64((seed + start * int(GOLDEN)) % 2**64)
            np.add(steps[:size], base, out=z[:size])
            _mix(z[:size], tmp[:size])
            hit = np.flatnonzero(z[:size] < limit)
            found.append(hit + start)
            keys.append(z[hit])
    return np.concatenate(found), np.concatenate(keys)


def keyed_order(n: int, seed: int, count: int | None = None) -> np.ndarray:
    """The first ``count`` (default: all n) indices of the keyed permutation of 0..n-1."""
    count = n if count is None else min(max(count, 0), n)
    if count == 0:
        return np.zeros(0, dtype=np.intp)
    if 8 * count < n:
        # The keys are uniform over 2**64: a bound that about count + 8 standard deviations
        # of them fall below keeps the prefix's candidates alone, and is raised in the
        # (vanishingly rare) case that fewer than count do.
        share = (count + 8 * math.sqrt(count) + 64) / n
        while share < 1:
            chosen, keys = _below(n, seed, int(share * 2**64))
            if chosen.size >= count:
                return chosen[np.lexsort((chosen, keys))[:count]].astype(np.intp)
            share *= 2
    keys = _keys(n, seed)
    if count < n:
        chosen = np.argpartition(keys, count - 1)[:count]
        # argpartition leaves keys equal to the pivot on either side: take every element
        # below the count-th key, then the lowest-indexed of those equal to it.
        pivot = keys[chosen].max()
        below = np.flatnonzero(keys < pivot)
        equal = np.flatnonzero(keys == pivot)[: count - below.size]
        chosen = np.concatenate([below, equal])
        return chosen[np.lexsort((chosen, keys[chosen]))]
    return np.lexsort((np.arange(n), keys))
