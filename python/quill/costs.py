"""Cost functions: the price of changing each cover element by +1 and by -1.

Pictures (:func:`hill`, :func:`s_uniward`, :func:`wow`, :func:`mipod`) are arrays of
8-bit values, ``(rows, cols)`` for grey or ``(rows, cols, channels)`` for colour (each
channel priced on its own). JPEG functions (:func:`j_uniward`, :func:`uerd`) take the
quantised DCT coefficients of one channel as jpeglib reads them, ``(blocks_y, blocks_x,
8, 8)`` with mode ``(k, l)`` last, or as a plain 2-D plane ``(8 * blocks_y, 8 * blocks_x)``
in which mode ``(k, l)`` of block ``(b1, b2)`` sits at row ``8 * b1 + k``, column
``8 * b2 + l``, and the channel's ``(8, 8)`` quantisation table. :func:`si_uniward`
compresses a precover itself and prices the coefficients it made.

Every function returns ``(rho_plus, rho_minus)``, float64 arrays of the input's shape;
``inf`` forbids a change (out of range, or closed by the cost function). The prices are
the same, to the last bit, as those of the C++ library and the ``quillcosts`` plug-in.
Each call releases the GIL, and a call from the main thread can be interrupted.

:data:`COSTS` is the core's table of cost functions (one :class:`Cost` per function: name,
domain, option and its default, outputs and the code a stego file stores), the one list
that every front end reads; :func:`price_picture`, :func:`price_jpeg` and
:func:`price_precover` run a cost by its name.
"""

from __future__ import annotations

import math
from typing import NamedTuple

import numpy as np

from . import _quill
from ._args import _interruptible, _number
from .errors import QuillError, _finish

__all__ = [
    "hill",
    "s_uniward",
    "wow",
    "mipod",
    "j_uniward",
    "uerd",
    "si_uniward",
    "nzac",
    "Cost",
    "COSTS",
    "cost",
    "names",
    "price_picture",
    "price_jpeg",
    "price_precover",
]


class Cost(NamedTuple):
    """A row of the core's table of cost functions."""

    name: str  # "hill", "s-uniward", ...
    domain: str  # "picture", "jpeg" or "precover" (a picture compressed into JPEG)
    option: str | None  # the one number it takes ("sigma", "payload"), or None
    default: float  # the option's value when it is left out; nan: it must be given
    outputs: int  # arrays returned: 2 (plus, minus), 3 with the cover coefficients
    file_code: int  # the cost byte of a stego file of the quill command


COSTS: tuple[Cost, ...] = tuple(Cost(*row) for row in _quill.cost_table())
_BY_NAME = {c.name: c for c in COSTS}


def cost(name: str) -> Cost:
    """The row of the cost function ``name``; KeyError for a name that has none."""
    return _BY_NAME[name]


def names(domain: str) -> tuple[str, ...]:
    """The names of the costs of ``domain``, the default first."""
    return tuple(c.name for c in COSTS if c.domain == domain)


_INT32_MAX = 2**31 - 1

_MSG_PICTURE = (
    "The picture must be a 2-D or 3-D (rows, cols, channels) array of 8-bit values (0 to 255)."
)
_MSG_PRECOVER = _quill.MSG_PRECOVER_SHAPE
_MSG_COEFFICIENTS = _quill.MSG_COEFFICIENT_SHAPE
_MSG_SIGMA = _quill.MSG_SIGMA
_MSG_INTEGERS = "The coefficients and the quantisation table must be integer arrays."
# The failure text of an option that is not a finite number, by the option's name.
_MSG_OPTION = {"sigma": _MSG_SIGMA, "payload": _quill.MSG_PAYLOAD_VALUE}


def _option(row: Cost, value) -> float:
    """The number that ``row`` takes: ``value``, or the row's default when None."""
    if row.option is None:
        return 0.0
    if value is None:
        if math.isnan(row.default):
            raise TypeError(f"{row.name} needs its {row.option}")
        return row.default
    return _number(value, _MSG_OPTION[row.option])


def _row(name: str, domain: str) -> Cost:
    row = _BY_NAME.get(name)
    if row is None or row.domain != domain:
        raise ValueError(f"{name!r} is not one of the {domain} costs {names(domain)}")
    return row


def _plane(a: np.ndarray, text: str) -> np.ndarray:
    """A C-contiguous, aligned uint8 copy or view of one 2-D plane of 0..255 integers."""
    if a.dtype.kind not in "iu":
        raise QuillError(text)
    if a.size and (int(a.min()) < 0 or int(a.max()) > 255):
        raise QuillError(text)
    if a.shape[0] > _INT32_MAX or a.shape[1] > _INT32_MAX:
        raise QuillError(text)
    return np.require(a, dtype=np.uint8, requirements=["C", "A"])


def price_picture(name: str, picture, option=None):
    """The prices ``(rho_plus, rho_minus)`` of a picture under the cost ``name`` (a cost of
    the picture domain), with its option (its default when None)."""
    row = _row(name, "picture")
    parameter = _option(row, option)
    a = np.asarray(picture)
    if a.ndim not in (2, 3):
        raise QuillError(_MSG_PICTURE)
    planes = [a] if a.ndim == 2 else [a[:, :, c] for c in range(a.shape[2])]
    pixels = [_plane(p, _MSG_PICTURE) for p in planes]
    rho_plus = np.empty(a.shape, dtype=np.float64)
    rho_minus = np.empty(a.shape, dtype=np.float64)
    for c, x in enumerate(pixels):
        if a.ndim == 2:
            plus, minus = rho_plus, rho_minus
        else:
            plus = np.empty(x.shape, dtype=np.float64)
            minus = np.empty(x.shape, dtype=np.float64)
        _finish(*_quill.picture_cost(row.name, x, parameter, plus, minus, _interruptible()))
        if a.ndim == 3:
            rho_plus[:, :, c] = plus
            rho_minus[:, :, c] = minus
    return rho_plus, rho_minus


def hill(picture):
    """HILL prices of a picture (the same prices as :func:`quill.hill`, colour too)."""
    return price_picture("hill", picture)


def s_uniward(picture, sigma=_BY_NAME["s-uniward"].default):
    """S-UNIWARD prices: the relative change of the three db8 wavelet residuals.

    ``sigma`` stabilises the denominators ``sigma + |W|`` (default 1).
    """
    return price_picture("s-uniward", picture, sigma)


def wow(picture):
    """WOW prices: the reciprocal Hölder norm (p = -1) of the three directional
    suitabilities of the db8 wavelet filter bank. A pixel with zero suitability is
    forbidden in both directions."""
    return price_picture("wow", picture)


def mipod(picture, payload):
    """MiPOD prices for a payload of ``payload`` bits per pixel (of each channel).

    The prices are ``ln(1 / beta - 2)`` of the change rates ``beta`` that minimise the
    detectability of the Gaussian residual model for that payload, so that a +-1 sender
    at lambda = 1 changes each pixel with probability ``beta``.
    """
    return price_picture("mipod", picture, payload)


def _blocks(coefficients) -> tuple[np.ndarray, bool]:
    """(blocks_y, blocks_x, 8, 8) int16 blocks, and whether the input was a 2-D plane."""
    a = np.asarray(coefficients)
    if a.dtype.kind not in "iu":
        raise QuillError(_MSG_INTEGERS)
    if a.ndim == 2 and a.shape[0] % 8 == 0 and a.shape[1] % 8 == 0:
        by, bx = a.shape[0] // 8, a.shape[1] // 8
        a = a.reshape(by, 8, bx, 8).transpose(0, 2, 1, 3)
        plane = True
    elif a.ndim == 4 and a.shape[2:] == (8, 8):
        plane = False
    else:
        raise QuillError(_MSG_COEFFICIENTS)
    if a.shape[0] > _INT32_MAX // 8 or a.shape[1] > _INT32_MAX // 8:
        raise QuillError(_MSG_COEFFICIENTS)
    if a.size and (int(a.min()) < -32768 or int(a.max()) > 32767):
        # Outside int16 is outside every coefficient range: let the core name the range.
        a = np.clip(a, -32768, 32767)
    return np.require(a, dtype=np.int16, requirements=["C", "A"]), plane


def _table(table) -> np.ndarray:
    t = np.asarray(table)
    if t.dtype.kind not in "iu":
        raise QuillError(_MSG_INTEGERS)
    if t.shape != (8, 8):
        raise QuillError(_quill.MSG_TABLE_SHAPE)
    if int(t.min()) < 1 or int(t.max()) > 65535:
        raise QuillError(_quill.MSG_TABLE_VALUE)
    return np.require(t, dtype=np.uint16, requirements=["C", "A"])


def _to_plane(x: np.ndarray) -> np.ndarray:
    by, bx = x.shape[:2]
    return np.ascontiguousarray(x.transpose(0, 2, 1, 3).reshape(8 * by, 8 * bx))


def price_jpeg(name: str, coefficients, table, option=None):
    """The prices ``(rho_plus, rho_minus)`` of one channel's coefficients under the cost
    ``name`` (a cost of the JPEG domain), with its option (its default when None), in the
    layout of ``coefficients``."""
    row = _row(name, "jpeg")
    parameter = _option(row, option)
    c, plane = _blocks(coefficients)
    t = _table(table)
    rho_plus = np.empty(c.shape, dtype=np.float64)
    rho_minus = np.empty(c.shape, dtype=np.float64)
    _finish(*_quill.jpeg_cost(row.name, c, t, parameter, rho_plus, rho_minus, _interruptible()))
    if plane:
        return _to_plane(rho_plus), _to_plane(rho_minus)
    return rho_plus, rho_minus


def j_uniward(coefficients, table, sigma=_BY_NAME["j-uniward"].default):
    """J-UNIWARD prices of one channel's quantised DCT coefficients: the relative change
    of the db8 wavelet residuals of the decompressed picture (exact floating-point
    decompression). Every coefficient may change, zeros and DC included."""
    return price_jpeg("j-uniward", coefficients, table, sigma)


def uerd(coefficients, table):
    """UERD prices: the quantisation step over the energy of the block and its eight
    neighbours. A block whose neighbourhood has no energy is forbidden."""
    return price_jpeg("uerd", coefficients, table)


def si_uniward(precover, table):
    """Compress an 8-bit grey ``precover`` with ``table`` and price its coefficients with
    the side information of the rounding (side-informed UNIWARD).

    Returns ``(cover_coefficients, rho_plus, rho_minus)``: the quantised coefficients,
    ``(ceil(rows / 8), ceil(cols / 8), 8, 8)`` int16 (the picture extended by repeating its
    last row and column), and their prices, of which only the direction towards the
    precover is open.
    """
    return price_precover("si-uniward", precover, table)


def price_precover(name: str, precover, table, option=None):
    """``(cover_coefficients, rho_plus, rho_minus)`` of an 8-bit grey ``precover``
    compressed with ``table``, under the cost ``name`` (a cost of the precover domain)."""
    row = _row(name, "precover")
    parameter = _option(row, option)
    a = np.asarray(precover)
    if a.ndim != 2:
        raise QuillError(_MSG_PRECOVER)
    x = _plane(a, _MSG_PRECOVER)
    t = _table(table)
    shape = ((x.shape[0] + 7) // 8, (x.shape[1] + 7) // 8, 8, 8)
    cover = np.empty(shape, dtype=np.int16)
    rho_plus = np.empty(shape, dtype=np.float64)
    rho_minus = np.empty(shape, dtype=np.float64)
    _finish(
        *_quill.precover_cost(
            row.name, x, t, parameter, cover, rho_plus, rho_minus, _interruptible()
        )
    )
    return cover, rho_plus, rho_minus


def nzac(coefficients) -> int:
    """The number of non-zero AC coefficients (DC and zeros excluded): the unit of JPEG
    payloads (bits per non-zero AC coefficient)."""
    c, _ = _blocks(coefficients)
    return int(_quill.nzac(c))
