"""Prices of the +1 and -1 change of each cover element.

HILL for the samples of a picture; a block-energy price for the AC coefficients of a JPEG
file. A change that would leave the range of the element's values costs +inf.
"""

from __future__ import annotations

import numpy as np
from scipy import ndimage

_HILL_KERNEL = np.array([[-1.0, 2.0, -1.0], [2.0, -4.0, 2.0], [-1.0, 2.0, -1.0]])

# Largest magnitude of a quantised AC coefficient that baseline Huffman coding can store.
JPEG_AC_LIMIT = 1023


def hill(channel: np.ndarray) -> np.ndarray:
    """HILL price of one channel (2-D, any integer range), the same for +1 and -1.

    |high-pass residual|, smoothed by a 3 x 3 mean, inverted, smoothed by a 15 x 15 mean;
    symmetric borders (the edge sample repeated), output the size of the channel.
    """
    x = np.asarray(channel, dtype=np.float64)
    residual = np.abs(ndimage.convolve(x, _HILL_KERNEL, mode="reflect"))
    smooth = _mean(residual, 3)
    return _mean(1.0 / (smooth + 1e-10), 15)


def _mean(x: np.ndarray, k: int) -> np.ndarray:
    # Direct sums along each axis: a running sum (uniform_filter) would lose the small
    # values beside the 1e10 of flat areas.
    w = np.full(k, 1.0 / k)
    return ndimage.correlate1d(
        ndimage.correlate1d(x, w, axis=0, mode="reflect"), w, axis=1, mode="reflect"
    )


def picture_prices(samples: np.ndarray, top: int) -> tuple[np.ndarray, np.ndarray]:
    """HILL prices (plus, minus) of every sample of a (rows, cols) or (rows, cols, channels)
    array, each channel priced on its own; +1 is forbidden at ``top`` and -1 at 0."""
    x = samples if samples.ndim == 3 else samples[:, :, None]
    rho = np.empty(x.shape, dtype=np.float64)
    for c in range(x.shape[2]):
        rho[:, :, c] = hill(x[:, :, c])
    rho = rho.reshape(samples.shape)
    plus = np.where(samples >= top, np.inf, rho)
    minus = np.where(samples <= 0, np.inf, rho)
    return plus, minus


def block_energy(blocks: np.ndarray, table: np.ndarray) -> np.ndarray:
    """E_b = sum over the AC coefficients of block b of |c| * q, for blocks of shape
    (block rows, block cols, 8, 8) and an 8 x 8 quantisation table."""
    weighted = np.abs(blocks.astype(np.float64)) * table.astype(np.float64)
    return weighted.sum(axis=(2, 3)) - weighted[:, :, 0, 0]


def jpeg_prices(blocks: np.ndarray, table: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Block-energy prices (plus, minus), shaped like ``blocks``, of one JPEG component.

    For AC coefficient k of block b: q_k / (E_b + 1/4 * sum of E over the 4 neighbouring
    blocks + 1e-10); a neighbour beyond the edge of the picture counts as the block
    itself. DC coefficients and changes past +-1023 cost +inf.
    """
    energy = block_energy(blocks, table)
    edge = np.pad(energy, 1, mode="edge")
    around = edge[:-2, 1:-1] + edge[2:, 1:-1] + edge[1:-1, :-2] + edge[1:-1, 2:]
    rho = table.astype(np.float64)[None, None] / (energy + 0.25 * around + 1e-10)[:, :, None, None]
    rho = np.broadcast_to(rho, blocks.shape).copy()
    rho[:, :, 0, 0] = np.inf
    plus = np.where(blocks >= JPEG_AC_LIMIT, np.inf, rho)
    minus = np.where(blocks <= -JPEG_AC_LIMIT, np.inf, rho)
    return plus, minus
