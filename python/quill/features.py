"""Steganalysis feature sets, in plain numpy, written straight from their definitions.

- :func:`srm` (34,671 features) and :func:`srmq1` (12,753): the spatial rich model of an
  8-bit grey picture, co-occurrences of quantised noise residuals (Fridrich, Kodovsky,
  IEEE TIFS 7(3), 2012).
- :func:`dctr` (8,000): histograms of the undecimated DCT of a decompressed JPEG channel,
  merged by phase (Holub, Fridrich, IEEE TIFS 10(2), 2015).
- :func:`gfr` (17,000): the same with a bank of 256 2-D Gabor filters (Song, Liu, Yang,
  Luo, Zhang, ACM IH&MMSec 2015).

The JPEG sets take one channel's quantised coefficients, ``(blocks_y, blocks_x, 8, 8)`` as
jpeglib reads them or a 2-D plane, with its ``(8, 8)`` table, and work on the picture
decompressed as the cost functions decompress it: each block T' (q * C) T + 128, not
rounded, not clipped. The choices where the papers leave room, and the order of the
features, are in docs/detect.md. :func:`srm_counts`, :func:`dctr_counts` and
:func:`gfr_counts` give the integer counts before merging and normalisation.

:func:`dctr` and :func:`dctr_counts` run in the C++ core (the same counts, bit for bit in
every CPU form); the rest here is numpy, written as slow references: clear rather than fast
(a 512 x 512 picture takes a few seconds), float64 throughout. :func:`dctr_reference` and
:func:`dctr_counts_reference` are DCTR's numpy reference, which the tests hold the core to.
"""

from __future__ import annotations

import itertools
import math
from dataclasses import dataclass

import numpy as np

from . import _quill
from ._args import _interruptible
from .costs import _blocks, _table
from .errors import QuillError, _finish

__all__ = [
    "srm",
    "srmq1",
    "srm_names",
    "srm_counts",
    "dctr",
    "dctr_counts",
    "dctr_reference",
    "dctr_counts_reference",
    "gfr",
    "gfr_counts",
    "jpeg_quality",
    "dctr_step",
    "gfr_steps",
    "decompress",
]

_MSG_SRM_PICTURE = "The picture must be a 2-D array of 8-bit values (0 to 255), at least 8 x 8."
_MSG_JPEG_SIZE = _quill.MSG_FEATURE_BLOCKS
_MSG_STEP = "The quantisation steps must be positive finite numbers (GFR: one or four)."

# ---------------------------------------------------------------------------------------
# SRM
# ---------------------------------------------------------------------------------------

SRM_T = 2  # residuals truncated to -2..2: 5 values, 625 bins per 4-D co-occurrence
_BINS = (2 * SRM_T + 1) ** 4

# The dihedral group D4 acting on offsets (di, dj): g(o) = (a di + b dj, c di + d dj).
_D4 = ((1, 0, 0, 1), (1, 0, 0, -1), (-1, 0, 0, 1), (-1, 0, 0, -1),
       (0, 1, 1, 0), (0, 1, -1, 0), (0, -1, 1, 0), (0, -1, -1, 0))  # fmt: skip

# A kernel is a sorted tuple of ((di, dj), coefficient): R[p] = sum of c X[p + o]. The
# residual's anchor p is the entry carrying -c.


def _kernel(entries) -> tuple:
    return tuple(sorted((o, c) for o, c in entries if c != 0))


def _apply(g, kernel) -> tuple:
    a, b, c, d = g
    return _kernel(((a * di + b * dj, c * di + d * dj), v) for (di, dj), v in kernel)


def _line(taps, delta) -> tuple:
    """A kernel along a direction: taps (k, coefficient) at offsets k * delta."""
    return _kernel(((k * delta[0], k * delta[1]), v) for k, v in taps)


def _matrix(rows, centre) -> tuple:
    ci, cj = centre
    return _kernel(((i - ci, j - cj), v) for i, row in enumerate(rows) for j, v in enumerate(row))


_DIRECTIONS = {"E": (0, 1), "W": (0, -1), "N": (-1, 0), "S": (1, 0),
               "NE": (-1, 1), "NW": (-1, -1), "SE": (1, 1), "SW": (1, -1)}  # fmt: skip
_LINES = {"H": (0, 1), "V": (1, 0), "D": (1, 1), "M": (1, -1)}
_ROTATE = (0, 1, -1, 0)  # (di, dj) -> (dj, -di): a quarter turn, clockwise on screen


def _half_planes(up) -> dict:
    right = _apply(_ROTATE, up)
    down = _apply(_ROTATE, right)
    return {"U": up, "R": right, "D": down, "L": _apply(_ROTATE, down)}


_FIRST = [(0, -1), (1, 1)]
_SECOND = [(-1, 1), (0, -2), (1, 1)]
_THIRD = [(-1, 1), (0, -3), (1, 3), (2, -1)]
_SQUARE3 = [[-1, 2, -1], [2, -4, 2], [-1, 2, -1]]
_SQUARE5 = [[-1, 2, -2, 2, -1], [2, -6, 8, -6, 2], [-2, 8, -12, 8, -2],
            [2, -6, 8, -6, 2], [-1, 2, -2, 2, -1]]  # fmt: skip

_ONE_SIDED = [["E"], ["E", "W"], ["E", "N"], ["E", "W", "N"], ["E", "N", "NE"],
              ["E", "W", "N", "S"], ["E", "N", "NE", "NW"],
              ["E", "N", "NE", "NW", "SE"]]  # fmt: skip
_EDGE_SETS = [["U"], ["U", "D"], ["U", "R"], ["U", "R", "D", "L"]]

# (name, c, quantisation steps as multiples of c, kernels by name, base configurations)
_CLASSES = (
    ("1st", 1, (1, 2), {n: _line(_FIRST, d) for n, d in _DIRECTIONS.items()}, _ONE_SIDED),
    ("2nd", 2, (1, 1.5, 2), {n: _line(_SECOND, d) for n, d in _LINES.items()},
     [["H"], ["H", "V"], ["H", "D"], ["H", "V", "D"], ["H", "V", "D", "M"]]),
    ("3rd", 3, (1, 1.5, 2), {n: _line(_THIRD, d) for n, d in _DIRECTIONS.items()}, _ONE_SIDED),
    ("SQUARE3x3", 4, (1, 1.5, 2), {"K": _matrix(_SQUARE3, (1, 1))}, [["K"]]),
    ("EDGE3x3", 4, (1, 1.5, 2), _half_planes(_matrix(_SQUARE3[:2], (1, 1))), _EDGE_SETS),
    ("SQUARE5x5", 12, (1, 1.5, 2), {"K": _matrix(_SQUARE5, (2, 2))}, [["K"]]),
    ("EDGE5x5", 12, (1, 1.5, 2), _half_planes(_matrix(_SQUARE5[:3], (2, 2))), _EDGE_SETS),
)  # fmt: skip

_H, _V = (0, 1), (1, 0)


def _axis(g, scan) -> tuple:
    a, b = g[0], g[1]
    di = a * scan[0] + b * scan[1]
    return _H if di == 0 else _V  # a reversed scan counts as the same: d ~ rev(d) merges them


def _translated(config) -> tuple:
    """A configuration moved so that its smallest offset is (0, 0)."""
    ti, tj = min(o for k in config for o, _ in k)
    return tuple(sorted(tuple(((di - ti, dj - tj), v) for (di, dj), v in k) for k in config))


def _equivalent(config) -> tuple:
    """The same key for a configuration, its translates and its negation: each gives the
    same symmetrised co-occurrence, border included (negation swaps min and max)."""
    negated = [tuple((o, -v) for o, v in k) for k in config]
    return min(_translated(config), _translated(negated))


@dataclass(frozen=True)
class Submodel:
    """One SRM submodel at one quantisation step: the members whose co-occurrences are
    averaged (a configuration of kernels and a scan direction, (0, 1) along rows or (1, 0)
    down columns) and whether it is a spam (one kernel) or minmax model."""

    name: str
    cls: str
    c: int
    step: float  # multiple of c
    minmax: bool
    members: tuple  # ((kernel, ...), scan), ...

    @property
    def q(self) -> float:
        return self.c * self.step

    @property
    def dimension(self) -> int:
        return 325 if self.minmax else 169


def _symmetry(config) -> tuple[int, bool]:
    """sigma, the number of distinct configurations that rotations and mirrors make, and
    whether the vertical scan lies in the orbit of the horizontal one."""
    base = frozenset(config)
    images = {frozenset(_apply(g, k) for k in config) for g in _D4}
    one_orbit = any(
        frozenset(_apply(g, k) for k in config) == base and _axis(g, _H) == _V for g in _D4
    )
    return len(images), one_orbit


def _orbit(config, scan) -> tuple:
    """The members of the submodel of (config, scan): its images under D4, one of each
    equivalent configuration (_equivalent) and scan axis, in the order of _D4."""
    seen, out = set(), []
    for g in _D4:
        image = tuple(_apply(g, k) for k in config)
        axis = _axis(g, scan)
        key = (_equivalent(image), axis)
        if key not in seen:
            seen.add(key)
            out.append((image, axis))
    return tuple(out)


def _submodels_of_class(cls) -> list:
    name, c, _, kernels, configs = cls
    out = []
    for names in configs:
        config = [kernels[n] for n in names]
        sigma, one_orbit = _symmetry(config)
        minmax = len(config) > 1
        stem = f"{'minmax' if minmax else 'spam'}{len(config)}{sigma}"
        scans = [("", _H)] if one_orbit else [("h", _H), ("v", _V)]
        for suffix, scan in scans:
            out.append((f"{name}_{stem}{suffix}", minmax, _orbit(config, scan)))
    return out


def _srm_layout(q1_only: bool) -> list:
    """Every submodel in feature order: the step c for every class, then 1.5 c, then 2 c;
    within a step the classes and their submodels in the order of _CLASSES."""
    steps = (1,) if q1_only else (1, 1.5, 2)
    out = []
    for step in steps:
        for cls in _CLASSES:
            if step not in cls[2]:
                continue
            for name, minmax, members in _submodels_of_class(cls):
                q = cls[1] * step
                q_text = f"{q:g}"
                out.append(Submodel(f"{name}_q{q_text}", cls[0], cls[1], step, minmax, members))
    return out


def _class_maps() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """For each of the 625 bins: its spam class (d ~ -d ~ rev d, 169 classes), its minmax
    class (d ~ rev d, 325 classes), and the bin of -d. Bin of d = sum (d_k + 2) 5^(k-1);
    classes are numbered in the order of their lexicographically smallest member."""
    r = range(-SRM_T, SRM_T + 1)
    tuples = list(itertools.product(r, repeat=4))

    def index(d):
        return sum((v + SRM_T) * 5**k for k, v in enumerate(d))

    spam_rep = {
        d: min(d, tuple(-v for v in d), d[::-1], tuple(-v for v in d[::-1])) for d in tuples
    }
    minmax_rep = {d: min(d, d[::-1]) for d in tuples}
    spam_ids = {rep: i for i, rep in enumerate(sorted(set(spam_rep.values())))}
    minmax_ids = {rep: i for i, rep in enumerate(sorted(set(minmax_rep.values())))}
    spam = np.empty(_BINS, dtype=np.int64)
    minmax = np.empty(_BINS, dtype=np.int64)
    negate = np.empty(_BINS, dtype=np.int64)
    for d in tuples:
        spam[index(d)] = spam_ids[spam_rep[d]]
        minmax[index(d)] = minmax_ids[minmax_rep[d]]
        negate[index(d)] = index(tuple(-v for v in d))
    return spam, minmax, negate


_SPAM_CLASS, _MINMAX_CLASS, _NEGATE = _class_maps()


def _srm_picture(picture) -> np.ndarray:
    a = np.asarray(picture)
    if a.ndim != 2 or a.dtype.kind not in "iu" or min(a.shape) < 8:
        raise QuillError(_MSG_SRM_PICTURE)
    if int(a.min()) < 0 or int(a.max()) > 255:
        raise QuillError(_MSG_SRM_PICTURE)
    return a.astype(np.int64)


def _residual(x: np.ndarray, kernel, cache: dict):
    """A kernel's residual where its whole support lies in the picture: (values, (top,
    left)) with values[i, j] the residual at pixel (top + i, left + j)."""
    if kernel in cache:
        return cache[kernel]
    rows, cols = x.shape
    i0 = -min(di for (di, _), _ in kernel)
    i1 = rows - max(di for (di, _), _ in kernel)
    j0 = -min(dj for (_, dj), _ in kernel)
    j1 = cols - max(dj for (_, dj), _ in kernel)
    r = np.zeros((i1 - i0, j1 - j0), dtype=np.int64)
    for (di, dj), v in kernel:
        r += v * x[i0 + di : i1 + di, j0 + dj : j1 + dj]
    cache[kernel] = (r, (i0, j0))
    return cache[kernel]


def _common(parts):
    """The residuals of a configuration on the pixels where all of them are defined."""
    top = max(o[0] for _, o in parts)
    left = max(o[1] for _, o in parts)
    bottom = min(o[0] + r.shape[0] for r, o in parts)
    right = min(o[1] + r.shape[1] for r, o in parts)
    return [r[top - o[0] : bottom - o[0], left - o[1] : right - o[1]] for r, o in parts]


def _quantise(r: np.ndarray, c: int, step: float) -> np.ndarray:
    """trunc_T(round(r / q)) + T for q = c * step, with ties away from zero, in integers
    (step = num / den exactly)."""
    num, den = (3, 2) if step == 1.5 else (int(step), 1)
    n = r * den
    d = c * num
    v = np.sign(n) * ((2 * np.abs(n) + d) // (2 * d))
    return np.clip(v, -SRM_T, SRM_T) + SRM_T


def _cooccurrence(codes: np.ndarray, scan) -> tuple[np.ndarray, int]:
    """Counts of the 625 4-tuples of codes along the scan, and the number of tuples."""
    if scan == _V:
        codes = codes.T
    w = codes.shape[1] - 3
    if w < 1:
        return np.zeros(_BINS, dtype=np.int64), 0
    idx = codes[:, 0:w] + 5 * codes[:, 1 : w + 1] + 25 * codes[:, 2 : w + 2] + 125 * codes[:, 3:]
    return np.bincount(idx.ravel(), minlength=_BINS), idx.size


def srm_counts(picture, q1_only: bool = False) -> list:
    """The raw counts of every SRM submodel: a list of (Submodel, counts, positions), where
    counts is (members, 625) int64 for spam and (members, 2, 625) (min, max) for minmax,
    and positions (members,) the number of 4-tuples each member counted."""
    x = _srm_picture(picture)
    layout = _srm_layout(q1_only)
    done: dict = {}
    for cls in _CLASSES:
        # One class at a time, so that only its residuals are held.
        cache: dict = {}
        extremes: dict = {}
        for sub in (s for s in layout if s.cls == cls[0]):
            counts, positions = [], []
            for config, scan in sub.members:
                if config not in extremes:
                    parts = _common([_residual(x, k, cache) for k in config])
                    stack = np.stack(parts)
                    extremes[config] = (
                        (stack[0],) if len(parts) == 1 else (stack.min(axis=0), stack.max(axis=0))
                    )
                per = [_cooccurrence(_quantise(r, sub.c, sub.step), scan) for r in extremes[config]]
                counts.append(np.stack([p[0] for p in per]) if sub.minmax else per[0][0])
                positions.append(per[0][1])
            done[sub.name] = (sub, np.stack(counts), np.array(positions, dtype=np.int64))
    return [done[sub.name] for sub in layout]


def _srm_features(picture, q1_only: bool) -> np.ndarray:
    parts = []
    for sub, counts, positions in srm_counts(picture, q1_only):
        if np.any(positions == 0):
            raise QuillError(_MSG_SRM_PICTURE)
        z = positions.astype(np.float64)
        if sub.minmax:
            pmf = (counts[:, 0, :] + counts[:, 1, _NEGATE]) / (2 * z[:, None])
            parts.append(np.bincount(_MINMAX_CLASS, weights=pmf.mean(axis=0), minlength=325))
        else:
            pmf = counts / z[:, None]
            parts.append(np.bincount(_SPAM_CLASS, weights=pmf.mean(axis=0), minlength=169))
    return np.concatenate(parts)


def srm(picture) -> np.ndarray:
    """The 34,671 SRM features of an 8-bit grey picture (2-D integer array, at least
    8 x 8), float64. Each submodel's block sums to 1. The first 12,753 are :func:`srmq1`."""
    return _srm_features(picture, False)


def srmq1(picture) -> np.ndarray:
    """The 12,753 features of SRMQ1, the SRM at the single step q = c of each class."""
    return _srm_features(picture, True)


def srm_names(q1_only: bool = False) -> list:
    """(name, first feature, dimension) of each submodel in the feature vector, such as
    ("1st_spam14h_q1", 0, 169)."""
    out, start = [], 0
    for sub in _srm_layout(q1_only):
        out.append((sub.name, start, sub.dimension))
        start += sub.dimension
    return out


# ---------------------------------------------------------------------------------------
# JPEG: decompression, quality, the phase-aware histograms
# ---------------------------------------------------------------------------------------

JPEG_T = 4  # histogram bins 0..4
DCTR_DIMENSION = 8000

# The IJG (libjpeg) luminance table, scaled by the quality factor.
_IJG_LUMINANCE = np.array(
    [[16, 11, 10, 16, 24, 40, 51, 61], [12, 12, 14, 19, 26, 58, 60, 55],
     [14, 13, 16, 24, 40, 57, 69, 56], [14, 17, 22, 29, 51, 87, 80, 62],
     [18, 22, 37, 56, 68, 109, 103, 77], [24, 35, 55, 64, 81, 104, 113, 92],
     [49, 64, 78, 87, 103, 121, 120, 101], [72, 92, 95, 98, 112, 100, 103, 99]],
    dtype=np.int64)  # fmt: skip


def _ijg_table(quality: int) -> np.ndarray:
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return np.clip((_IJG_LUMINANCE * scale + 50) // 100, 1, 255)


def jpeg_quality(table) -> int:
    """The quality factor 1..100 whose scaled IJG luminance table is nearest to ``table``
    (smallest sum of absolute differences; the lower quality on a tie)."""
    t = _table(table).astype(np.int64)
    distance = [int(np.abs(_ijg_table(qf) - t).sum()) for qf in range(1, 101)]
    return 1 + int(np.argmin(distance))


def dctr_step(quality: int) -> float:
    """DCTR's quantisation step at a quality factor: 8 (2 - QF / 50), half the scaled DC
    step of the IJG table, for QF >= 50; 400 / QF (the same half DC step) below; never
    below 0.5, half the smallest table step."""
    q = 4 * (100 - quality) / 25 if quality >= 50 else 400 / quality
    return max(q, 0.5)


_GFR_STEPS_75 = (2.0, 4.0, 6.0, 8.0)
_GFR_STEPS_95 = (0.1, 1.0, 1.5, 2.0)


def gfr_steps(quality: int) -> tuple:
    """GFR's steps for the four scales: those of the paper at QF 75 and 95, linear in QF
    between them, those of 95 above, and those of 75 scaled as :func:`dctr_step` below."""
    if quality >= 95:
        return _GFR_STEPS_95
    if quality >= 75:
        t = (quality - 75) / 20
        return tuple((1 - t) * a + t * b for a, b in zip(_GFR_STEPS_75, _GFR_STEPS_95))
    scale = dctr_step(quality) / dctr_step(75)
    return tuple(scale * a for a in _GFR_STEPS_75)


def _dct_matrix() -> np.ndarray:
    """The orthonormal DCT-II, T[k, m] = (c_k / 2) cos((2m + 1) k pi / 16)."""
    k = np.arange(8)[:, None]
    m = np.arange(8)[None, :]
    t = 0.5 * np.cos((2 * m + 1) * k * np.pi / 16)
    t[0, :] = 1 / math.sqrt(8)
    return t


def decompress(coefficients, table) -> np.ndarray:
    """One channel decompressed in float64: each block T' (q * C) T + 128, with no
    rounding and no clipping, as a (8 blocks_y, 8 blocks_x) picture."""
    c, _ = _blocks(coefficients)
    q = _table(table).astype(np.float64)
    t = _dct_matrix()
    pixels = np.einsum("km,yxkl,ln->ymxn", t, c * q, t) + 128.0
    by, bx = c.shape[:2]
    return pixels.reshape(8 * by, 8 * bx)


def _jpeg_picture(coefficients, table) -> np.ndarray:
    x = decompress(coefficients, table)
    if x.shape[0] < 16 or x.shape[1] < 16:
        raise QuillError(_MSG_JPEG_SIZE)
    return x


def _bins(u: np.ndarray, q) -> np.ndarray:
    """Q_T(|u| / q) = min(T, round(|u| / q)), ties away from zero; a ratio within 1e-9 of
    a half-integer is taken as that half-integer, so that the exact multiples of the table
    steps at phase (0, 0) do not fall to rounding noise."""
    x = np.abs(u) / q
    half = np.round(2 * x) / 2
    x = np.where(np.abs(x - half) < 1e-9, half, x)
    return np.minimum(np.floor(x + 0.5), JPEG_T).astype(np.int64)


def _phase_counts(x: np.ndarray, kernels: np.ndarray, steps: np.ndarray) -> np.ndarray:
    """Counts (filters, 8, 8, T + 1) of the binned responses U[i, j] = sum over m, n of
    X[i + m, j + n] K[m, n] of each 8 x 8 kernel at the valid positions, by phase
    (i mod 8, j mod 8) and bin, with steps[f] the step of kernel f."""
    f = kernels.shape[0]
    flat = kernels.reshape(f, 64).T  # (64, filters)
    rows, cols = x.shape[0] - 7, x.shape[1] - 7
    windows = np.lib.stride_tricks.sliding_window_view(x, (8, 8))
    b_phase = (np.arange(cols) % 8)[:, None]
    filt = np.arange(f)[None, :]
    counts = np.zeros(f * 64 * (JPEG_T + 1), dtype=np.int64)
    chunk = max(1, 4_000_000 // (cols * f))
    for i0 in range(0, rows, chunk):
        i1 = min(rows, i0 + chunk)
        patches = windows[i0:i1].reshape(-1, 64)
        u = (patches @ flat).reshape(i1 - i0, cols, f)
        r = _bins(u, steps[None, None, :])
        a_phase = (np.arange(i0, i1) % 8)[:, None, None]
        idx = (((filt[None] * 8 + a_phase) * 8 + b_phase[None]) * (JPEG_T + 1)) + r
        counts += np.bincount(idx.ravel(), minlength=counts.size)
    return counts.reshape(f, 8, 8, JPEG_T + 1)


# Phase classes: a and 8 - a pooled; {0}, {1, 7}, {2, 6}, {3, 5}, {4}.
_PHASE_CLASS = np.array([0, 1, 2, 3, 4, 3, 2, 1])


def _pool_phases(counts: np.ndarray) -> np.ndarray:
    """(..., 8, 8, bins) counts pooled into (..., 5, 5, bins)."""
    out = np.zeros(counts.shape[:-3] + (5, 5, counts.shape[-1]), dtype=np.int64)
    for a in range(8):
        for b in range(8):
            out[..., _PHASE_CLASS[a], _PHASE_CLASS[b], :] += counts[..., a, b, :]
    return out


def _normalise(pooled: np.ndarray) -> np.ndarray:
    return (pooled / pooled.sum(axis=-1, keepdims=True)).ravel()


def _positive(values) -> np.ndarray:
    try:
        a = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise QuillError(_MSG_STEP) from None
    if not np.all(np.isfinite(a)) or not np.all(a > 0):
        raise QuillError(_MSG_STEP)
    return a


def dctr_kernels() -> np.ndarray:
    """The 64 DCT basis patterns (64, 8, 8), B[8k + l][m, n] = T[k, m] T[l, n]."""
    t = _dct_matrix()
    return np.einsum("km,ln->klmn", t, t).reshape(64, 8, 8)


def dctr_counts_reference(coefficients, table, q=None) -> np.ndarray:
    """:func:`dctr_counts` in numpy, straight from the definition (the slow reference)."""
    x = _jpeg_picture(coefficients, table)
    step = dctr_step(jpeg_quality(table)) if q is None else float(_positive(q))
    return _phase_counts(x, dctr_kernels(), np.full(64, step))


def dctr_reference(coefficients, table, q=None) -> np.ndarray:
    """:func:`dctr` in numpy, straight from the definition (the slow reference)."""
    return _normalise(_pool_phases(dctr_counts_reference(coefficients, table, q)))


def _dctr_core(coefficients, table, q=None, form: str = "") -> tuple[np.ndarray, np.ndarray]:
    """DCTR by the core: (features, counts). ``form`` names the widest CPU form to run
    ("scalar", "avx2", ...; "" the fastest), capped by QUILL_FORM."""
    c, _ = _blocks(coefficients)
    t = _table(table)
    step = 0.0 if q is None else float(_positive(q))  # 0: the core's step of the quality
    if c.shape[0] < 2 or c.shape[1] < 2:
        raise QuillError(_MSG_JPEG_SIZE)
    features = np.empty(DCTR_DIMENSION, dtype=np.float64)
    counts = np.empty((64, 8, 8, JPEG_T + 1), dtype=np.int64)
    _finish(*_quill.dctr(c, t, step, features, counts, form, _interruptible()))
    return features, counts


def dctr_counts(coefficients, table, q=None) -> np.ndarray:
    """DCTR counts before merging: (64, 8, 8, 5) int64, kernel 8k + l, phase (a, b), bin."""
    return _dctr_core(coefficients, table, q)[1]


def dctr(coefficients, table, q=None) -> np.ndarray:
    """The 8,000 DCTR features of one JPEG channel, float64: for each kernel (k, l), each
    of the 25 phase classes and each bin 0..4, the pooled histogram normalised to sum 1.
    ``q`` is the step (default :func:`dctr_step` of the table's quality). Computed by the
    C++ core; :func:`dctr_reference` is the numpy version of the same definition."""
    return _dctr_core(coefficients, table, q)[0]


GFR_SCALES = (0.5, 0.75, 1.0, 1.25)
GFR_ORIENTATIONS = 32
GFR_PHASES = (0.0, math.pi / 2)
GFR_GAMMA = 0.5


def gfr_kernels() -> np.ndarray:
    """The Gabor bank (4 scales, 2 phases, 32 orientations, 8, 8): kernel row y, column x on
    the centred grid -3.5..3.5, g = exp(-(x'^2 + gamma^2 y'^2) / (2 s^2)) cos(2 pi x' /
    lambda + phi), x' = x cos t + y sin t, y' = -x sin t + y cos t, lambda = s / 0.56,
    less its mean."""
    grid = np.arange(8) - 3.5
    y, x = grid[:, None], grid[None, :]
    out = np.empty((len(GFR_SCALES), len(GFR_PHASES), GFR_ORIENTATIONS, 8, 8))
    for i, s in enumerate(GFR_SCALES):
        wavelength = s / 0.56
        for j, phi in enumerate(GFR_PHASES):
            for k in range(GFR_ORIENTATIONS):
                theta = k * math.pi / GFR_ORIENTATIONS
                xr = x * math.cos(theta) + y * math.sin(theta)
                yr = -x * math.sin(theta) + y * math.cos(theta)
                g = np.exp(-(xr**2 + GFR_GAMMA**2 * yr**2) / (2 * s**2))
                g = g * np.cos(2 * math.pi * xr / wavelength + phi)
                out[i, j, k] = g - g.mean()
    return out


def gfr_counts(coefficients, table, q=None) -> np.ndarray:
    """GFR counts before merging: (4, 2, 32, 8, 8, 5), scale, phase, orientation, phase
    (a, b) of the position, bin."""
    x = _jpeg_picture(coefficients, table)
    steps = np.asarray(gfr_steps(jpeg_quality(table)) if q is None else _positive(q))
    if steps.shape not in ((), (len(GFR_SCALES),)):
        raise QuillError(_MSG_STEP)
    steps = np.broadcast_to(steps, (len(GFR_SCALES),))
    kernels = gfr_kernels()
    per_filter = np.repeat(steps, len(GFR_PHASES) * GFR_ORIENTATIONS)
    counts = _phase_counts(x, kernels.reshape(-1, 8, 8), per_filter)
    return counts.reshape(kernels.shape[:3] + (8, 8, JPEG_T + 1))


def _pool_orientations(counts: np.ndarray) -> np.ndarray:
    """(4, 2, 32, ...) pooled into (4, 2, 17, ...): k and 32 - k together (0 and 16 alone)."""
    out = np.zeros(counts.shape[:2] + (GFR_ORIENTATIONS // 2 + 1,) + counts.shape[3:], np.int64)
    for k in range(GFR_ORIENTATIONS):
        out[:, :, min(k, (GFR_ORIENTATIONS - k) % GFR_ORIENTATIONS)] += counts[:, :, k]
    return out


def gfr(coefficients, table, q=None) -> np.ndarray:
    """The 17,000 GFR features of one JPEG channel, float64: for each scale, phase,
    orientation class (k with 32 - k), phase class and bin 0..4, the pooled histogram
    normalised to sum 1. ``q``: the four steps (default :func:`gfr_steps` of the table's
    quality)."""
    return _normalise(_pool_phases(_pool_orientations(gfr_counts(coefficients, table, q))))
