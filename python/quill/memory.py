"""Memory of the embedding calls: the heap budget (``max_memory``), the path stores kept
between calls, and the forms of the forward pass that the calls run."""

from __future__ import annotations

from . import _quill
from ._args import _UINT64_MAX, _integer
from .errors import QuillError

_MSG_BUDGET = "The memory budget must be None or a positive integer number of bytes."


def _budget(max_memory) -> int:
    if max_memory is None:
        return 0  # automatic
    budget = _integer(max_memory, _MSG_BUDGET)
    if budget < 1:
        raise QuillError(_MSG_BUDGET)
    return min(budget, _UINT64_MAX)


def release_cached_memory():
    """Give back the path stores that embedding calls keep for the next calls.

    On Linux a call's path store of 2 MiB or more (32 MiB for a 512 x 512 cover at h = 10)
    is kept when the call ends, for the next call of any thread: up to 64 of them and
    1 GiB, or an eighth of the physical memory if less. A fresh store costs the kernel's
    zeroing of its pages. This returns them all to the system; the end of the process does
    too.
    """
    _quill.release_cached_memory()


def forms():
    """The forms of the forward pass: which one the embedding calls run on this CPU.

    Returns a dict: "runs", one line such as "avx512 (avx2 for 8-bit prices below h = 9)",
    and "available", the forms that this build and CPU can run (a tuple such as
    ("scalar", "sse2", "avx2", "avx512")). Every form gives the same cost and stego
    vector. The environment variable QUILL_FORM=scalar|sse2|avx2|avx512|neon, read once per
    process, forces one (for benchmarks and bug reports).
    """
    return {"runs": _quill.forms_in_use(), "available": tuple(_quill.forms_available().split())}
