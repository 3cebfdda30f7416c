"""Plain numpy versions of quill's cost functions, written from their definitions.

They are the yardstick of the cost benchmarks (bench/costs_bench.py) and an independent
check of the library's prices in the tests. Each works on one 2-D plane and returns
(rho_plus, rho_minus) with +inf for a forbidden change; JPEG functions take coefficients
as (blocks_y, blocks_x, 8, 8) and an (8, 8) table. Every linear operator is built as a
dense matrix ("pad with the edge sample repeated, convolve with origin 8, crop"), so the
border, mirror folds included, is exact; the matrices are sparse (scipy), so a product
costs about 16 multiply-adds per element.
"""

from __future__ import annotations

import numpy as np
from scipy import sparse

# db8 decomposition low-pass filter; high-pass g[n] = (-1)^(n+1) h[15 - n].
DB8_LOW = np.array([
    -0.00011747678412476953, 0.00067544940645056933, -0.00039174037337694705,
    -0.0048703529934515741, 0.0087460940474057766, 0.013981027917398282,
    -0.044088253930794755, -0.017369301001807547, 0.12874742662047847,
    0.00047248457391328279, -0.28401554296154691, -0.015829105256349306,
    0.58535468365420673, 0.67563073629728976, 0.31287159091429995, 0.054415842243104008,
])  # fmt: skip
DB8_HIGH = np.array([(-1) ** (n + 1) * DB8_LOW[15 - n] for n in range(16)])
# (first, second) of K1 = h g^T, K2 = g h^T, K3 = g g^T; first runs along the rows index.
KERNELS = ((DB8_LOW, DB8_HIGH), (DB8_HIGH, DB8_LOW), (DB8_HIGH, DB8_HIGH))


def mirror(i: np.ndarray, n: int) -> np.ndarray:
    """Index into a line of n samples, mirrored with the edge sample repeated."""
    i = np.mod(i, 2 * n)
    return np.where(i < n, i, 2 * n - 1 - i)


def operator(f: np.ndarray, n: int) -> np.ndarray:
    """The n x n matrix of: pad, convolve with f (origin len(f) // 2), crop."""
    s = len(f) // 2
    u = np.arange(n)
    rows = np.concatenate([u] * len(f))
    cols = np.concatenate([mirror(u - a + s, n) for a in range(len(f))])
    values = np.repeat(f, n)
    # Duplicates (the mirror folds) are summed by the conversion.
    return sparse.coo_matrix((values, (rows, cols)), shape=(n, n)).tocsr()


def residuals(x: np.ndarray):
    """The three wavelet residuals of a plane and their operators (Ma, Mb) per kernel."""
    rows, cols = x.shape
    out = []
    for first, second in KERNELS:
        ma, mb = operator(first, rows), operator(second, cols)
        out.append((np.asarray((ma @ (mb @ x.T).T)), ma, mb))
    return out


def _sandwich(a, r: np.ndarray, b) -> np.ndarray:
    """a^T r b for sparse a, b and a dense r."""
    return np.asarray((b.T @ (a.T @ r).T).T)


def _range(rho: np.ndarray, x: np.ndarray, low: int, high: int):
    plus = np.where(x >= high, np.inf, rho)
    minus = np.where(x <= low, np.inf, rho)
    return plus, minus


def s_uniward(x: np.ndarray, sigma: float = 1.0):
    x = x.astype(np.float64)
    rho = np.zeros_like(x)
    for w, ma, mb in residuals(x):
        rho += _sandwich(abs(ma), 1.0 / (sigma + np.abs(w)), abs(mb))
    return _range(rho, x, 0, 255)


def wow(x: np.ndarray):
    x = x.astype(np.float64)
    rho = np.zeros_like(x)
    with np.errstate(divide="ignore"):
        for w, ma, mb in residuals(x):
            rho += 1.0 / _sandwich(abs(ma), np.abs(w), abs(mb))
    return _range(rho, x, 0, 255)


def dct_matrix() -> np.ndarray:
    """Orthonormal 8-point DCT-II: T[k, m] = c_k / 2 cos((2m + 1) k pi / 16)."""
    k, m = np.mgrid[0:8, 0:8]
    t = 0.5 * np.cos((2 * m + 1) * k * np.pi / 16)
    t[0] /= np.sqrt(2.0)
    return t


# The luminance table of the JPEG standard's example (quality 50).
LUMINANCE = np.array([
    [16, 11, 10, 16, 24, 40, 51, 61], [12, 12, 14, 19, 26, 58, 60, 55],
    [14, 13, 16, 24, 40, 57, 69, 56], [14, 17, 22, 29, 51, 87, 80, 62],
    [18, 22, 37, 56, 68, 109, 103, 77], [24, 35, 55, 64, 81, 104, 113, 92],
    [49, 64, 78, 87, 103, 121, 120, 101], [72, 92, 95, 98, 112, 100, 103, 99],
])  # fmt: skip


def quality_table(quality: int) -> np.ndarray:
    """The luminance table scaled to a quality, as JPEG libraries scale it."""
    scale = 5000 / quality if quality < 50 else 200 - 2 * quality
    return np.clip((LUMINANCE * scale + 50) // 100, 1, 255).astype(np.uint16)


def quantise(pixels: np.ndarray, q: np.ndarray) -> np.ndarray:
    """The quantised DCT coefficients (by, bx, 8, 8) of a plane whose sides are multiples
    of 8, rounded from the exact DCT."""
    t = dct_matrix()
    return np.round(t @ _planar(pixels.astype(np.float64) - 128.0) @ t.T / q).astype(np.int16)


def decompress(c: np.ndarray, q: np.ndarray) -> np.ndarray:
    """Exact floating-point decompression of (by, bx, 8, 8) blocks to a plane."""
    t = dct_matrix()
    spatial = t.T @ (c * q) @ t + 128.0
    by, bx = c.shape[:2]
    return spatial.transpose(0, 2, 1, 3).reshape(8 * by, 8 * bx)


def _planar(rho: np.ndarray) -> np.ndarray:
    """A (8 by, 8 bx) plane, row 8 b1 + k and column 8 b2 + l, as (by, bx, 8, 8) blocks."""
    rows, cols = rho.shape
    return rho.reshape(rows // 8, 8, cols // 8, 8).transpose(0, 2, 1, 3)


def _block_basis(n: int):
    """n x n: column 8 b + k is the DCT basis vector t_k placed at rows 8 b .. 8 b + 7."""
    return sparse.block_diag([dct_matrix().T] * (n // 8), format="csr")


def _coefficient_range(rho: np.ndarray, c: np.ndarray):
    high = np.full((8, 8), 1023)
    high[0, 0] = 1023
    low = np.full((8, 8), -1023)
    low[0, 0] = -1024
    plus = np.where(c >= high, np.inf, rho)
    minus = np.where(c <= low, np.inf, rho)
    return plus, minus


def j_uniward(c: np.ndarray, q: np.ndarray, sigma: float = 2.0**-6):
    y = decompress(c.astype(np.float64), q.astype(np.float64))
    rows, cols = y.shape
    br, bc = _block_basis(rows), _block_basis(cols)
    rho = np.zeros_like(y)
    for w, ma, mb in residuals(y):
        rho += _sandwich(abs(ma @ br), 1.0 / (sigma + np.abs(w)), abs(mb @ bc))
    rho = _planar(rho) * q.astype(np.float64)
    return _coefficient_range(rho, c)


def uerd(c: np.ndarray, q: np.ndarray):
    q = q.astype(np.float64)
    weighted = np.abs(c.astype(np.float64)) * q
    energy = weighted.sum(axis=(2, 3)) - weighted[:, :, 0, 0]
    e = np.pad(energy, 1)
    around = sum(
        e[1 + dy : e.shape[0] - 1 + dy, 1 + dx : e.shape[1] - 1 + dx]
        for dy in (-1, 0, 1)
        for dx in (-1, 0, 1)
        if dy or dx
    )
    denominator = energy + 0.25 * around
    step = q.copy()
    step[0, 0] = (q[0, 1] + q[1, 0]) / 2
    with np.errstate(divide="ignore"):
        rho = step[None, None] / denominator[:, :, None, None]
    return _coefficient_range(rho, c)


def nzac(c: np.ndarray) -> int:
    ac = c.copy()
    ac[:, :, 0, 0] = 0
    return int(np.count_nonzero(ac))


def si_uniward(p: np.ndarray, q: np.ndarray, sigma: float = 2.0**-6):
    """(cover coefficients, rho_plus, rho_minus) of a precover whose sides are multiples
    of 8."""
    q = q.astype(np.float64)
    rows, cols = p.shape
    t = dct_matrix()
    blocks = _planar(p.astype(np.float64) - 128.0)
    d = t @ blocks @ t.T / q
    x = np.round(d)  # halves to even
    half = np.abs(np.abs(d - np.floor(d)) - 0.5) < 1e-6
    x = np.where(half, 2 * np.round(np.floor(d) / 2 + 0.25), x)
    e = d - x
    wp = residuals(p.astype(np.float64))
    wx = residuals(decompress(x, q))
    br, bc = _block_basis(rows), _block_basis(cols)
    by, bx = rows // 8, cols // 8
    sign = np.sign(e)
    rho = np.zeros((by, bx, 8, 8))
    # The 23 x 23 window of block (b1, b2): rows 8 b1 - 8 .. 8 b1 + 14, zero outside.
    pad = 8
    view = np.lib.stride_tricks.sliding_window_view
    for (w_p, ma, mb), (w_x, _, _) in zip(wp, wx):
        r = view(np.pad(1.0 / (sigma + np.abs(w_p)), pad), (23, 23))[::8, ::8]
        big_e = view(np.pad(w_p - w_x, pad), (23, 23))[::8, ::8]
        base = np.sum(np.abs(big_e) * r, axis=(2, 3))
        col_a = np.pad((ma @ br).toarray(), ((pad, pad), (0, 0)))
        col_b = np.pad((mb @ bc).toarray(), ((pad, pad), (0, 0)))
        for k in range(8):
            va = np.stack([col_a[8 * b : 8 * b + 23, 8 * b + k] for b in range(by)])
            for l in range(8):
                vb = np.stack([col_b[8 * b : 8 * b + 23, 8 * b + l] for b in range(bx)])
                change = (sign[:, :, k, l] * q[k, l])[:, :, None, None] * (
                    va[:, None, :, None] * vb[None, :, None, :]
                )
                rho[:, :, k, l] += np.sum(np.abs(big_e - change) * r, axis=(2, 3)) - base
    rho = np.abs(rho)
    closed = np.abs(e) < 1e-6
    ties = np.zeros((8, 8), dtype=bool)
    ties[0, 0] = ties[0, 4] = ties[4, 0] = ties[4, 4] = True
    closed |= (np.abs(np.abs(e) - 0.5) < 1e-6) & ties[None, None]
    plus = np.where((e > 0) & ~closed, rho, np.inf)
    minus = np.where((e < 0) & ~closed, rho, np.inf)
    xi = x.astype(np.int16)
    plus, _ = _coefficient_range(plus, xi)
    _, minus = _coefficient_range(minus, xi)
    return xi, plus, minus


def _wiener_residual(x: np.ndarray) -> np.ndarray:
    xp = np.pad(x, ((0, 1), (0, 1)), mode="symmetric")
    windows = [xp[a : a + x.shape[0], b : b + x.shape[1]] for a in (0, 1) for b in (0, 1)]
    mu = sum(windows) / 4
    var = sum(w * w for w in windows) / 4 - mu * mu
    nu = var.mean()
    gain = np.maximum(var - nu, 0) / np.maximum(np.maximum(var, nu), 1e-300)
    return x - (mu + gain * (x - mu))


def _dct_patterns(p: int) -> np.ndarray:
    i = np.arange(p)
    c = np.array([np.cos(np.pi * a * (2 * i + 1) / (2 * p)) for a in range(p)])
    c[0] *= np.sqrt(1.0 / p)
    c[1:] *= np.sqrt(2.0 / p)
    return c


def _h3(beta: np.ndarray) -> np.ndarray:
    with np.errstate(divide="ignore", invalid="ignore"):
        h = -2 * beta * np.log2(beta) - (1 - 2 * beta) * np.log2(1 - 2 * beta)
    return np.nan_to_num(h)


def _change_rates(fisher: np.ndarray, lam: float, start: np.ndarray) -> np.ndarray:
    """beta solving beta I = ln((1 - 2 beta) / beta) / lambda: Newton steps on u = ln beta,
    where f(u) = lambda I e^u + u - ln(1 - 2 e^u) is increasing and convex, so that from a
    start at or above the root (the rates of a smaller lambda) every step stays above it."""
    t = fisher * lam
    u = np.log(start)
    for _ in range(200):
        b = np.exp(u)
        f = t * b + u - np.log1p(-2 * b)
        step = f / (t * b + 1 + 2 * b / (1 - 2 * b))
        u = u - step
        if np.max(np.abs(step)) < 1e-14:
            break
    return np.exp(u)


def mipod(x: np.ndarray, payload: float, block: int = 9, degree: int = 9, floor: float = 0.01):
    x = x.astype(np.float64)
    r = _wiener_residual(x)
    half = block // 2
    rp = np.pad(r, half, mode="symmetric")
    rows, cols = x.shape
    c = _dct_patterns(block)
    # the projections on the separable patterns c_a c_b^T: 9-tap correlations along each axis
    along_rows = [sum(c[a, i] * rp[i : i + rows, :] for i in range(block)) for a in range(block)]
    squares = rp * rp
    energy = sum(squares[i : i + rows, :] for i in range(block))
    energy = sum(energy[:, j : j + cols] for j in range(block))
    count = 0
    for a in range(block):
        for b in range(block):
            if a + b < degree:
                proj = sum(c[b, j] * along_rows[a][:, j : j + cols] for j in range(block))
                energy = energy - proj * proj
                count += 1
    variance = np.maximum(energy / (block * block - count), floor)
    fisher = 2.0 / variance**2
    m = round(payload * x.size)
    lo, hi = 1e-12, 1e12
    # the rates at the lower end of lambda's bracket: at or above those of any lambda in it
    beta_lo = _change_rates(fisher, lo, np.full_like(fisher, 1.0 / 3.0 - 1e-12))
    for _ in range(80):
        lam = np.sqrt(lo * hi)
        beta = _change_rates(fisher, lam, beta_lo)
        if _h3(beta).sum() > m:
            lo, beta_lo = lam, beta
        else:
            hi = lam
    beta = _change_rates(fisher, np.sqrt(lo * hi), beta_lo)
    rho = np.log(1.0 / beta - 2.0)
    return _range(rho, x, 0, 255)
