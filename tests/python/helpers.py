"""Reference computations and test pictures shared by the quill tests (imported by name;
fixtures belong in a conftest.py)."""

import numpy as np

import quill


def changed_cost(cover, stego, prices):
    """Total price of the changed elements as the embedder forms it.

    uint8 prices: the integer sum. Other prices: single-precision sums in element order,
    each price rounded to single precision first.
    """
    changed = (np.asarray(cover).reshape(-1) != 0) != (np.asarray(stego).reshape(-1) != 0)
    p = np.asarray(prices).reshape(-1)[changed]
    if p.dtype == np.uint8:
        return float(p.astype(np.int64).sum())
    total = np.float32(0.0)
    for price in p.astype(np.float64).astype(np.float32):
        total = np.float32(total + price)
    return float(total)


def parity_matrix(n, m, h):
    """H as an m x n 0/1 array: column k is the syndrome of the unit vector e_k."""
    columns = np.empty((m, n), dtype=np.uint8)
    unit = np.zeros(n, dtype=np.uint8)
    for k in range(n):
        unit[k] = 1
        columns[:, k] = quill.extract(unit, m, h)
        unit[k] = 0
    return columns


def gf2_rank(a):
    """Rank over GF(2) of a 0/1 matrix."""
    a = np.array(a, dtype=bool)
    rank = 0
    rows, cols = a.shape
    for c in range(cols):
        pivots = np.nonzero(a[rank:, c])[0]
        if pivots.size == 0:
            continue
        p = rank + pivots[0]
        a[[rank, p]] = a[[p, rank]]
        below = np.nonzero(a[:, c])[0]
        below = below[below != rank]
        a[below] ^= a[rank]
        rank += 1
        if rank == rows:
            break
    return rank


def reachable(cover, message, wet, h):
    """Whether some stego vector with this syndrome leaves every wet element unchanged."""
    cover = (np.asarray(cover).reshape(-1) != 0).astype(np.uint8)
    message = (np.asarray(message).reshape(-1) != 0).astype(np.uint8)
    H = parity_matrix(cover.size, message.size, h)
    # Flipping the dry elements in d changes the syndrome by H_dry d.
    target = (message ^ (H @ cover % 2).astype(np.uint8)).reshape(-1, 1)
    dry = H[:, ~wet]
    return gf2_rank(dry) == gf2_rank(np.hstack([dry, target]))


def textured_picture(rows, cols, channels=0, seed=0, top=255):
    """A picture with smooth areas, texture and a saturated patch at each range end, as
    uint8 (top 255) or uint16 samples; (rows, cols) or (rows, cols, channels)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    planes = []
    for c in range(max(channels, 1)):
        base = 0.5 + 0.3 * np.sin(x / (7 + c)) * np.cos(y / 5) + rng.normal(0, 0.06, (rows, cols))
        base[: rows // 6, : cols // 6] = 1.0
        base[-rows // 6 :, -cols // 6 :] = 0.0
        planes.append(np.clip(base, 0, 1) * top)
    out = np.rint(np.stack(planes, axis=2) if channels else planes[0])
    return out.astype(np.uint8 if top <= 255 else np.uint16)
