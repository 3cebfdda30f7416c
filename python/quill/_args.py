"""Reading of the arguments shared by the package's modules: bit arrays, flat typed
arrays, integers, heights and real numbers."""

from __future__ import annotations

import operator
import threading

import numpy as np

from .errors import _MSG_HEIGHT_TYPE, QuillError

_INT32_MAX = 2**31 - 1
_UINT64_MAX = 2**64 - 1


def _bits(value, dtype_text: str, size_text: str) -> tuple[np.ndarray, tuple[int, ...]]:
    """Flat C-contiguous uint8 view or copy of a bit array, and the array's shape."""
    a = np.asarray(value)
    if a.size == 0:  # of any dtype: [] is float64
        return np.zeros(0, dtype=np.uint8), a.shape
    if a.dtype.kind not in "biu":
        raise QuillError(dtype_text)
    if a.size > _INT32_MAX:
        raise QuillError(size_text)
    if a.dtype.itemsize == 1:
        # bool, int8 and uint8: a byte is zero exactly when the element is, so the bytes
        # are used as they are (no copy when the array is already C-contiguous).
        flat = np.ascontiguousarray(a).reshape(-1).view(np.uint8)
    else:
        # A cast would wrap (int16 256 becomes 0): compare instead.
        flat = np.not_equal(a, 0, order="C").reshape(-1).view(np.uint8)
    return flat, a.shape


def _flat(a: np.ndarray, dtype) -> np.ndarray:
    """Flat C-contiguous array of dtype, aligned for it: a view of a when a is one already,
    else a copy. The core reads doubles and int64 values through typed pointers, which a
    view at an odd offset (buf[1:].view(np.float64)) would misalign."""
    return np.require(a, dtype=dtype, requirements=["C", "A", "E"]).reshape(-1)


def _interruptible() -> bool:
    # Only the main thread receives signals: there a call polls them, so that Ctrl-C
    # (KeyboardInterrupt) ends a long call within a fraction of a second.
    return threading.current_thread() is threading.main_thread()


def _integer(value, text: str) -> int:
    if isinstance(value, (bool, np.bool_)):
        raise QuillError(text)
    try:
        return operator.index(value)
    except TypeError:
        raise QuillError(text) from None


def _height(h) -> int:
    # Out-of-range heights are clamped so that the core reports them.
    return min(max(_integer(h, _MSG_HEIGHT_TYPE), 0), 32)


def _number(value, text: str) -> float:
    # A string is never a number, although float() reads one; nor is a bool, or a numpy
    # value of another kind than integer or float (float() would drop an imaginary part).
    if isinstance(value, (bool, str, bytes, bytearray)):
        raise QuillError(text)
    if isinstance(value, (np.ndarray, np.generic)) and value.dtype.kind not in "iuf":
        raise QuillError(text)
    try:
        return float(value)
    except OverflowError:  # an integer beyond the float range is no finite number
        raise QuillError(text) from None
    except (TypeError, ValueError):
        raise QuillError(text) from None
