"""The feature sets of quill.features against their definitions: dimensions and layout,
the sums of every co-occurrence and histogram, the symmetries the merging makes exact,
and small cases computed by hand or by loops written from the definitions."""

import itertools
import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import quill
from quill import QuillError
from quill import features as F

RNG = np.random.default_rng(20270105)

# The submodels of the rich model, as the paper names them.
ONE_SIDED = ["spam14h", "spam14v", "minmax22h", "minmax22v", "minmax24", "minmax34h",
             "minmax34v", "minmax34", "minmax41", "minmax48h", "minmax48v", "minmax54"]  # fmt: skip
SRM_CLASSES = {
    "1st": (ONE_SIDED, 3588, ["1", "2"]),
    "2nd": (["spam12h", "spam12v", "minmax21", "minmax24h", "minmax24v", "minmax32",
             "minmax41"], 1963, ["2", "3", "4"]),
    "3rd": (ONE_SIDED, 3588, ["3", "4.5", "6"]),
    "SQUARE3x3": (["spam11"], 169, ["4", "6", "8"]),
    "EDGE3x3": (["spam14h", "spam14v", "minmax22h", "minmax22v", "minmax24", "minmax41"],
                1638, ["4", "6", "8"]),
    "SQUARE5x5": (["spam11"], 169, ["12", "18", "24"]),
    "EDGE5x5": (["spam14h", "spam14v", "minmax22h", "minmax22v", "minmax24", "minmax41"],
                1638, ["12", "18", "24"]),
}  # fmt: skip


def picture(rows, cols):
    return RNG.integers(0, 256, size=(rows, cols))


def smooth_picture(rows, cols):
    """A picture whose residuals fall in every bin, not only at the truncation."""
    base = np.cumsum(np.cumsum(RNG.normal(0, 1.5, size=(rows, cols)), 0), 1)
    return np.clip(np.round(base - base.min() + 20), 0, 255).astype(np.int64) % 256


def jpeg(blocks_y, blocks_x, quality=75):
    """Coefficients with a Laplacian spread that falls off with frequency, and the table."""
    k = np.arange(8)
    spread = 6.0 / (1 + k[:, None] + k[None, :])
    c = np.round(RNG.laplace(0, 1, size=(blocks_y, blocks_x, 8, 8)) * spread)
    c[:, :, 0, 0] = RNG.integers(-40, 40, size=(blocks_y, blocks_x))
    return c.astype(np.int16), F._ijg_table(quality)


def mirrored(c):
    """The coefficients of the left-right mirror of the picture: blocks in reverse order,
    mode l times (-1)^l."""
    return c[:, ::-1] * ((-1) ** np.arange(8))[None, None, None, :]


def transposed(c):
    return c.transpose(1, 0, 3, 2)


def round_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


# --- SRM ---------------------------------------------------------------------------------


def test_srm_dimensions_names_and_layout():
    x = picture(12, 13)
    full, q1 = F.srm(x), F.srmq1(x)
    assert full.shape == (34671,) and q1.shape == (12753,)
    assert np.array_equal(full[:12753], q1)
    names = F.srm_names()
    starts = [s for _, s, _ in names]
    dims = [d for _, _, d in names]
    assert starts == list(np.cumsum([0] + dims[:-1])) and sum(dims) == 34671
    expected = set()
    for cls, (subs, per_q, steps) in SRM_CLASSES.items():
        for q in steps:
            expected |= {f"{cls}_{s}_q{q}" for s in subs}
            block = [d for n, _, d in names if n.startswith(f"{cls}_") and n.endswith(f"_q{q}")]
            assert sum(block) == per_q, (cls, q)
    assert {n for n, _, _ in names} == expected and len(names) == len(expected)
    assert [n for n, _, _ in F.srm_names(True)] == [
        n for n, _, _ in names[: len(F.srm_names(True))]
    ]


def test_srm_symmetry_classes():
    assert F._SPAM_CLASS.max() + 1 == 169 and F._MINMAX_CLASS.max() + 1 == 325
    for d in itertools.product(range(-2, 3), repeat=4):
        i = sum((v + 2) * 5**k for k, v in enumerate(d))
        j = sum((v + 2) * 5**k for k, v in enumerate(d[::-1]))
        n = F._NEGATE[i]
        assert F._SPAM_CLASS[i] == F._SPAM_CLASS[j] == F._SPAM_CLASS[n]
        assert F._MINMAX_CLASS[i] == F._MINMAX_CLASS[j]


@pytest.mark.parametrize("shape", [(8, 8), (11, 14), (17, 9)])
def test_every_cooccurrence_counts_its_positions(shape):
    rows, cols = shape
    features = F.srm(picture(*shape))
    for (sub, counts, positions), (name, start, dim) in zip(
        F.srm_counts(picture(*shape)), F.srm_names()
    ):
        assert sub.name == name
        for (config, scan), n, member in zip(sub.members, positions, counts):
            # The 4-tuples of a member: where every kernel's support lies in the picture.
            di = [o[0] for k in config for o, _ in k]
            dj = [o[1] for k in config for o, _ in k]
            height, width = rows - (max(di) - min(di)), cols - (max(dj) - min(dj))
            along = (height, width - 3) if scan == (0, 1) else (height - 3, width)
            assert n == along[0] * along[1]
            assert np.all(member.reshape(-1, 625).sum(axis=1) == n)
        assert features[start : start + dim].sum() == pytest.approx(1.0, abs=1e-12)


def test_srm_is_the_same_for_every_rotation_and_mirror():
    x = smooth_picture(19, 24)
    f = F.srm(x)
    assert len(set(np.round(f, 12))) > 1000  # residuals fill many bins
    for t in (x.T, x[::-1], x[:, ::-1], x[::-1, ::-1], np.rot90(x), np.rot90(x, 3), x[::-1].T):
        np.testing.assert_allclose(F.srm(np.ascontiguousarray(t)), f, rtol=0, atol=1e-12)


def block(features, name):
    for n, start, dim in F.srm_names():
        if n == name:
            return features[start : start + dim]
    raise KeyError(name)


def test_srm_ramp_by_hand():
    # X[i, j] = j: the first-order residual is 1 along rows and 0 down columns. At q = 1
    # the horizontal scan sees (1, 1, 1, 1), the vertical one (0, 0, 0, 0): spam14h is
    # half in the class of 0 and half in that of +-1 (its smallest member (-1, -1, -1, -1)).
    # At q = 2, 1 / 2 rounds away from zero to 1 (half to even would give 0).
    x = np.tile(np.arange(10), (9, 1))
    f = F.srm(x)
    classes = sorted({min(d, tuple(-v for v in d), d[::-1], tuple(-v for v in d[::-1]))
                      for d in itertools.product(range(-2, 3), repeat=4)})  # fmt: skip
    expected = np.zeros(169)
    expected[classes.index((0, 0, 0, 0))] = 0.5
    expected[classes.index((-1, -1, -1, -1))] = 0.5
    for q in ("1", "2"):
        np.testing.assert_array_equal(block(f, f"1st_spam14h_q{q}"), expected)
    # The second and third differences of a ramp are 0 everywhere.
    for name in ("2nd_spam12h_q2", "3rd_spam14v_q4.5", "3rd_minmax41_q6"):
        b = block(f, name)
        reps = (
            classes
            if "spam" in name
            else sorted({min(d, d[::-1]) for d in itertools.product(range(-2, 3), repeat=4)})
        )
        assert b[reps.index((0, 0, 0, 0))] == 1.0 and b.sum() == 1.0


def residual_loops(x, taps):
    """R[i][j] = sum c X[i + di][j + dj], None where the support leaves the picture."""
    rows, cols = x.shape
    out = [[None] * cols for _ in range(rows)]
    for i in range(rows):
        for j in range(cols):
            if all(0 <= i + di < rows and 0 <= j + dj < cols for (di, dj), _ in taps):
                out[i][j] = sum(c * int(x[i + di, j + dj]) for (di, dj), c in taps)
    return out


def cooccurrence_loops(codes, scan):
    """pmf of 4-tuples of defined values along the scan (codes: lists, None undefined)."""
    rows, cols = len(codes), len(codes[0])
    di, dj = scan
    counts = {}
    for i in range(rows):
        for j in range(cols):
            cells = [(i + k * di, j + k * dj) for k in range(4)]
            if all(0 <= a < rows and 0 <= b < cols and codes[a][b] is not None for a, b in cells):
                d = tuple(codes[a][b] for a, b in cells)
                counts[d] = counts.get(d, 0) + 1
    total = sum(counts.values())
    return {d: n / total for d, n in counts.items()}


def quantise_loops(r, q):
    return [
        [None if v is None else int(max(-2, min(2, round_away(v / q)))) for v in row] for row in r
    ]


def test_first_order_submodels_by_loops():
    # minmax24 as the note writes it: min and max of the four "L" pairs of first-order
    # residuals, scanned both ways; spam14h: E along rows with S down columns.
    x = smooth_picture(9, 11)
    first = {d: [((0, 0), -1), (d, 1)] for d in [(0, 1), (-1, 0), (0, -1), (1, 0)]}
    r = {d: residual_loops(x, t) for d, t in first.items()}
    E, N, W, S = (0, 1), (-1, 0), (0, -1), (1, 0)

    def combine(a, b, f):
        return [[None if u is None or v is None else f(u, v) for u, v in zip(ra, rb)]
                for ra, rb in zip(r[a], r[b])]  # fmt: skip

    tuples = list(itertools.product(range(-2, 3), repeat=4))
    pmf = dict.fromkeys(tuples, 0.0)
    pairs = [(E, N), (N, W), (W, S), (S, E)]
    for q in (1, 2):
        pmf = dict.fromkeys(tuples, 0.0)
        for a, b in pairs:
            lo = quantise_loops(combine(a, b, min), q)
            hi = quantise_loops(combine(a, b, max), q)
            for scan in ((0, 1), (1, 0)):
                c_min, c_max = cooccurrence_loops(lo, scan), cooccurrence_loops(hi, scan)
                for d in tuples:
                    neg = tuple(-v for v in d)
                    pmf[d] += (c_min.get(d, 0) + c_max.get(neg, 0)) / 2 / 8
        reps = sorted({min(d, d[::-1]) for d in tuples})
        expected = np.zeros(325)
        for d in tuples:
            expected[reps.index(min(d, d[::-1]))] += pmf[d]
        np.testing.assert_allclose(block(F.srm(x), f"1st_minmax24_q{q}"), expected, atol=1e-14)

        spam = dict.fromkeys(tuples, 0.0)
        for d_r, scan in ((E, (0, 1)), (S, (1, 0))):
            for d, p in cooccurrence_loops(quantise_loops(r[d_r], q), scan).items():
                spam[d] += p / 2
        reps = sorted(
            {min(d, tuple(-v for v in d), d[::-1], tuple(-v for v in d[::-1])) for d in tuples}
        )
        expected = np.zeros(169)
        for d in tuples:
            expected[
                reps.index(min(d, tuple(-v for v in d), d[::-1], tuple(-v for v in d[::-1])))
            ] += spam[d]
        np.testing.assert_allclose(block(F.srm(x), f"1st_spam14h_q{q}"), expected, atol=1e-14)


@pytest.mark.parametrize(
    "r, c, step, value",
    [
        # q = 1.5 c: ties cannot happen for c = 3 (4.5); for c = 4 (q = 6) they can.
        (3, 4, 1.5, 1), (-3, 4, 1.5, -1), (9, 4, 1.5, 2), (2, 3, 1.5, 0), (3, 3, 1.5, 1),
        (1, 1, 2, 1), (-1, 1, 2, -1), (3, 1, 2, 2), (5, 2, 1, 2), (-7, 12, 1, -1), (6, 12, 1, 1),
        (5, 12, 1, 0),
    ],
)  # fmt: skip
def test_quantisation_rounds_ties_away_from_zero(r, c, step, value):
    assert F._quantise(np.array([r]), c, step)[0] - 2 == value
    assert value == max(-2, min(2, round_away(r / (c * step))))


def test_first_order_has_no_one_and_a_half_step():
    # With ties away from zero, q = 1.5 and q = 2 agree on every integer residual.
    r = np.arange(-300, 301)
    assert np.array_equal(F._quantise(r, 1, 1.5), F._quantise(r, 1, 2))
    assert not any(n.startswith("1st_") and n.endswith("q1.5") for n, _, _ in F.srm_names())


@pytest.mark.parametrize(
    "bad",
    [np.zeros((7, 20), dtype=np.uint8), np.zeros((20, 7), dtype=np.uint8),
     np.zeros((10, 10, 3), dtype=np.uint8), np.full((10, 10), 256), np.zeros((10, 10)),
     np.full((10, 10), -1)],
)  # fmt: skip
def test_srm_refuses(bad):
    with pytest.raises(QuillError):
        F.srmq1(bad)


# --- JPEG sets: decompression, quality, steps -----------------------------------------------


def test_quality_and_steps():
    for quality in range(1, 101):
        assert F.jpeg_quality(F._ijg_table(quality)) == quality
    assert F.dctr_step(75) == 4 and F.dctr_step(95) == 0.8 and F.dctr_step(50) == 8
    assert F.gfr_steps(75) == (2, 4, 6, 8) and F.gfr_steps(95) == (0.1, 1, 1.5, 2)
    assert min(F.dctr_step(q) for q in range(1, 101)) == 0.5


def test_decompression_inverts_the_block_dct():
    c, table = jpeg(2, 3)
    x = F.decompress(c, table) - 128
    t = F._dct_matrix()
    np.testing.assert_allclose(t @ t.T, np.eye(8), atol=1e-15)
    blocks = x.reshape(2, 8, 3, 8).transpose(0, 2, 1, 3)
    np.testing.assert_allclose(t @ blocks @ t.T, c * table, atol=1e-10)
    plane = c.transpose(0, 2, 1, 3).reshape(16, 24)
    assert np.array_equal(F.decompress(plane, table), F.decompress(c, table))


# --- DCTR ------------------------------------------------------------------------------------


def dctr_index(k, l, a, b, r):
    return (((8 * k + l) * 5 + a) * 5 + b) * 5 + r


def test_dctr_dimension_sums_and_phases():
    c, table = jpeg(4, 5)
    counts = F.dctr_counts(c, table)
    f = F.dctr(c, table)
    assert counts.shape == (64, 8, 8, 5) and f.shape == (8000,)
    rows, cols = 4 * 8 - 7, 5 * 8 - 7
    per_phase = np.array(
        [[len(range(a, rows, 8)) * len(range(b, cols, 8)) for b in range(8)] for a in range(8)]
    )
    assert np.array_equal(counts.sum(axis=-1), np.broadcast_to(per_phase, (64, 8, 8)))
    np.testing.assert_allclose(f.reshape(1600, 5).sum(axis=1), 1.0, atol=1e-12)


@pytest.mark.parametrize("quality, q", [(75, None), (75, 3.0), (90, None)])
def test_dctr_phase_zero_is_the_dequantised_coefficient(quality, q):
    # At the grid-aligned phase the response of kernel (k, l) is the block's (k, l)
    # coefficient times its step: the bins are those of |q_kl C_kl| / q, halves away from
    # zero (table steps 6, 12, ... over q = 4 give exact halves).
    c, table = jpeg(3, 4, quality)
    step = F.dctr_step(quality) if q is None else q
    counts = F.dctr_counts(c, table, q)
    for k in range(8):
        for l in range(8):
            if k == l == 0:
                continue
            ratio = np.abs(c[:, :, k, l].astype(np.int64) * int(table[k, l])) / step
            bins = np.minimum(4, np.floor(ratio + 0.5)).astype(int)
            assert np.array_equal(counts[8 * k + l, 0, 0], np.bincount(bins.ravel(), minlength=5))


def test_dctr_flat_picture_by_hand():
    # Equal DC everywhere and no AC: a flat picture of 128 + 16 * 5 / 8 = 138. Every AC
    # response is 0 (bin 0); the DC one is 8 * 138 (bin 4).
    c = np.zeros((3, 3, 8, 8), dtype=np.int16)
    c[:, :, 0, 0] = 5
    f = F.dctr(c, F._ijg_table(50))
    expected = np.zeros(8000)
    for k, l, a, b in itertools.product(range(8), range(8), range(5), range(5)):
        expected[dctr_index(k, l, a, b, 4 if k == l == 0 else 0)] = 1.0
    np.testing.assert_array_equal(f, expected)


def test_dctr_mirror_and_transpose():
    c, table = jpeg(5, 6)
    f = F.dctr(c, table)
    np.testing.assert_allclose(F.dctr(mirrored(c), table), f, atol=1e-12)
    swapped = f.reshape(8, 8, 5, 5, 5).transpose(1, 0, 3, 2, 4).ravel()
    np.testing.assert_allclose(F.dctr(transposed(c), table.T), swapped, atol=1e-12)


def photo_jpeg(rows, cols, quality, at=(100, 180)):
    """A crop of the photograph of tests/data compressed with the IJG table: its quantised
    block DCT, round(T (X - 128) T' / q)."""
    x = np.asarray(Image.open(Path(__file__).parents[1] / "data" / "camera.png").convert("L"))
    x = x[at[0] : at[0] + rows, at[1] : at[1] + cols].astype(np.float64) - 128
    t = F._dct_matrix()
    table = F._ijg_table(quality)
    blocks = x.reshape(rows // 8, 8, cols // 8, 8).transpose(0, 2, 1, 3)
    return np.round(t @ blocks @ t.T / table).astype(np.int16), table


# The core against the numpy reference: small synthetic and photographic channels, the
# qualities' own steps (4 at 75 makes exact halves at the grid's phase) and asked ones.
DCTR_CASES = [
    ("synthetic 2x2 q75", lambda: jpeg(2, 2, 75), None),
    ("synthetic 3x5 q95", lambda: jpeg(3, 5, 95), None),
    ("synthetic 4x3 q60 step 3", lambda: jpeg(4, 3, 60), 3.0),
    ("photo 64x48 q75", lambda: photo_jpeg(64, 48, 75), None),
    ("photo 40x56 q90", lambda: photo_jpeg(40, 56, 90), None),
    ("photo 48x48 q50 step 2.5", lambda: photo_jpeg(48, 48, 50, at=(300, 20)), 2.5),
]


@pytest.mark.parametrize("make, q", [c[1:] for c in DCTR_CASES], ids=[c[0] for c in DCTR_CASES])
def test_dctr_core_equals_the_numpy_reference(make, q):
    c, table = make()
    counts = F.dctr_counts(c, table, q)
    assert counts.dtype == np.int64
    assert np.array_equal(counts, F.dctr_counts_reference(c, table, q))
    f = F.dctr(c, table, q)
    np.testing.assert_allclose(f, F.dctr_reference(c, table, q), rtol=0, atol=1e-12)
    # Bins above 0 are reached, so the edges are exercised, not only bin 0.
    assert counts[..., 1:].sum() > 0 and counts[..., 4].sum() > 0
    plane = c.transpose(0, 2, 1, 3).reshape(8 * c.shape[0], 8 * c.shape[1])
    assert np.array_equal(F.dctr(plane, table, q), f)


FORCED_DCTR = """
import hashlib, sys
import numpy as np
from quill import features as F
rng = np.random.default_rng(5)
c = np.round(rng.laplace(0, 3, size=(9, 7, 8, 8))).astype(np.int16)
f, counts = F._dctr_core(c, F._ijg_table(85), None, sys.argv[1])
import quill
print(hashlib.sha256(f.tobytes() + counts.tobytes()).hexdigest(), quill._quill.features_form())
"""


def test_dctr_every_form_gives_the_plain_forms_bits():
    def run(env_form, asked=""):
        env = dict(os.environ)
        env.pop("QUILL_FORM", None)
        if env_form:
            env["QUILL_FORM"] = env_form
        done = subprocess.run(
            [sys.executable, "-c", FORCED_DCTR, asked],
            capture_output=True,
            text=True,
            timeout=120,
            env=env,
        )
        assert done.returncode == 0, done.stderr
        return done.stdout.split()

    plain, runs = run("scalar")
    assert runs == "scalar"
    assert run(None)[0] == plain
    for form in quill.forms()["available"]:
        digest, runs = run(form)
        assert digest == plain, form
        assert runs in quill.forms()["available"]
        assert run(None, form)[0] == plain, form


def test_core_quality_is_the_references():
    rng = np.random.default_rng(8)
    tables = [F._ijg_table(q) for q in (1, 30, 50, 75, 99, 100)]
    tables += [rng.integers(1, 256, size=(8, 8)) for _ in range(20)]
    for t in tables:
        t = t.astype(np.uint16)
        assert quill._quill.jpeg_quality(t) == F.jpeg_quality(t)
        quality = F.jpeg_quality(t)
        assert quill._quill.dctr_step(quality) == F.dctr_step(quality)


# --- GFR -------------------------------------------------------------------------------------


def test_gfr_bank():
    g = F.gfr_kernels()
    assert g.shape == (4, 2, 32, 8, 8)
    np.testing.assert_allclose(g.mean(axis=(-2, -1)), 0, atol=1e-15)
    for k in range(1, 32):  # x -> -x takes orientation k to 32 - k
        np.testing.assert_allclose(g[:, :, 32 - k], g[:, :, k, :, ::-1], atol=1e-12)
    # Orientation 0 is its own mirror up to sign (its |response| is): the cosine phase
    # is even in x, the sine phase odd.
    np.testing.assert_allclose(g[:, 0, 0], g[:, 0, 0, :, ::-1], atol=1e-12)
    np.testing.assert_allclose(g[:, 1, 0], -g[:, 1, 0, :, ::-1], atol=1e-12)


def test_gfr_dimension_sums_and_flat_picture():
    c, table = jpeg(3, 4)
    counts = F.gfr_counts(c, table)
    assert counts.shape == (4, 2, 32, 8, 8, 5)
    rows, cols = 3 * 8 - 7, 4 * 8 - 7
    per_phase = np.array(
        [[len(range(a, rows, 8)) * len(range(b, cols, 8)) for b in range(8)] for a in range(8)]
    )
    assert np.array_equal(counts.sum(axis=-1), np.broadcast_to(per_phase, (4, 2, 32, 8, 8)))
    f = F.gfr(c, table)
    assert f.shape == (17000,)
    np.testing.assert_allclose(f.reshape(3400, 5).sum(axis=1), 1.0, atol=1e-12)
    flat = np.zeros((2, 3, 8, 8), dtype=np.int16)
    flat[:, :, 0, 0] = -7
    expected = np.zeros((3400, 5))
    expected[:, 0] = 1.0  # zero-mean kernels: every response 0
    np.testing.assert_array_equal(F.gfr(flat, table), expected.ravel())


def test_gfr_orientation_pooling_and_steps():
    # Pooling: orientation class o holds orientations o and 32 - o, each pooled over the
    # phase classes, in the order scale, phase, class, phase class a, phase class b, bin.
    c, table = jpeg(3, 3)
    counts = F.gfr_counts(c, table, q=(1, 2, 3, 4))
    f = F.gfr(c, table, q=(1, 2, 3, 4)).reshape(4, 2, 17, 5, 5, 5)
    members = [[0], [1, 7], [2, 6], [3, 5], [4]]
    for o in (0, 5, 16):
        orients = sorted({o, (32 - o) % 32})
        for a, b in ((0, 0), (1, 3), (4, 2)):
            pooled = sum(
                counts[1, 0, k, i, j] for k in orients for i in members[a] for j in members[b]
            )
            np.testing.assert_allclose(f[1, 0, o, a, b], pooled / pooled.sum(), atol=1e-15)
    # The steps set the bins: a larger step moves mass down.
    coarse = F.gfr_counts(c, table, q=(10, 20, 30, 40))
    assert coarse[..., 0].sum() > counts[..., 0].sum()


def test_gfr_one_filter_by_loops():
    # The responses of one Gabor kernel summed pixel by pixel, binned and counted by phase.
    c, table = jpeg(3, 3)
    x = F.decompress(c, table)
    scale, phase, k = 2, 1, 5
    g = F.gfr_kernels()[scale, phase, k]
    step = F.gfr_steps(75)[scale]
    expected = np.zeros((8, 8, 5), dtype=np.int64)
    for i in range(x.shape[0] - 7):
        for j in range(x.shape[1] - 7):
            u = sum(x[i + m, j + n] * g[m, n] for m in range(8) for n in range(8))
            expected[i % 8, j % 8, min(4, math.floor(abs(u) / step + 0.5))] += 1
    assert np.array_equal(F.gfr_counts(c, table)[scale, phase, k], expected)


def test_gfr_mirror_and_transpose():
    c, table = jpeg(4, 5)
    f = F.gfr(c, table)
    np.testing.assert_allclose(F.gfr(mirrored(c), table), f, atol=1e-12)
    # Transposing takes orientation k to 16 - k: class o to class 16 - o.
    swapped = f.reshape(4, 2, 17, 5, 5, 5)[:, :, ::-1].transpose(0, 1, 2, 4, 3, 5).ravel()
    np.testing.assert_allclose(F.gfr(transposed(c), table.T), swapped, atol=1e-12)


@pytest.mark.parametrize(
    "call",
    [
        lambda c, t: F.dctr(c[:1], t),  # one block row: too small
        lambda c, t: F.dctr(c, t[:7]),
        lambda c, t: F.dctr(c.astype(float), t),
        lambda c, t: F.dctr(c, t, q=0),
        lambda c, t: F.dctr(c + np.int16(1500), t),  # beyond the coefficients' range
        lambda c, t: F.gfr(c, t, q=(1, 2, float("nan"), 4)),
        lambda c, t: F.gfr(c, t, q=(1, 2, 3)),
    ],
)
def test_jpeg_sets_refuse(call):
    c, table = jpeg(2, 2)
    with pytest.raises((QuillError, ValueError)):
        call(c, table)
