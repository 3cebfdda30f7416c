"""The embedders behind the command: +-1 (two binary layers) or binary (least significant
bit), with the simulator and the bounds, over integer cover elements and their prices.

Binary embedding changes the least significant bit of an element by the cheaper of its
allowed changes (+1 or -1; a keyed coin between equal ones), at the price of that change;
it codes the elements in the order given, so callers give them in a keyed order. Its ties
between equally cheap stego vectors are broken by a bit vector keyed by the seed
(quill.embed's tie_seed), as the +-1 embedder's are: the plug-ins' rule of stego bit 1 would
turn more least significant bits 0 -> 1 than 1 -> 0.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Callable

import numpy as np

import quill

from .errors import EXIT_EMBED, Failure
from .order import GOLDEN, splitmix64

# Sets the binary embedder's tie-breaking key apart from the order's and the coin's streams.
TIE_KEY = 0x7469652062726561


@dataclass
class Embedded:
    stego: np.ndarray  # the changed elements, int32, in the order of the cover
    distortion: float  # total price of the changes made
    changes: int
    layers: tuple[int, int]  # bits in plane 1 and plane 0 (binary: (0, m))
    expected: float | None = None  # the optimal sender's (+-1 or simulated) expected distortion


def quiet_payload_warning() -> None:
    """The command asks for its payloads itself: the binary embedder's note that a payload
    above 1/2 codes less efficiently is not printed (in this process)."""
    warnings.filterwarnings("ignore", category=quill.PayloadWarning)


def cheaper(plus: np.ndarray, minus: np.ndarray, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """The price of the cheaper change of each element and its direction (+1 or -1).

    Where both cost the same, a keyed coin (SplitMix64's top bit for element i's state)
    picks the direction: always +1 would shift the values' histogram.
    """
    with np.errstate(over="ignore"):
        state = np.uint64(seed % 2**64) + np.arange(1, plus.size + 1, dtype=np.uint64) * GOLDEN
    coin = (splitmix64(state) >> np.uint64(63)).astype(bool)
    up = (plus < minus) | ((plus == minus) & coin)
    return np.where(up, plus, minus), np.where(up, 1, -1).astype(np.int32)


def _ternary(name: str):
    run = getattr(quill, name, None)
    if run is None:
        raise Failure(
            f"+-1 embedding needs quill.{name}, which this build lacks; use --binary.", EXIT_EMBED
        )
    return run


def _failed(e: Exception) -> Failure:
    return Failure(str(e), EXIT_EMBED, getattr(e, "code", None))


def embed(values, plus, minus, bits, h: int, seed: int, ternary: bool, max_memory=None) -> Embedded:
    """Embed ``bits``; ``max_memory`` is the embedder's heap budget (None: its own choice),
    which leaves the result as it is."""
    values = np.asarray(values, dtype=np.int32)
    bits = np.asarray(bits, dtype=np.uint8)
    if ternary:
        try:
            r = _ternary("embed_ternary")(
                values, bits, plus, minus, h, seed=seed, max_memory=max_memory
            )
        except quill.QuillError as e:
            raise _failed(e) from None
        stego = np.asarray(r.stego, dtype=np.int32)
        m1, m2 = (int(v) for v in r.layers)
        return Embedded(
            stego,
            float(r.distortion),
            int(r.changes),  # the embedder counts the elements it changed
            (m1, m2),
            float(r.expected_distortion),
        )
    price, step = cheaper(plus, minus, seed)
    tie_seed = int(splitmix64(np.array([(seed ^ TIE_KEY) % 2**64], dtype=np.uint64))[0])
    try:
        cost, lsb = quill.embed(
            values & 1, bits, price, h, max_memory=max_memory, tie_seed=tie_seed
        )
    except quill.QuillError as e:
        raise _failed(e) from None
    flip = lsb != (values & 1)
    stego = values + np.where(flip, step, 0).astype(np.int32)
    return Embedded(
        stego, float(price[flip].sum()), int(np.count_nonzero(flip)), (0, int(bits.size))
    )


# The identity of the embedder's failure when a layer has too few bits for its elements
# (more than 2**(h-2) elements per bit).
CANNOT_GENERATE = "cannotGenerate"


def fits(n: int, m: int, h: int, ternary: bool) -> bool:
    """Whether n elements can carry m bits at h: a layer of k bits needs n <= k * 2**(h-2).
    The two +-1 layers together carry m, so the smaller has at most m/2 (it fits at once
    when the layers split evenly; a fit here may still fail on an uneven split)."""
    return m > 0 and n <= m * 2 ** (h - 2) // (2 if ternary else 1)


def prefix_length(n: int, m: int, h: int) -> int:
    """The elements of a keyed order that first try to carry m bits when the whole cover is
    too long for them: about 2**(h-4) per bit (64 at h = 10), which leaves each +-1 layer a
    quarter of its floor."""
    return min(n, m * max(2, 2 ** (h - 4)))


def in_prefix(embed_at: Callable[[int], Embedded], first: int, m: int) -> tuple[Embedded, int]:
    """``embed_at(used)`` embeds m bits in the first ``used`` elements of a keyed order;
    this calls it with ``first``, then with half as many while a layer has too few bits for
    its elements, down to one element per bit. Gives the embedding and the elements used."""
    used = first
    while True:
        try:
            return embed_at(used), used
        except Failure as e:
            if e.code != CANNOT_GENERATE or used <= m:
                raise
            used = max(m, used // 2)


def extract(values, layers: tuple[int, int], h: int, seed: int, ternary: bool) -> np.ndarray:
    values = np.asarray(values, dtype=np.int32)
    if ternary:
        return np.asarray(_ternary("extract_ternary")(values, layers, h, seed=seed), dtype=np.uint8)
    return quill.extract(values & 1, layers[1], h)


def simulate(values, plus, minus, m: int, seed: int, ternary: bool) -> Embedded:
    """Changes drawn with the optimal probabilities for m bits (nothing is embedded), with
    the simulated sender's expected distortion: the bound, from the same solve of lambda."""
    values = np.asarray(values, dtype=np.int32)
    if not ternary:
        # Binary embedding is the +-1 simulator with only the cheaper change allowed; its
        # bound is binary_bound of the cheaper prices, the same sums element by element.
        price, step = cheaper(plus, minus, seed)
        plus = np.where(step > 0, price, np.inf)
        minus = np.where(step < 0, price, np.inf)
    try:
        r = _ternary("simulate_ternary")(values, plus, minus, m, seed=seed)
    except quill.QuillError as e:
        raise _failed(e) from None
    return Embedded(
        np.asarray(r.stego, dtype=np.int32),
        float(r.distortion),
        int(r.changes),
        (0, 0),
        float(r.expected_distortion),
    )


def bound(plus, minus, m: int, ternary: bool) -> float:
    """The least expected distortion of any embedding of m bits with these prices."""
    if ternary:
        return float(_ternary("ternary_bound")(plus, minus, m))
    return float(_ternary("binary_bound")(np.minimum(plus, minus), m))
