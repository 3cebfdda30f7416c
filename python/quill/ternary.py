"""The +-1 embedder: integer covers, prices for +1 and -1, two binary layers.

:func:`embed_ternary` and :func:`extract_ternary` code and read the message;
:func:`simulate_ternary`, :func:`ternary_bound` and :func:`binary_bound` give the optimal
sender's result to compare real coding with, and :func:`hill` the HILL prices of an 8-bit
grey picture.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import _quill
from ._args import (
    _INT32_MAX,
    _UINT64_MAX,
    _bits,
    _flat,
    _height,
    _integer,
    _interruptible,
    _number,
)
from .binary import DEFAULT_HEIGHT
from .errors import _MSG_MESSAGE_DTYPE, _MSG_PRICE_DTYPE, _MSG_PRICE_SIZE, QuillError, _finish
from .memory import _budget

_INT64_MAX = 2**63 - 1

_MSG_TERNARY_COVER_DTYPE = "The cover must be an array of integers, or of floats holding integers."
_MSG_TERNARY_STEGO_DTYPE = (
    "The stego values must be an array of integers, or of floats holding integers."
)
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


class SimulateResult(tuple):
    """The result of :func:`simulate_ternary`: the pair ``(stego, distortion)``, which also
    carries the simulated sender's expected distortion, lambda and changes.

    Attributes
    ----------
    stego : numpy.ndarray
        The simulated stego values, of the cover's dtype and shape.
    distortion : float
        The sum of the prices of the simulated changes.
    expected_distortion : float
        The optimal sender's expected distortion for m bits: :func:`ternary_bound` of the
        prices with the changes past the bounds forbidden.
    lambda_ : float
        The lambda of m bits (inf when m is 0).
    changes : int
        Elements changed.
    """

    def __new__(cls, stego, distortion, expected_distortion, lambda_, changes):
        self = super().__new__(cls, (stego, distortion))
        for name, value in (
            ("expected_distortion", expected_distortion),
            ("lambda_", lambda_),
            ("changes", changes),
        ):
            object.__setattr__(self, name, value)
        return self

    @property
    def stego(self):
        return self[0]

    @property
    def distortion(self):
        return self[1]

    def __setattr__(self, name, value):
        raise AttributeError(f"cannot assign to field {name!r}")

    def __delattr__(self, name):
        raise AttributeError(f"cannot delete field {name!r}")

    def __reduce__(self):
        return type(self), (*self, self.expected_distortion, self.lambda_, self.changes)

    def __repr__(self):
        return (
            f"SimulateResult(stego={self[0]!r}, distortion={self[1]!r}, "
            f"expected_distortion={self.expected_distortion!r}, lambda_={self.lambda_!r}, "
            f"changes={self.changes!r})"
        )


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


def _pair(value, text: str) -> tuple[int, int]:
    """The two integers of a pair such as (lower, upper) or (m1, m2)."""
    try:
        first, second = value
    except (TypeError, ValueError):
        raise QuillError(text) from None
    return _integer(first, text), _integer(second, text)


def _bounds(bounds, limits):
    """The caller's bounds, or the dtype's range; never wider than the dtype can store."""
    if bounds is None:
        return limits
    lower, upper = _pair(bounds, _MSG_BOUNDS)
    return max(lower, limits[0]), min(upper, limits[1])


def _real_prices(prices, n=None, size_text: str = _MSG_PRICE_SIZE) -> np.ndarray:
    """Flat float64 prices: n of them, or when n is None at most the longest cover."""
    p = np.asarray(prices)
    if p.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if (p.size != n) if n is not None else (p.size > _INT32_MAX):
        raise QuillError(size_text)
    return _flat(p, np.float64)


def _order(seed, allow_none=True):
    if seed is None and allow_none:
        return False, 0
    text = _MSG_SEED if allow_none else _MSG_SEED_INTEGER
    value = _integer(seed, text)
    if value < 0 or value > _UINT64_MAX:
        raise QuillError(text)
    return True, value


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
        _interruptible(),
        max_memory=budget,
    )
    _finish(failure, raised)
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
    m1, m2 = _pair(layers, _MSG_LAYERS)
    if not (0 <= m1 <= values.size and 0 <= m2 <= values.size):
        raise QuillError(_quill.MSG_LAYERS_VALUE)
    height = _height(h)
    keyed, key = _order(seed)
    message = np.empty(m1 + m2, dtype=np.uint8)
    _finish(_quill.extract_ternary(values, m1, m2, height, keyed, key, message))
    return message


def simulate_ternary(cover, prices_plus, prices_minus, m, *, seed=0, bounds=None):
    """Simulate the optimal +-1 sender of m bits (no message is coded).

    Each element changes by -1, +1 or not at all with the optimal sender's probabilities at
    the lambda whose payload is m bits, drawn from a generator keyed by ``seed``: the same
    seed gives the same result on every front end.

    Returns
    -------
    SimulateResult
        The pair ``(stego, distortion)``: the simulated stego values (the cover's dtype and
        shape) and the sum of the prices of their changes; its attributes add the expected
        distortion (the bound), lambda and the number of changes.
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
    failure, spent, expected, lambda_, changes = _quill.simulate_ternary(
        values, plus, minus, lower, upper, payload, key, stego
    )
    _finish(failure)
    return SimulateResult(stego.astype(dtype).reshape(shape), spent, expected, lambda_, changes)


def ternary_bound(prices_plus, prices_minus, m):
    """The expected distortion of the optimal +-1 sender of m bits (the bound)."""
    plus = _real_prices(prices_plus, size_text=_quill.MSG_COVER_TOO_LONG)
    minus = _real_prices(prices_minus, plus.size, _MSG_PRICE_PAIR)
    failure, d = _quill.ternary_bound(plus, minus, _number(m, _quill.MSG_PAYLOAD_VALUE))
    _finish(failure)
    return d


def binary_bound(prices, m):
    """The expected distortion of the optimal binary sender of m bits (the bound)."""
    flat = _real_prices(prices, size_text=_quill.MSG_COVER_TOO_LONG)
    failure, d = _quill.binary_bound(flat, _number(m, _quill.MSG_PAYLOAD_VALUE))
    _finish(failure)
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
    _finish(_quill.hill(pixels, rho))
    rho_plus = rho.copy()
    rho_plus[pixels == 255] = np.inf
    rho_minus = rho
    rho_minus[pixels == 0] = np.inf
    return rho_plus, rho_minus
