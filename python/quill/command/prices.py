"""Prices of the +1 and -1 change of each cover element.

HILL (the default), S-UNIWARD, WOW or MiPOD for the samples of a picture; J-UNIWARD (the
default) or UERD for the AC coefficients of a JPEG file. A change that would leave the
range of the element's values costs +inf, and so does every change in a constant channel (a
plain alpha plane, say), where any change stands out.

HILL is priced here, in numpy, from windows of a channel, so that a short message pays for
the few samples it may change alone: ``PictureCost.price`` takes an array of windows
(..., r + 2M, c + 2M), float64, whose last two axes are rows and columns, and gives the
prices (..., r, c) of the samples at least M = ``margin`` inside each window, each window
priced on its own. The channel's borders are continued by mirroring (the edge sample
repeated: d c b a | a b c d), so the price of a sample depends on its window alone, and a
few samples priced from small windows around them get the same prices, bit for bit, as the
whole channel priced at once. ``picture_prices`` picks whichever of the two is less work.
The other costs come from :mod:`quill.costs`, which prices whole channels or components.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

import numpy as np

from .. import costs

# Largest magnitude of a quantised AC coefficient that baseline Huffman coding can store.
JPEG_AC_LIMIT = 1023
# An AC mode of the DCT of 8-bit samples reaches at most this in magnitude (1020, in fact:
# 127.5 times its basis' magnitudes, which sum to 8 at most); rounding to a step q adds q / 2.
DCT_REACH = 1024


def ac_limits(table) -> np.ndarray:
    """The largest magnitude that each AC coefficient of an 8-bit picture can have with the
    quantisation table (8 x 8): |c q| <= 1024 + q / 2, and at most 1023; the 63 in the order
    of ``ac_of``. A change beyond it gives decoders samples far outside 0..255 (which they
    clip differently) and gives the embedding away."""
    q = np.asarray(table, dtype=np.int64).reshape(64)[1:]
    return np.minimum((2 * DCT_REACH + q) // (2 * q), JPEG_AC_LIMIT)


# The costs by kind of cover, from the core's table, the default of each kind first.
PICTURE_COSTS = costs.names("picture")
JPEG_COSTS = costs.names("jpeg")
# Compresses a picture (the precover) into a JPEG file with its rounding as side information.
SIDE_INFORMED = costs.names("precover")[0]
COSTS = PICTURE_COSTS + JPEG_COSTS + costs.names("precover")


def listed(names: tuple) -> str:
    """The names for a help text, the first marked as the default: "a (default), b or c"."""
    words = [f"{names[0]} (default)"] + list(names[1:])
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " or " + words[-1]


# Windows priced at once on the few-samples path (bounds the memory of the float64 stacks).
_WINDOW_BATCH = 256


@dataclass(frozen=True)
class PictureCost:
    margin: int
    price: Callable[[np.ndarray], np.ndarray]


def _mean(x: np.ndarray, k: int, axis: int) -> np.ndarray:
    """Mean of k neighbours along ``axis`` (-2 or -1) where all k are inside x: the centre
    term, then the pairs from the outside in, each pair summed first. Direct sums: a running
    sum would lose the small values beside the 1e10 of flat areas."""
    r = k // 2
    w = 1.0 / k
    n = x.shape[axis] - 2 * r

    def at(offset):
        return x[..., offset : offset + n, :] if axis == -2 else x[..., offset : offset + n]

    out = at(r) * w
    for j in range(r, 0, -1):
        out += (at(r - j) + at(r + j)) * w
    return out


def _hill(x: np.ndarray) -> np.ndarray:
    # The high-pass kernel [[-1, 2, -1], [2, -4, 2], [-1, 2, -1]] is -[1, -2, 1] x [1, -2, 1];
    # on integer samples every step is exact.
    a = x[..., :-2, :] - 2.0 * x[..., 1:-1, :] + x[..., 2:, :]
    residual = np.abs(a[..., :-2] - 2.0 * a[..., 1:-1] + a[..., 2:])
    smooth = _mean(_mean(residual, 3, -2), 3, -1)
    return _mean(_mean(1.0 / (smooth + 1e-10), 15, -2), 15, -1)


# |high-pass residual|, smoothed by a 3 x 3 mean, inverted, smoothed by a 15 x 15 mean.
HILL = PictureCost(9, _hill)


def _windows(padded: np.ndarray, rows: np.ndarray, cols: np.ndarray, size: int) -> np.ndarray:
    """The size x size windows of ``padded`` whose top-left corners are (rows, cols)."""
    return np.lib.stride_tricks.sliding_window_view(padded, (size, size))[rows, cols]


def window_prices(channel: np.ndarray, rows, cols, cost: PictureCost = HILL) -> np.ndarray:
    """The cost's prices of the samples at (rows, cols) of one 2-D channel, each priced from
    the window of its margin around it."""
    m = cost.margin
    # numpy's "symmetric" padding is the mirroring above, also past a short axis.
    padded = np.pad(channel, m, mode="symmetric")
    rho = np.empty(len(rows), dtype=np.float64)
    for s in range(0, len(rows), _WINDOW_BATCH):
        r, c = rows[s : s + _WINDOW_BATCH], cols[s : s + _WINDOW_BATCH]
        windows = _windows(padded, r, c, 2 * m + 1).astype(np.float64)
        rho[s : s + len(r)] = cost.price(windows)[:, 0, 0]
    return rho


def channel_prices(
    channel: np.ndarray, cost: PictureCost = HILL, rows=None, cols=None
) -> np.ndarray:
    """The cost's prices of one 2-D channel: of every sample (rows, cols None), or of the
    samples at (rows, cols), from windows around them when that is less work."""
    if rows is None:
        return cost.price(np.pad(channel, cost.margin, mode="symmetric").astype(np.float64))
    if len(rows) * (2 * cost.margin + 1) ** 2 >= channel.size:
        return channel_prices(channel, cost)[rows, cols]
    return window_prices(channel, rows, cols, cost)


def hill(channel: np.ndarray) -> np.ndarray:
    """HILL price of one channel (2-D, any integer range), the same for +1 and -1."""
    return channel_prices(channel, HILL)


def _planes(samples: np.ndarray) -> np.ndarray:
    return samples if samples.ndim == 3 else samples[:, :, None]


def constant_channels(samples: np.ndarray) -> np.ndarray:
    """Which channels of a (rows, cols[, channels]) array hold a single value."""
    x = _planes(samples)
    constant = np.ones(x.shape[2], dtype=bool)
    for c in range(x.shape[2]):
        first = x[0, 0, c] if x.size else 0
        # A band of rows at a time: a channel with any texture differs in the first band.
        for r in range(0, x.shape[0], 64):
            if (x[r : r + 64, :, c] != first).any():
                constant[c] = False
                break
    return constant


def _positions(shape: tuple, where: np.ndarray):
    rows, cols, planes = shape
    where = np.asarray(where, dtype=np.int64)
    return where // (cols * planes), where // planes % cols, where % planes


def _whole_channel(channel: np.ndarray, cost: str, payload: float | None):
    """(plus, minus) of every sample of one 2-D channel under ``cost``."""
    if cost == "hill":
        rho = channel_prices(channel, HILL)
        return rho, rho
    # a cost whose option is the payload is priced for it; the others take their default
    option = payload if costs.cost(cost).option == "payload" else None
    return costs.price_picture(cost, channel, option)


def picture_prices(
    samples: np.ndarray, top: int, where=None, cost: str = "hill", payload: float | None = None
) -> tuple[np.ndarray, np.ndarray]:
    """Prices (plus, minus) of the samples of a (rows, cols) or (rows, cols, channels)
    array, each channel priced on its own: of every sample (shaped like ``samples``), or of
    the samples at the flat indices ``where`` (in that order). +1 is forbidden at ``top``,
    -1 at 0, and both in a constant channel. HILL prices only the samples asked for, from
    the windows around them; the other costs (8-bit samples only; MiPOD for ``payload``
    bits per sample) price whole channels."""
    x = _planes(samples)
    constant = constant_channels(samples)
    if where is None and x.shape[2] == 1 and not constant[0]:
        # one channel: the cost's own arrays (HILL gives one array for both: copied)
        plus, minus = _whole_channel(x[:, :, 0], cost, payload)
        minus = minus.copy() if minus is plus else minus
        plus, minus = plus.reshape(samples.shape), minus.reshape(samples.shape)
        values = samples
    elif where is None:
        plus = np.empty(x.shape, dtype=np.float64)
        minus = np.empty(x.shape, dtype=np.float64)
        for c in range(x.shape[2]):
            if constant[c]:
                plus[:, :, c] = minus[:, :, c] = np.inf
            else:
                plus[:, :, c], minus[:, :, c] = _whole_channel(x[:, :, c], cost, payload)
        plus, minus = plus.reshape(samples.shape), minus.reshape(samples.shape)
        values = samples
    else:
        r, c, k = _positions(x.shape, where)
        plus = np.empty(r.size, dtype=np.float64)
        minus = np.empty(r.size, dtype=np.float64)
        for plane in range(x.shape[2]):
            on = np.flatnonzero(k == plane)
            if not on.size:
                continue
            if constant[plane]:
                plus[on] = minus[on] = np.inf
            elif cost == "hill":
                plus[on] = minus[on] = channel_prices(x[:, :, plane], HILL, r[on], c[on])
            else:
                p, m = _whole_channel(x[:, :, plane], cost, payload)
                plus[on], minus[on] = p[r[on], c[on]], m[r[on], c[on]]
        values = x[r, c, k]
    # the forbidden changes masked in place (plus and minus are this call's own arrays)
    np.copyto(plus, np.inf, where=values >= top)
    np.copyto(minus, np.inf, where=values <= 0)
    return plus, minus


def picture_flat(samples: np.ndarray, where) -> np.ndarray:
    """Whether each sample at the flat indices ``where`` is flat: its 3 x 3 neighbourhood in
    its channel (edges repeated) holds one value, so that a change there is the easiest to
    see."""
    x = _planes(samples)
    r, c, k = _positions(x.shape, where)
    padded = np.pad(x, ((1, 1), (1, 1), (0, 0)), mode="edge")
    centre = x[r, c, k]
    flat = np.ones(r.size, dtype=bool)
    for dr in range(3):
        for dc in range(3):
            flat &= padded[r + dr, c + dc, k] == centre
    return flat


AC = np.ones((8, 8), dtype=bool)
AC[0, 0] = False


def ac_of(blocks: np.ndarray) -> np.ndarray:
    """The AC coefficients (or prices) of blocks (..., 8, 8), block by block in row order:
    ``blocks[..., AC].reshape(-1)``, without the slower boolean mask."""
    return blocks.reshape(blocks.shape[:-2] + (64,))[..., 1:].reshape(-1)


def ac_rows(a: np.ndarray) -> np.ndarray:
    """The AC part of blocks (..., 8, 8) as a (blocks, 63) view (no copy when they are
    contiguous)."""
    return a.reshape(-1, 64)[:, 1:]


def ac_prices(
    blocks: np.ndarray, plus: np.ndarray, minus: np.ndarray, where=None, table=None, out=None
):
    """The AC part of a JPEG component's full price arrays (shaped like ``blocks``, as the
    costs give them), in the order of ``blocks[:, :, AC].reshape(-1)``: all, or those at the
    indices ``where``. Changes past +-1023, or with ``table`` past ``ac_limits(table)``,
    cost +inf, and so does every change in a component without any non-zero AC coefficient
    (constant). ``out``, a pair of float64 arrays of the right length, receives them."""
    ac = ac_rows(blocks)
    count = ac.size if where is None else len(where)
    if out is None:
        out = np.empty(count), np.empty(count)
    out_plus, out_minus = out
    if not ac.any():
        out_plus.fill(np.inf)
        out_minus.fill(np.inf)
        return out_plus, out_minus
    limits = np.full(63, JPEG_AC_LIMIT) if table is None else ac_limits(table)
    if where is None:
        # straight from the price arrays into the output, the forbidden changes masked in
        for target, full, closed in (
            (out_plus, plus, ac >= limits),
            (out_minus, minus, ac <= -limits),
        ):
            rows = target.reshape(-1, 63)
            np.copyto(rows, ac_rows(full))
            np.copyto(rows, np.inf, where=closed)
        return out_plus, out_minus
    where = np.asarray(where, dtype=np.int64)
    # AC coefficient k of block b is element 64 b + 1 + k of the block arrays
    at = where + where // 63 + 1
    values, limit = blocks.reshape(-1)[at], limits[where % 63]
    np.take(plus.reshape(-1), at, out=out_plus)
    np.take(minus.reshape(-1), at, out=out_minus)
    out_plus[values >= limit] = np.inf
    out_minus[values <= -limit] = np.inf
    return out_plus, out_minus


def jpeg_ac_prices(
    blocks: np.ndarray, table: np.ndarray, where=None, cost: str = "j-uniward", out=None
):
    """The cost's prices (plus, minus) of the AC coefficients of one JPEG component (blocks
    of shape (block rows, block cols, 8, 8)) as ``ac_prices`` orders them: the whole
    component is priced (DC included, as the cost defines it) and its AC prices kept (in
    ``out`` when given)."""
    if not ac_rows(blocks).any():  # constant: no need to price it
        return ac_prices(blocks, blocks, blocks, where, out=out)
    plus, minus = costs.price_jpeg(cost, blocks, np.asarray(table).astype(np.uint16))
    return ac_prices(blocks, plus, minus, where, table, out)


# The luminance quantisation table of the JPEG standard's example, at quality 50.
IJG_LUMINANCE = np.array(
    [
        [16, 11, 10, 16, 24, 40, 51, 61],
        [12, 12, 14, 19, 26, 58, 60, 55],
        [14, 13, 16, 24, 40, 57, 69, 56],
        [14, 17, 22, 29, 51, 87, 80, 62],
        [18, 22, 37, 56, 68, 109, 103, 77],
        [24, 35, 55, 64, 81, 104, 113, 92],
        [49, 64, 78, 87, 103, 121, 120, 101],
        [72, 92, 95, 98, 112, 100, 103, 99],
    ],
    dtype=np.int64,
)


# ... and its chrominance table.
IJG_CHROMINANCE = np.full((8, 8), 99, dtype=np.int64)
IJG_CHROMINANCE[:4, :4] = [[17, 18, 24, 47], [18, 21, 26, 66], [24, 26, 56, 99], [47, 66, 99, 99]]


def _scaled(table: np.ndarray, quality: int) -> np.ndarray:
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return np.clip((table * scale + 50) // 100, 1, 255).astype(np.uint16)


def quality_table(quality: int) -> np.ndarray:
    """The luminance table that libjpeg uses at ``quality`` (1 to 100): the example table
    scaled by 5000 / Q below 50 and by 200 - 2Q from 50 on, rounded, within 1..255."""
    return _scaled(IJG_LUMINANCE, quality)


def chrominance_table(quality: int) -> np.ndarray:
    """The chrominance table that libjpeg uses at ``quality``, scaled as ``quality_table``."""
    return _scaled(IJG_CHROMINANCE, quality)


def jpeg_flat(blocks: np.ndarray, where) -> np.ndarray:
    """Whether the AC coefficients at ``where`` (indices as in ``jpeg_ac_prices``) lie in
    blocks whose AC coefficients are all zero."""
    busy = ac_rows(blocks).any(axis=1)
    return ~busy[np.asarray(where, dtype=np.int64) // 63]


def _split(components: list, where):
    """Each component's share of the elements ``where`` of a JPEG cover (the AC
    coefficients of every component in turn): their places in ``where`` and their indices
    among that component's coefficients."""
    starts = np.cumsum([0] + [63 * c.shape[0] * c.shape[1] for c in components])
    where = np.arange(starts[-1]) if where is None else np.asarray(where, dtype=np.int64)
    part = np.searchsorted(starts, where, side="right") - 1
    return [
        (np.flatnonzero(part == i), where[part == i] - starts[i]) for i in range(len(components))
    ]


def jpeg_cover_prices(components: list, tables: list, where=None, cost: str = "j-uniward"):
    """Prices (plus, minus) of the elements of a JPEG cover: all, or those at ``where``."""
    if where is None:
        # each component's prices written in place into the whole cover's arrays
        sizes = [63 * c.shape[0] * c.shape[1] for c in components]
        plus, minus = np.empty(sum(sizes)), np.empty(sum(sizes))
        start = 0
        for blocks, table, size in zip(components, tables, sizes):
            part = slice(start, start + size)
            jpeg_ac_prices(blocks, table, None, cost, (plus[part], minus[part]))
            start += size
        return plus, minus
    parts = _split(components, where)
    plus = np.empty(sum(on.size for on, _ in parts))
    minus = np.empty_like(plus)
    for blocks, table, (on, inside) in zip(components, tables, parts):
        plus[on], minus[on] = jpeg_ac_prices(blocks, table, inside, cost)
    return plus, minus


def jpeg_cover_flat(components: list, where) -> np.ndarray:
    """Whether the elements at ``where`` of a JPEG cover lie in blocks without AC."""
    out = np.empty(len(where), dtype=bool)
    for blocks, (on, inside) in zip(components, _split(components, where)):
        out[on] = jpeg_flat(blocks, inside)
    return out
