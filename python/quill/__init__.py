"""quill: hide a short message in a long cover bit vector, and read it back.

:func:`embed` finds the cheapest change of a cover bit vector whose syndrome under a
banded parity-check matrix is the message; :func:`extract` computes that syndrome from
the stego vector. Both release the GIL while they work and may run in many threads at
once.

:func:`embed_ternary` and :func:`extract_ternary` do the same for integer covers changed
by +1 or -1 (two binary layers); :func:`simulate_ternary`, :func:`ternary_bound` and
:func:`binary_bound` give the optimal sender's result to compare real coding with, and
:func:`hill` the HILL prices of an 8-bit grey picture. The module :mod:`quill.costs` holds
the cost functions of pictures (HILL, S-UNIWARD, WOW, MiPOD) and JPEG files (J-UNIWARD,
UERD, SI-UNIWARD); :mod:`quill.features` the steganalysis feature sets (SRM, SRMQ1, DCTR,
GFR) and :mod:`quill.ensemble` the FLD ensemble that measures detection error with them.

Bit arrays (cover, message, stego vector) may be of any integer or bool dtype and any
shape; they are read in C order (flattened), and every non-zero element is bit 1. An
empty array of any dtype (such as ``[]``) holds no bits.
"""

from __future__ import annotations

from importlib.metadata import version as _version

from . import costs, ensemble, features
from .binary import DEFAULT_HEIGHT, embed, extract
from .errors import PayloadWarning, QuillError
from .memory import forms, release_cached_memory
from .ternary import (
    SimulateResult,
    TernaryResult,
    binary_bound,
    embed_ternary,
    extract_ternary,
    hill,
    simulate_ternary,
    ternary_bound,
)

__all__ = [
    "embed",
    "extract",
    "release_cached_memory",
    "forms",
    "QuillError",
    "PayloadWarning",
    "DEFAULT_HEIGHT",
    "embed_ternary",
    "extract_ternary",
    "simulate_ternary",
    "ternary_bound",
    "binary_bound",
    "hill",
    "costs",
    "features",
    "ensemble",
    "TernaryResult",
    "SimulateResult",
]
__version__ = _version(__name__)
