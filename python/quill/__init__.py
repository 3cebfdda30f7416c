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
UERD, SI-UNIWARD).

Bit arrays (cover, message, stego vector) may be of any integer or bool dtype and any
shape; they are read in C order (flattened), and every non-zero element is bit 1. An
empty array of any dtype (such as ``[]``) holds no bits.
"""

from __future__ import annotations

import operator
import threading
import warnings
from dataclasses import dataclass
from importlib.metadata import version as _version

import numpy as np

from . import _quill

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
    "TernaryResult",
]
__version__ = _version(__name__)

DEFAULT_HEIGHT = 10

_INT32_MAX = 2**31 - 1

# Texts of the failures that this layer detects itself.
_MSG_COVER_DTYPE = "The cover must be an integer or bool array."
_MSG_MESSAGE_DTYPE = "The message must be an integer or bool array."
_MSG_STEGO_DTYPE = "The stego vector must be an integer or bool array."
_MSG_PRICE_DTYPE = "The price vector must be of a real numeric type."
_MSG_PRICE_SIZE = "The price vector must have as many elements as the cover."
_MSG_HEIGHT_TYPE = "The submatrix height must be an integer."
_MSG_LENGTH_TYPE = "The message length must be an integer."
_MSG_BUDGET = "The memory budget must be None or a positive integer number of bytes."

_UINT64_MAX = 2**64 - 1


class QuillError(ValueError):
    """A call of :func:`embed` or :func:`extract` was refused or could not be done.

    The text is the one that the Octave/MATLAB plug-ins report, without their trailing
    newline.
    """


class PayloadWarning(UserWarning):
    """The message is more than half as long as the cover (n < 2m)."""


def _text(text: str) -> str:
    return text[:-1] if text.endswith("\n") else text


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


def _budget(max_memory) -> int:
    if max_memory is None:
        return 0  # automatic
    budget = _integer(max_memory, _MSG_BUDGET)
    if budget < 1:
        raise QuillError(_MSG_BUDGET)
    return min(budget, _UINT64_MAX)


def embed(cover, message, prices, h=DEFAULT_HEIGHT, *, return_stego=True, max_memory=None):
    """Hide ``message`` in ``cover`` at the least total price.

    Finds the stego vector whose syndrome under the banded parity-check matrix (built
    from the cover length n, the message length m and ``h``) equals the message and
    whose changed elements have the lowest total price.

    Parameters
    ----------
    cover : array_like of integer or bool dtype
        The n cover bits, any shape, read in C order; any non-zero element is bit 1.
    message : array_like of integer or bool dtype
        The m message bits (m <= n), any shape, read in C order like ``cover``.
    prices : array_like of real dtype
        The price of changing each cover element, as many elements as ``cover``, in the
        same order. uint8 prices select the search with saturating 8-bit sums; any other
        integer, bool or floating dtype is converted to float64 and selects the search
        with single-precision sums, in which ``inf`` marks an element that must not
        change. NaN and -inf are refused.
    h : int, default 10
        Submatrix height, 1 to 31: a Python or numpy integer (bool and float are
        refused). Time grows with 2**h per element. The matrix can be made only when
        n / m rounded up is at most 2**(h - 2) (256 at h = 10): a short message in a
        long cover needs a larger h, or a cover of only part of the elements.
    return_stego : bool, default True
        When False only the cost is computed and no path store is allocated: the
        path store holds n * 2**h / 8 bytes (128 bytes per cover element at h = 10,
        128 MiB for a 1024 x 1024 cover), while the cost alone needs only a few arrays
        of 2**h state costs (17 GB at h = 31, held to the same limit as the search with
        the stego vector, see ``max_memory``). The cost is the same either way.
    max_memory : int or None, default None
        Heap budget of the call in bytes. When the path store does not fit, the search
        runs in bounded memory: it keeps the state costs at the start of every segment of
        about sqrt(32 n) elements (sqrt(8 n) for uint8 prices), then runs each segment
        again with a path store of that segment only, so it needs roughly twice one
        segment's path store (about 2 MiB at n = 2 * 10**6, h = 10) and runs the search
        about twice. The cost and the stego
        vector are the same in both modes. None chooses by itself within half the memory
        available now: the full path store when it fits, else the bounded mode. A budget below
        what the bounded mode needs is refused with "Not enough memory (N byte array could
        not be allocated).", N being the bytes it needs.

    Returns
    -------
    (cost, stego) : (float, numpy.ndarray)
        The total price of the changed elements, and the stego vector as uint8 0 and 1
        with the cover's shape. With ``return_stego=False``, the cost alone.

    Raises
    ------
    QuillError
        For refused arguments and failed searches, with the plug-ins' texts, e.g.
        "The message cannot be longer than the cover object.",
        "The syndrome is not in the range of the syndrome matrix." (every stego vector
        with this syndrome changes an ``inf`` element) or "Price vector limit
        exceeded." (uint8 prices too large).
    KeyboardInterrupt
        Ctrl-C (or whatever a signal handler raises) during a call from the main
        thread: the search stops within a fraction of a second and frees its memory.

    Warns
    -----
    PayloadWarning
        "The relative payload is greater than 1/2. This may result in poor embedding
        efficiency." when n < 2m, once the call has succeeded (a failed call raises
        its QuillError alone).

    Inputs that are C-contiguous and of dtype uint8, int8 or bool (bit arrays) or
    float64 or uint8 (prices) are used without a copy; float64 prices at an address that
    is not a multiple of 8 (a view at an odd byte offset) are copied.
    """
    cover_flat, shape = _bits(cover, _MSG_COVER_DTYPE, _quill.MSG_COVER_TOO_LONG)
    message_flat, _ = _bits(message, _MSG_MESSAGE_DTYPE, _quill.MSG_MESSAGE_TOO_LONG)
    p = np.asarray(prices)
    if p.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if p.size != cover_flat.size:
        raise QuillError(_MSG_PRICE_SIZE)
    height = _height(h)
    budget = _budget(max_memory)
    if p.dtype == np.uint8:
        run = _quill.embed_byte
        prices_flat = np.ascontiguousarray(p).reshape(-1)
    else:
        run = _quill.embed_real
        prices_flat = _flat(p, np.float64)
    stego = np.empty(shape, dtype=np.uint8) if return_stego else None
    # Only the main thread receives signals: there the call polls them, so that Ctrl-C
    # (KeyboardInterrupt) ends a long search within a fraction of a second.
    cost, failure, warned, raised = run(
        cover_flat,
        message_flat,
        prices_flat,
        height,
        stego.reshape(-1) if return_stego else None,
        threading.current_thread() is threading.main_thread(),
        max_memory=budget,
    )
    if raised is not None:
        raise raised
    if failure is not None:
        raise QuillError(_text(failure))
    if warned:
        warnings.warn(_text(_quill.MSG_PAYLOAD_WARNING), PayloadWarning, stacklevel=2)
    return (cost, stego) if return_stego else cost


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
    vector. The environment variable QUILL_FORM=scalar|sse2|avx2|avx512, read once per
    process, forces one (for benchmarks and bug reports).
    """
    return {"runs": _quill.forms_in_use(), "available": tuple(_quill.forms_available().split())}


def extract(stego, m, h=DEFAULT_HEIGHT):
    """Read the m message bits back from a stego vector.

    Parameters
    ----------
    stego : array_like of integer or bool dtype
        The n stego bits, any shape, read in C order; any non-zero element is bit 1.
        It must have the length of the cover it was made from.
    m : int
        The message length, 0 to n: a Python or numpy integer.
    h : int, default 10
        The submatrix height that the message was embedded with, 1 to 31.

    Returns
    -------
    numpy.ndarray
        The message, a 1-D uint8 array of m elements 0 and 1.

    Raises
    ------
    QuillError
        For refused arguments, e.g. "The message cannot be longer than the cover
        object." (m > n or m < 0).
    """
    stego_flat, _ = _bits(stego, _MSG_STEGO_DTYPE, _quill.MSG_STEGO_TOO_LONG)
    length = _integer(m, _MSG_LENGTH_TYPE)
    height = _height(h)
    if length < 0 or length > stego_flat.size:
        length = -1  # the core refuses it before it asks for the output
    message = np.empty(max(length, 0), dtype=np.uint8)
    failure = _quill.extract(stego_flat, length, height, message)
    if failure is not None:
        raise QuillError(_text(failure))
    return message


# ---------------------------------------------------------------------------------------
# The +-1 embedder: integer covers, prices for +1 and -1, two binary layers.

_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1
_UINT64_MAX = 2**64 - 1

_MSG_TERNARY_COVER_DTYPE = "The cover must be an array of integers, or of floats holding integers."
_MSG_TERNARY_STEGO_DTYPE = "The stego values must be an array of integers, or of floats holding integers."
_MSG_UINT64_RANGE = "The cover values must not exceed 9223372036854775807."
_MSG_STEGO_UINT64_RANGE = "The stego values must not exceed 9223372036854775807."
_MSG_STEGO_OUT_OF_BOUNDS = "The stego values must lie within the bounds."
_MSG_SEED = "The seed must be an integer from 0 to 2**64 - 1, or None."
_MSG_SEED_INTEGER = "The seed must be an integer from 0 to 2**64 - 1."
_MSG_BOUNDS = "The bounds must be a pair of integers (lower, upper)."
_MSG_LAYERS = "The layers must be a pair of integers (m1, m2)."
_MSG_PRICE_PAIR = "The two price vectors must have the same number of elements."
_MSG_PICTURE = "The picture must be a 2-D array of 8-bit grey values (0 to 255)."

# Consecutive integers that a float dtype holds exactly: its range as a cover.
_FLOAT_RANGE = {2: 2**11, 4: 2**24, 8: 2**53}


@dataclass(frozen=True)
class TernaryResult:
    """The result of :func:`embed_ternary`.

    Attributes
    ----------
    stego : numpy.ndarray
        The stego values, of the cover's dtype and shape.
    distortion : float
        The sum of the prices of the changes made, in element order.
    layers : tuple of int
        (m1, m2): the message bits carried by bit plane 1 and by bit plane 0. The
        extractor needs them.
    embedded : int
        Bits embedded, m1 + m2: the message's length, or fewer with ``distortion=``.
    expected_distortion : float
        The optimal sender's expected distortion at the lambda used.
    lambda_ : float
        That lambda (inf when nothing was embedded).
    changes : int
        Elements changed.
    """

    stego: np.ndarray
    distortion: float
    layers: tuple
    embedded: int
    expected_distortion: float
    lambda_: float
    changes: int


def _values(value, dtype_text: str, size_text: str, stego: bool = False):
    """Flat int64 values of an integer (or integral float) array, its shape, dtype and range.

    The range texts name the stego values when ``stego`` is set, else the cover values.
    """
    out_of_bounds = _MSG_STEGO_OUT_OF_BOUNDS if stego else _quill.MSG_COVER_OUT_OF_BOUNDS
    a = np.asarray(value)
    if a.dtype.kind not in "iuf":
        raise QuillError(dtype_text)
    if a.size > _INT32_MAX:
        raise QuillError(size_text)
    if a.dtype.kind == "f":
        reach = _FLOAT_RANGE.get(a.dtype.itemsize)
        if reach is None:
            raise QuillError(dtype_text)
        with np.errstate(invalid="ignore"):
            if not np.all(np.isfinite(a)) or not np.all(a == np.floor(a)):
                raise QuillError(dtype_text)
        if a.size and float(np.max(np.abs(a))) > reach:
            raise QuillError(out_of_bounds)
        limits = (-reach, reach)
    else:
        info = np.iinfo(a.dtype)
        if a.dtype == np.uint64 and a.size and int(a.max()) > _INT64_MAX:
            raise QuillError(_MSG_STEGO_UINT64_RANGE if stego else _MSG_UINT64_RANGE)
        limits = (int(info.min), min(int(info.max), _INT64_MAX))
    flat = _flat(a, np.int64)
    return flat, a.shape, a.dtype, limits


def _bounds(bounds, limits):
    """The caller's bounds, or the dtype's range; never wider than the dtype can store."""
    if bounds is None:
        return limits
    try:
        lower, upper = bounds
    except (TypeError, ValueError):
        raise QuillError(_MSG_BOUNDS) from None
    lower = _integer(lower, _MSG_BOUNDS)
    upper = _integer(upper, _MSG_BOUNDS)
    return max(lower, limits[0]), min(upper, limits[1])


def _real_prices(prices, n: int) -> np.ndarray:
    p = np.asarray(prices)
    if p.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if p.size != n:
        raise QuillError(_MSG_PRICE_SIZE)
    return _flat(p, np.float64)


def _order(seed, allow_none=True):
    if seed is None and allow_none:
        return False, 0
    text = _MSG_SEED if allow_none else _MSG_SEED_INTEGER
    value = _integer(seed, text)
    if value < 0 or value > _UINT64_MAX:
        raise QuillError(text)
    return True, value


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


def embed_ternary(
    cover,
    message,
    prices_plus,
    prices_minus,
    h=DEFAULT_HEIGHT,
    *,
    seed=0,
    distortion=None,
    bounds=None,
    max_memory=None,
):
    """Hide ``message`` in integer ``cover`` values, changing each by at most 1.

    The optimal sender's change probabilities (at the lambda whose payload is the message
    length) set two binary layers, bit plane 1 first and then bit plane 0, each coded by
    :func:`embed` with real prices.

    Parameters
    ----------
    cover : array_like of integers, or floats holding integers
        The n cover values, any shape, read in C order. A change that would leave the
        dtype's range (0..255 for uint8, -32768..32767 for int16, ...; +-2**53 for
        float64) is forbidden.
    message : array_like of integer or bool dtype
        The message bits; any non-zero element is bit 1.
    prices_plus, prices_minus : array_like of real dtype
        The price of changing each element by +1 and by -1 (as many as ``cover``, same
        order); ``inf`` forbids that change. NaN, -inf and negative prices are refused.
    h : int, default 10
        Submatrix height of both binary layers, 1 to 31.
    seed : int or None, default 0
        Keys the order in which both layers code the elements (a shuffle, the same on
        every front end); None codes them in the given order.
    distortion : float, optional
        The distortion-limited sender: lambda is chosen so that the expected distortion is
        this target, and the first floor(H(lambda)) bits of the message are embedded (all
        of them when the message is shorter). ``embedded`` says how many.
    bounds : (int, int), optional
        Other value bounds (lower, upper) instead of the dtype's range; they are narrowed
        to what the dtype can store.
    max_memory : int or None, default None
        Heap budget in bytes of each binary layer, as for :func:`embed`: None chooses the
        full path store when it fits in half the available memory, else the bounded mode.
        The result is the same either way.

    Returns
    -------
    TernaryResult
        ``stego``, ``distortion``, ``layers`` (m1, m2), ``embedded``, and the optimal
        sender's ``expected_distortion`` and ``lambda_``.

    Raises
    ------
    QuillError
        For refused arguments and failed layers, e.g. "The message is longer than the
        capacity of the cover (too many forbidden changes)." or the binary embedder's
        "Cannot generate matrix for this payload. Choose a higher constraint height."
        (a layer's cover is too long for its bits).
    """
    values, shape, dtype, limits = _values(
        cover, _MSG_TERNARY_COVER_DTYPE, _quill.MSG_COVER_TOO_LONG
    )
    message_flat, _ = _bits(message, _MSG_MESSAGE_DTYPE, _quill.MSG_MESSAGE_TOO_LONG)
    plus = _real_prices(prices_plus, values.size)
    minus = _real_prices(prices_minus, values.size)
    height = _height(h)
    keyed, key = _order(seed)
    lower, upper = _bounds(bounds, limits)
    limited = distortion is not None
    target = _number(distortion, _quill.MSG_DISTORTION_TARGET) if limited else 0.0
    budget = _budget(max_memory)
    stego = np.empty(values.size, dtype=np.int64)
    failure, spent, expected, lam, m1, m2, embedded, changes, raised = _quill.embed_ternary(
        values,
        message_flat,
        plus,
        minus,
        lower,
        upper,
        height,
        keyed,
        key,
        limited,
        target,
        stego,
        threading.current_thread() is threading.main_thread(),
        max_memory=budget,
    )
    if raised is not None:
        raise raised
    if failure is not None:
        raise QuillError(_text(failure))
    return TernaryResult(
        stego=stego.astype(dtype).reshape(shape),
        distortion=spent,
        layers=(m1, m2),
        embedded=embedded,
        expected_distortion=expected,
        lambda_=lam,
        changes=changes,
    )


def extract_ternary(stego, layers, h=DEFAULT_HEIGHT, *, seed=0):
    """Read back the message of :func:`embed_ternary`.

    Parameters
    ----------
    stego : array_like of integers, or floats holding integers
        The stego values, any shape, read in C order.
    layers : (int, int)
        (m1, m2) as returned by :func:`embed_ternary`.
    h : int, default 10
        The submatrix height used.
    seed : int or None, default 0
        The key of the order used (None: the given order).

    Returns
    -------
    numpy.ndarray
        The m1 + m2 message bits, a 1-D uint8 array of 0 and 1.
    """
    values, _, _, _ = _values(
        stego, _MSG_TERNARY_STEGO_DTYPE, _quill.MSG_STEGO_TOO_LONG, stego=True
    )
    try:
        m1, m2 = layers
    except (TypeError, ValueError):
        raise QuillError(_MSG_LAYERS) from None
    m1 = _integer(m1, _MSG_LAYERS)
    m2 = _integer(m2, _MSG_LAYERS)
    if not (0 <= m1 <= values.size and 0 <= m2 <= values.size):
        raise QuillError(_quill.MSG_LAYERS_VALUE)
    height = _height(h)
    keyed, key = _order(seed)
    message = np.empty(m1 + m2, dtype=np.uint8)
    failure = _quill.extract_ternary(values, m1, m2, height, keyed, key, message)
    if failure is not None:
        raise QuillError(_text(failure))
    return message


def simulate_ternary(cover, prices_plus, prices_minus, m, *, seed=0, bounds=None):
    """Simulate the optimal +-1 sender of m bits (no message is coded).

    Each element changes by -1, +1 or not at all with the optimal sender's probabilities at
    the lambda whose payload is m bits, drawn from a generator keyed by ``seed``: the same
    seed gives the same result on every front end.

    Returns
    -------
    (stego, distortion) : (numpy.ndarray, float)
        The simulated stego values (the cover's dtype and shape) and the sum of the prices
        of their changes.
    """
    values, shape, dtype, limits = _values(
        cover, _MSG_TERNARY_COVER_DTYPE, _quill.MSG_COVER_TOO_LONG
    )
    plus = _real_prices(prices_plus, values.size)
    minus = _real_prices(prices_minus, values.size)
    payload = _number(m, _quill.MSG_PAYLOAD_VALUE)
    _, key = _order(seed, allow_none=False)
    lower, upper = _bounds(bounds, limits)
    stego = np.empty(values.size, dtype=np.int64)
    failure, spent = _quill.simulate_ternary(values, plus, minus, lower, upper, payload, key, stego)
    if failure is not None:
        raise QuillError(_text(failure))
    return stego.astype(dtype).reshape(shape), spent


def ternary_bound(prices_plus, prices_minus, m):
    """The expected distortion of the optimal +-1 sender of m bits (the bound)."""
    p = np.asarray(prices_plus)
    if p.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if p.size > _INT32_MAX:
        raise QuillError(_quill.MSG_COVER_TOO_LONG)
    plus = _flat(p, np.float64)
    q = np.asarray(prices_minus)
    if q.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if q.size != plus.size:
        raise QuillError(_MSG_PRICE_PAIR)
    minus = _flat(q, np.float64)
    failure, d = _quill.ternary_bound(plus, minus, _number(m, _quill.MSG_PAYLOAD_VALUE))
    if failure is not None:
        raise QuillError(_text(failure))
    return d


def binary_bound(prices, m):
    """The expected distortion of the optimal binary sender of m bits (the bound)."""
    p = np.asarray(prices)
    if p.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if p.size > _INT32_MAX:
        raise QuillError(_quill.MSG_COVER_TOO_LONG)
    flat = _flat(p, np.float64)
    failure, d = _quill.binary_bound(flat, _number(m, _quill.MSG_PAYLOAD_VALUE))
    if failure is not None:
        raise QuillError(_text(failure))
    return d


def hill(image):
    """HILL prices of an 8-bit grey picture.

    Parameters
    ----------
    image : array_like
        A 2-D array of integers 0 to 255 (uint8 or another integer dtype).

    Returns
    -------
    (rho_plus, rho_minus) : (numpy.ndarray, numpy.ndarray)
        float64 arrays of the picture's shape: the HILL price of each pixel, with
        rho_plus = inf where the pixel is 255 and rho_minus = inf where it is 0.
    """
    a = np.asarray(image)
    if a.ndim != 2 or a.dtype.kind not in "iu":
        raise QuillError(_MSG_PICTURE)
    if a.size and (int(a.min()) < 0 or int(a.max()) > 255):
        raise QuillError(_MSG_PICTURE)
    if a.shape[0] > _INT32_MAX or a.shape[1] > _INT32_MAX:
        raise QuillError(_MSG_PICTURE)
    pixels = np.ascontiguousarray(a, dtype=np.uint8)
    rho = np.empty(a.shape, dtype=np.float64)
    failure = _quill.hill(pixels, rho)
    if failure is not None:
        raise QuillError(_text(failure))
    rho_plus = rho.copy()
    rho_plus[pixels == 255] = np.inf
    rho_minus = rho
    rho_minus[pixels == 0] = np.inf
    return rho_plus, rho_minus


# The cost functions need the helpers above.
from . import costs  # noqa: E402
