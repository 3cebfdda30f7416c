"""The ensemble of Fisher linear discriminants (FLD) used to measure how detectable a
steganographic scheme is (Kodovsky, Fridrich, Holub, "Ensemble Classifiers for
Steganalysis of Digital Media", IEEE TIFS 7(2), 2012).

Data are pairs: row m of ``cover`` and row m of ``stego`` are the features of one picture
before and after embedding. Each base learner is an FLD on a random subspace of d_sub
features, trained on a bootstrap sample of the pairs (a pair is drawn whole) with its
threshold set on that sample; the ensemble decides by majority vote. The pairs a learner
did not draw ("out of bag") give an estimate of the testing error, E_OOB, with which the
number of learners L and the subspace dimension d_sub are chosen, so that no validation
split is needed.

- :func:`fit` trains an :class:`Ensemble` (L and d_sub searched unless given).
- :func:`votes` and :func:`predict` apply it.
- :func:`error` gives P_E on held-out pairs over seeded random 50/50 splits of the
  pictures (cover and stego of one picture always in the same half): the mean and the
  spread (standard deviation) of the splits.

The features are held in float32 (a float64 input is copied once); each learner reads its
columns in chunks of rows and sums in float64, within ``max_memory`` bytes of working
memory besides the features. The search rules and constants are in docs/detect.md.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass, field

import numpy as np

from .errors import QuillError

__all__ = ["Ensemble", "Evaluation", "fit", "votes", "predict", "error", "split", "min_error"]

LAMBDA = 1e-10  # the FLD's first stabiliser, multiplied by 10 while the system is singular
L_MIN, L_MAX, L_WINDOW, L_RANGE = 51, 500, 50, 0.005
DEFAULT_MEMORY = 1 << 30

_MSG_FEATURES = (
    "The cover and stego features must be real 2-D arrays of the same shape "
    "(pictures, features), with at least 2 pictures."
)
_MSG_FINITE = "The features must be finite numbers."
_MSG_D_SUB = "d_sub must be None or an integer from 1 to the number of features."
_MSG_LEARNERS = "learners must be None or a positive integer."
_MSG_SPLITS = "splits must be a positive integer, and there must be at least 4 pictures."
_MSG_MEMORY = "The memory budget must be None or a positive integer number of bytes."
_MSG_MODEL = "The features must be a real 2-D array with one column per feature of the model."


def _memory_text(needed: int) -> str:
    return f"Not enough memory ({needed} byte array could not be allocated)."


@dataclass
class Ensemble:
    """A trained ensemble: learner l votes stego for x when
    ``(x[subspaces[l]] - centre[subspaces[l]]) @ weights[l] > thresholds[l]``."""

    subspaces: np.ndarray  # (L, d_sub) feature indices
    weights: np.ndarray  # (L, d_sub) float64
    thresholds: np.ndarray  # (L,) float64
    centre: np.ndarray  # (features,) float64, the training mean
    oob_error: float  # E_OOB of the final ensemble
    seed: int
    search: list = field(default_factory=list)  # (d_sub, L, E_OOB) of each trial

    @property
    def d_sub(self) -> int:
        return self.subspaces.shape[1]

    @property
    def learners(self) -> int:
        return self.subspaces.shape[0]

    @property
    def dimension(self) -> int:
        return self.centre.shape[0]


@dataclass
class Evaluation:
    """P_E over random splits: ``pe`` and ``spread`` the mean and standard deviation of
    the splits' min over thresholds of (P_FA + P_MD) / 2 of the vote count; ``pe_vote``
    the mean at the majority vote. Per split: ``errors``, ``vote_errors``, ``d_sub``,
    ``learners`` and ``oob_errors``."""

    pe: float
    spread: float
    pe_vote: float
    errors: list
    vote_errors: list
    d_sub: list
    learners: list
    oob_errors: list
    pictures: int
    test_pictures: int


def _features(a, text: str = _MSG_FEATURES) -> np.ndarray:
    x = np.asarray(a)
    if x.ndim != 2 or x.dtype.kind not in "biuf":
        raise QuillError(text)
    x = np.require(x, dtype=np.float32, requirements=["C"])
    if not np.all(np.isfinite(x)):
        raise QuillError(_MSG_FINITE)
    return x


def _pairs(cover, stego) -> tuple[np.ndarray, np.ndarray]:
    c = _features(cover)
    s = _features(stego)
    if c.shape != s.shape or c.shape[0] < 2 or c.shape[1] < 1:
        raise QuillError(_MSG_FEATURES)
    return c, s


def _positive_int(value, text: str, top: int | None = None):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise QuillError(text)
    value = int(value)
    if value < 1 or (top is not None and value > top):
        raise QuillError(text)
    return value


def _chunk_rows(columns: int, max_memory: int, fixed: int) -> int:
    """Rows per chunk: a chunk of `columns` features costs 4 (float32 gather) + 8 + 8
    (float64 copies) bytes per value; `fixed` bytes are held besides."""
    per_row = 20 * columns
    room = max_memory - fixed
    if room < per_row:
        raise QuillError(_memory_text(fixed + per_row))
    return max(1, room // per_row)


def _column_mean(arrays, rows: np.ndarray, max_memory: int) -> np.ndarray:
    d = arrays[0].shape[1]
    chunk = _chunk_rows(d, max_memory, 16 * d)
    total = np.zeros(d)
    for a in arrays:
        for r0 in range(0, rows.size, chunk):
            total += a[rows[r0 : r0 + chunk]].sum(axis=0, dtype=np.float64)
    return total / (len(arrays) * rows.size)


def _gather(a: np.ndarray, rows: np.ndarray, cols: np.ndarray, centre: np.ndarray):
    """Rows `rows` and columns `cols` of a, in float64, less the centre."""
    return a[np.ix_(rows, cols)].astype(np.float64) - centre


def _fld(cover, stego, rows, cols, counts, centre, max_memory):
    """One learner: weights and threshold of the FLD on the columns `cols` of the pairs
    `rows`, pair rows[m] drawn counts[m] times, and the projections of every pair."""
    k = cols.size
    c = centre[cols]
    chunk = _chunk_rows(k, max_memory, 40 * k * k)
    n = rows.size
    total = float(counts.sum())
    sums = [np.zeros(k), np.zeros(k)]
    grams = [np.zeros((k, k)), np.zeros((k, k))]
    # When the budget holds both classes' columns whole, they are read once.
    kept = {} if chunk >= 2 * n else None
    for r0 in range(0, n, chunk):
        r1 = min(n, r0 + chunk)
        w = counts[r0:r1].astype(np.float64)
        for cls, a in enumerate((cover, stego)):
            if kept is None and not w.any():
                continue
            x = _gather(a, rows[r0:r1], cols, c)
            if kept is not None:
                kept[cls] = x
            sums[cls] += w @ x
            grams[cls] += (x * w[:, None]).T @ x
    means = [s / total for s in sums]
    scatter = grams[0] - total * np.outer(means[0], means[0])
    scatter += grams[1] - total * np.outer(means[1], means[1])
    weights = _solve(scatter, means[1] - means[0])
    projections = [np.empty(n), np.empty(n)]
    for r0 in range(0, n, chunk):
        r1 = min(n, r0 + chunk)
        for cls, a in enumerate((cover, stego)):
            x = kept[cls] if kept is not None else _gather(a, rows[r0:r1], cols, c)
            projections[cls][r0:r1] = x @ weights
    drawn = counts > 0
    threshold = _threshold(projections[0][drawn], projections[1][drawn], counts[drawn])
    return weights, threshold, projections


def _solve(scatter: np.ndarray, difference: np.ndarray) -> np.ndarray:
    """(S_W + lambda I)^-1 (mu_1 - mu_0), by Cholesky; lambda grows tenfold while the
    system is not positive definite or is ill-conditioned to working precision."""
    from scipy.linalg import LinAlgError, LinAlgWarning, solve

    lam = LAMBDA
    scale = max(1.0, float(np.abs(np.diag(scatter)).max(initial=0.0)))
    while True:
        a = scatter + lam * np.eye(scatter.shape[0])
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error", LinAlgWarning)
                return solve(a, difference, assume_a="pos")
        except (LinAlgError, LinAlgWarning, ValueError):
            if lam > scale:
                return np.zeros_like(difference)  # no direction: a learner that guesses
            lam *= 10


def _threshold(p0: np.ndarray, p1: np.ndarray, w: np.ndarray) -> float:
    """The b that minimises (P_FA + P_MD) / 2 of "stego when p > b" on a weighted sample,
    midway between two successive distinct projections (the first such on a tie)."""
    values = np.concatenate([p0, p1])
    order = np.argsort(values, kind="stable")
    v = values[order]
    weight = np.concatenate([w, w]).astype(np.float64)[order]
    stego = (np.arange(values.size) >= p0.size)[order]
    total = float(w.sum())
    # Moving b past v[i] turns sample i into "cover": a cover stops being a false alarm,
    # a stego becomes a miss.
    fa = 1.0 - np.cumsum(np.where(stego, 0.0, weight)) / total
    md = np.cumsum(np.where(stego, weight, 0.0)) / total
    err = 0.5 * (fa + md)
    cut = np.flatnonzero(v[:-1] < v[1:])  # b between v[i] and v[i + 1]
    if cut.size == 0:
        return float(v[0]) - 1.0  # one value: everything stego, error 1/2
    best = cut[np.argmin(err[cut])]
    if err[best] >= 0.5:
        return float(v[0]) - 1.0
    return 0.5 * (float(v[best]) + float(v[best + 1]))


def _majority(stego_votes: np.ndarray, voters: np.ndarray, tie: np.ndarray) -> np.ndarray:
    """1 where more than half of the voters said stego, the tie-break where exactly half."""
    twice = 2 * stego_votes
    return np.where(twice > voters, 1, np.where(twice < voters, 0, tie))


def _train(cover, stego, rows, d_sub: int, learners, seed_seq, centre, max_memory):
    """Learners on the pairs `rows`, added one by one until E_OOB saturates (or
    `learners` of them)."""
    rng = np.random.default_rng(seed_seq)
    n, d = rows.size, cover.shape[1]
    oob_stego = np.zeros((2, n), dtype=np.int64)  # stego votes on cover, stego rows
    oob_voters = np.zeros(n, dtype=np.int64)
    tie = rng.integers(0, 2, size=(2, n))
    history = []
    subspaces: list[np.ndarray] = []
    weights: list[np.ndarray] = []
    thresholds: list[float] = []
    top = learners if learners is not None else L_MAX
    while len(subspaces) < top:
        cols = np.sort(rng.choice(d, size=d_sub, replace=False))
        counts = np.bincount(rng.integers(0, n, size=n), minlength=n)
        w, b, projections = _fld(cover, stego, rows, cols, counts, centre, max_memory)
        subspaces.append(cols)
        weights.append(w)
        thresholds.append(b)
        out = counts == 0
        oob_voters += out
        for cls in range(2):
            oob_stego[cls] += out & (projections[cls] > b)
        seen = oob_voters > 0
        wrong = (_majority(oob_stego[0], oob_voters, tie[0]) == 1) & seen
        wrong_stego = (_majority(oob_stego[1], oob_voters, tie[1]) == 0) & seen
        total = 2 * int(seen.sum())
        history.append((int(wrong.sum()) + int(wrong_stego.sum())) / total if total else 0.5)
        if learners is None and len(history) >= L_MIN:
            window = history[-L_WINDOW:]
            if max(window) - min(window) < L_RANGE:
                break
    return np.array(subspaces), np.array(weights), np.array(thresholds), history[-1]


def _search_grid(d: int, pairs: int) -> tuple[int, int]:
    """The coarse pass's step and its top: max(10, d // 50), and min(d, pairs). A learner's
    scatter matrix has rank below twice the pairs its bootstrap drew (about 63 % of them):
    near that, it is singular or nearly so and the FLD fits noise."""
    top = min(d, pairs)
    return min(top, max(10, d // 50)), top


def fit(cover, stego, *, d_sub=None, learners=None, seed=0, max_memory=None) -> Ensemble:
    """Train an ensemble on pairs of cover and stego features (rows of two arrays of the
    same shape, ``(pictures, features)``).

    ``d_sub``: the subspace dimension, or None to search it by E_OOB (a coarse pass from
    and in steps of max(10, d // 50), up to the number of pairs, until E_OOB rises twice
    in a row, then quarter steps around the best). ``learners``: the number L of base
    learners, or None to add them until E_OOB saturates (its range over the last 50 below
    0.005; 51 to 500 learners). ``seed`` fixes every random draw. ``max_memory``: working
    bytes besides the features (default 1 GiB).
    """
    c, s = _pairs(cover, stego)
    return _fit(c, s, np.arange(c.shape[0]), d_sub, learners, seed, max_memory)


def _fit(c, s, rows, d_sub, learners, seed, max_memory) -> Ensemble:
    d = c.shape[1]
    d_sub = _positive_int(d_sub, _MSG_D_SUB, d)
    learners = _positive_int(learners, _MSG_LEARNERS)
    budget = DEFAULT_MEMORY if max_memory is None else _positive_int(max_memory, _MSG_MEMORY)
    centre = _column_mean((c, s), rows, budget)
    seed = int(seed)

    def trial(k: int):
        result = _train(c, s, rows, k, learners, np.random.SeedSequence([seed, k]), centre, budget)
        search.append((k, result[0].shape[0], result[3]))
        return result

    search: list = []
    if d_sub is not None:
        best = (d_sub, trial(d_sub))
    else:
        step, top = _search_grid(d, rows.size)
        tried = {}
        k = step
        rises = 0
        while k <= top:
            tried[k] = trial(k)
            keys = sorted(tried)
            if len(keys) >= 2 and tried[keys[-1]][3] > tried[keys[-2]][3]:
                rises += 1
            else:
                rises = 0
            if rises == 2:
                break
            k += step
        centre_k = min(tried, key=lambda key: (tried[key][3], key))
        fine = max(1, step // 4)
        for k in range(centre_k - 3 * fine, centre_k + 3 * fine + 1, fine):
            if 1 <= k <= top and k not in tried:
                tried[k] = trial(k)
        k = min(tried, key=lambda key: (tried[key][3], key))
        best = (k, tried[k])
    subspaces, weights, thresholds, oob = best[1]
    return Ensemble(subspaces, weights, thresholds, centre, oob, seed, search)


def votes(model: Ensemble, features, max_memory=None) -> np.ndarray:
    """The number of learners that vote stego for each row of ``features``."""
    x = _features(features, _MSG_MODEL)
    if x.shape[1] != model.dimension:
        raise QuillError(_MSG_MODEL)
    budget = DEFAULT_MEMORY if max_memory is None else _positive_int(max_memory, _MSG_MEMORY)
    return _votes(model, x, np.arange(x.shape[0]), budget)


def _votes(model: Ensemble, x: np.ndarray, rows: np.ndarray, budget: int) -> np.ndarray:
    out = np.zeros(rows.size, dtype=np.int64)
    chunk = _chunk_rows(model.d_sub, budget, 0)
    for cols, w, b in zip(model.subspaces, model.weights, model.thresholds):
        c = model.centre[cols]
        for r0 in range(0, rows.size, chunk):
            r1 = min(rows.size, r0 + chunk)
            out[r0:r1] += _gather(x, rows[r0:r1], cols, c) @ w > b
    return out


def predict(model: Ensemble, features, seed=None, max_memory=None) -> np.ndarray:
    """Majority vote: 1 (stego) or 0 (cover) per row; a tie (even L) is drawn at random
    with ``seed`` (default the model's)."""
    return _decide(model, votes(model, features, max_memory), seed)


def _decide(model: Ensemble, v: np.ndarray, seed) -> np.ndarray:
    rng = np.random.default_rng(model.seed if seed is None else seed)
    tie = rng.integers(0, 2, size=v.size)
    return _majority(v, np.full(v.size, model.learners), tie)


def min_error(cover_scores, stego_scores) -> float:
    """min over thresholds t of (P_FA + P_MD) / 2 for "stego when score > t" (at most 1/2,
    the error of a constant decision)."""
    c = np.asarray(cover_scores, dtype=np.float64)
    s = np.asarray(stego_scores, dtype=np.float64)
    values = np.unique(np.concatenate([c, s]))
    # t just below each distinct value, and above the largest.
    fa = 1.0 - np.searchsorted(np.sort(c), values, side="left") / c.size
    md = np.searchsorted(np.sort(s), values, side="left") / s.size
    return float(min(0.5, np.min(0.5 * (fa + md))))


def split(pictures: int, seed) -> tuple[np.ndarray, np.ndarray]:
    """A random half of the pictures for training and the other half for testing (the
    extra picture of an odd count goes to testing), sorted; the same seed, the same
    halves."""
    order = np.random.default_rng(seed).permutation(pictures)
    half = pictures // 2
    return np.sort(order[:half]), np.sort(order[half:])


def error(
    cover, stego, *, splits=10, seed=0, d_sub=None, learners=None, max_memory=None
) -> Evaluation:
    """P_E of the ensemble on held-out pairs, over ``splits`` seeded random 50/50 splits
    of the pictures; the cover and the stego of a picture are always in the same half.
    d_sub and L are chosen on each training half alone (see :func:`fit`)."""
    c, s = _pairs(cover, stego)
    splits = _positive_int(splits, _MSG_SPLITS)
    if c.shape[0] < 4:
        raise QuillError(_MSG_SPLITS)
    errors, vote_errors, dims, counts, oobs = [], [], [], [], []
    for k in range(splits):
        train, test = split(c.shape[0], np.random.SeedSequence([int(seed), k, 0]))
        model_seed = int(np.random.SeedSequence([int(seed), k, 1]).generate_state(1)[0])
        model = _fit(c, s, train, d_sub, learners, model_seed, max_memory)
        budget = DEFAULT_MEMORY if max_memory is None else max_memory
        vc = _votes(model, c, test, budget)
        vs = _votes(model, s, test, budget)
        errors.append(min_error(vc, vs))
        pc = _decide(model, vc, model.seed)
        ps = _decide(model, vs, model.seed + 1)
        vote_errors.append(0.5 * (float(pc.mean()) + 1.0 - float(ps.mean())))
        dims.append(model.d_sub)
        counts.append(model.learners)
        oobs.append(model.oob_error)
    spread = float(np.std(errors, ddof=1)) if splits > 1 else 0.0
    return Evaluation(
        float(np.mean(errors)),
        spread,
        float(np.mean(vote_errors)),
        errors,
        vote_errors,
        dims,
        counts,
        oobs,
        c.shape[0],
        c.shape[0] - c.shape[0] // 2,
    )
