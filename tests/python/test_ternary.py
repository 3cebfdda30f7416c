"""The +-1 embedder of the Python package: round trips over dtypes, shapes, heights and
orders, value ranges, both senders, the simulator, the bounds and HILL prices against
direct numpy/scipy computations, every error text, and the README's example."""

import math
import pickle
import sys
import threading
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from scipy import ndimage, optimize

import quill

sys.path.insert(0, str(Path(__file__).parent))
import readme_ternary_example  # noqa: E402

INF = np.inf


def direct_sums(plus, minus, lam):
    """H (bits) and D of the optimal sender at lambda, from the definitions."""
    w = np.stack([np.ones_like(plus), np.exp(-lam * plus), np.exp(-lam * minus)])
    p = w / w.sum(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        h = -np.where(p > 0, p * np.log2(p), 0.0).sum()
        d = np.where(p[1] > 0, p[1] * plus, 0.0).sum() + np.where(p[2] > 0, p[2] * minus, 0.0).sum()
    return h, d


def direct_bound(plus, minus, m):
    """D at the lambda with H = m, found by Brent's method on log(lambda)."""
    t = optimize.brentq(lambda t: direct_sums(plus, minus, math.exp(t))[0] - m, -30, 30, xtol=1e-14)
    return direct_sums(plus, minus, math.exp(t))[1]


def in_range(cover, plus, minus, lower, upper):
    """The prices once the value range is applied."""
    c = np.asarray(cover).reshape(-1)  # compared in its own dtype: int64 ends are exact
    return np.where(c >= upper, INF, plus), np.where(c <= lower, INF, minus)


def sequential_sum(values):
    total = 0.0
    for v in values:
        total += float(v)
    return total


def check_stego(cover, plus, minus, result, lower, upper):
    stego = result.stego
    assert stego.dtype == np.asarray(cover).dtype and stego.shape == np.shape(cover)
    c = np.asarray(cover).reshape(-1).astype(np.int64)
    s = stego.reshape(-1).astype(np.int64)
    d = s - c
    assert set(np.unique(d)) <= {-1, 0, 1}
    assert s.min(initial=lower) >= lower and s.max(initial=upper) <= upper
    price = np.where(d > 0, plus, np.where(d < 0, minus, 0.0))
    assert np.all(np.isfinite(price[d != 0])), "a forbidden change was made"
    assert result.distortion == sequential_sum(price[d != 0])
    assert result.changes == int(np.count_nonzero(d))


def fixture(shape, dtype, m, seed, lo=None, hi=None):
    rng = np.random.default_rng(seed)
    if lo is None:
        info = np.iinfo(dtype) if np.dtype(dtype).kind in "iu" else None
        lo, hi = (int(info.min), min(int(info.max), 2**63 - 1)) if info else (-1000, 1000)
    n = int(np.prod(shape))
    values = rng.integers(lo, hi, n, endpoint=True, dtype=np.int64)
    if n >= 4:
        values[:2] = lo  # the range ends
        values[2:4] = hi
    cover = values.astype(dtype).reshape(shape)
    plus = rng.uniform(0.5, 10.0, n)
    minus = rng.uniform(0.5, 10.0, n)
    message = rng.integers(0, 2, m, dtype=np.uint8)
    return cover, plus.reshape(shape), minus.reshape(shape), message


DTYPES = [
    np.uint8,
    np.int8,
    np.int16,
    np.uint16,
    np.int32,
    np.uint32,
    np.int64,
    np.uint64,
    np.float32,
    np.float64,
]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_round_trip_dtypes(dtype):
    cover, plus, minus, message = fixture((40, 50), dtype, 900, 1)
    r = quill.embed_ternary(cover, message, plus, minus)
    kind = np.dtype(dtype)
    if kind.kind == "f":
        reach = {4: 2**24, 8: 2**53}[kind.itemsize]
        lower, upper = -reach, reach
    else:
        info = np.iinfo(dtype)
        lower, upper = int(info.min), min(int(info.max), 2**63 - 1)
    p, q = in_range(cover, plus.reshape(-1), minus.reshape(-1), lower, upper)
    check_stego(cover, p, q, r, lower, upper)
    assert r.embedded == 900 and sum(r.layers) == 900
    np.testing.assert_array_equal(quill.extract_ternary(r.stego, r.layers), message)


@pytest.mark.parametrize(
    "shape, h, m, seed",
    [
        ((3000,), 7, 1500, 0),
        ((30, 100), 9, 800, None),
        ((5, 6, 100), 12, 1200, 2**64 - 1),
        ((2000,), 10, 1600, 7),
        ((1, 1), 10, 1, 0),
    ],
)
def test_round_trip_shapes_heights_orders(shape, h, m, seed):
    cover, plus, minus, message = fixture(shape, np.int16, m, 3)
    r = quill.embed_ternary(cover, message, plus, minus, h, seed=seed)
    p, q = in_range(cover, plus.reshape(-1), minus.reshape(-1), -32768, 32767)
    check_stego(cover, p, q, r, -32768, 32767)
    got = quill.extract_ternary(r.stego, r.layers, h, seed=seed)
    np.testing.assert_array_equal(got, message)
    if m > 100:
        other = 5 if seed is None else None
        assert not np.array_equal(quill.extract_ternary(r.stego, r.layers, h, seed=other), message)


def test_max_memory_gives_the_same_result():
    # Each layer's path store is 5 MB at h = 10: a 1 MB budget takes the bounded mode, and
    # a budget below its need is refused with the binary embedder's text.
    cover, plus, minus, message = fixture((40000,), np.int16, 12000, 6)
    full = quill.embed_ternary(cover, message, plus, minus)
    bounded = quill.embed_ternary(cover, message, plus, minus, max_memory=10**6)
    np.testing.assert_array_equal(bounded.stego, full.stego)
    assert (bounded.distortion, bounded.layers) == (full.distortion, full.layers)
    with pytest.raises(quill.QuillError, match=r"^Not enough memory \(\d+ byte array") as e:
        quill.embed_ternary(cover, message, plus, minus, max_memory=1000)
    assert e.value.code == "outOfMemory"  # the formatted text has its identity too
    with pytest.raises(quill.QuillError, match="memory budget"):
        quill.embed_ternary(cover, message, plus, minus, max_memory=0)


def test_float_covers_and_bounds():
    cover, plus, minus, message = fixture((2000,), np.float64, 600, 4, lo=0, hi=9)
    # bounds narrow the range: values 0 and 9 cannot step outside 0..9.
    r = quill.embed_ternary(cover, message, plus, minus, bounds=(0, 9))
    p, q = in_range(cover, plus, minus, 0, 9)
    check_stego(cover, p, q, r, 0, 9)
    assert r.stego.dtype == np.float64
    np.testing.assert_array_equal(quill.extract_ternary(r.stego, r.layers), message)
    # Bounds wider than the dtype are narrowed to it.
    u8, plus8, minus8, message8 = fixture((2000,), np.uint8, 600, 5)
    r = quill.embed_ternary(u8, message8, plus8, minus8, bounds=(-5, 1000))
    p, q = in_range(u8, plus8, minus8, 0, 255)
    check_stego(u8, p, q, r, 0, 255)


def test_payload_limited_lambda_and_expected_distortion():
    cover, plus, minus, message = fixture((4000,), np.uint8, 1500, 6)
    r = quill.embed_ternary(cover, message, plus, minus)
    p, q = in_range(cover, plus, minus, 0, 255)
    h, d = direct_sums(p, q, r.lambda_)
    assert h == pytest.approx(1500, rel=1e-9)
    assert r.expected_distortion == pytest.approx(d, rel=1e-10)
    # The bound sums in element order, the embedder in its keyed order: both solve H = m
    # to 1e-10, so their lambdas (and D) agree to about that.
    assert r.expected_distortion == pytest.approx(quill.ternary_bound(p, q, 1500), rel=1e-8)
    assert r.expected_distortion < r.distortion < 1.3 * r.expected_distortion


@pytest.mark.parametrize("target", [20.0, 300.0, 2000.0])
def test_distortion_limited_sender(target):
    cover, plus, minus, message = fixture((4000,), np.int8, 4000, 7)
    r = quill.embed_ternary(cover, message, plus, minus, distortion=target)
    p, q = in_range(cover, plus, minus, -128, 127)
    h, d = direct_sums(p, q, r.lambda_)
    assert abs(d - target) <= 1e-6 * target
    assert abs(r.expected_distortion - target) <= 1e-6 * target
    assert r.embedded == math.floor(h) and sum(r.layers) == r.embedded
    check_stego(cover, p, q, r, -128, 127)
    np.testing.assert_array_equal(quill.extract_ternary(r.stego, r.layers), message[: r.embedded])


def test_distortion_limited_short_message():
    cover, plus, minus, message = fixture((2000,), np.int8, 300, 8)
    r = quill.embed_ternary(cover, message, plus, minus, distortion=1e9)
    assert r.embedded == 300
    plain = quill.embed_ternary(cover, message, plus, minus)
    np.testing.assert_array_equal(r.stego, plain.stego)


def test_empty_message_and_cover():
    cover, plus, minus, _ = fixture((10, 10), np.uint8, 0, 9)
    r = quill.embed_ternary(cover, [], plus, minus)
    np.testing.assert_array_equal(r.stego, cover)
    assert (r.distortion, r.layers, r.embedded) == (0.0, (0, 0), 0)
    r = quill.embed_ternary(np.zeros(0, np.uint8), [], [], [])
    assert r.stego.shape == (0,)
    assert quill.extract_ternary(r.stego, (0, 0)).shape == (0,)


@pytest.mark.parametrize("m", [0.5, 3.0, 7.5])
def test_bounds_agree_with_direct_computation(m):
    plus = np.array([1.0, 2.0, 0.5, INF, 3.0, 1.5, 0.25, 4.0])
    minus = np.array([1.0, INF, 0.7, 2.0, 3.0, 0.1, 5.0, 4.0])
    assert quill.ternary_bound(plus, minus, m) == pytest.approx(
        direct_bound(plus, minus, m), rel=1e-8
    )
    binary = np.array([1.0, 2.0, 0.5, 3.0, 3.0, 1.5, 0.25, 4.0])
    if m < 8:
        assert quill.binary_bound(binary, m) == pytest.approx(
            direct_bound(binary, np.full(8, INF), m), rel=1e-8
        )


def test_simulator_reproducible_and_near_bound():
    cover, plus, minus, _ = fixture((20000,), np.uint8, 0, 10)
    m = 6000
    a, da = quill.simulate_ternary(cover, plus, minus, m, seed=3)
    b, db = quill.simulate_ternary(cover, plus, minus, m, seed=3)
    np.testing.assert_array_equal(a, b)
    assert da == db and a.dtype == np.uint8
    c, _ = quill.simulate_ternary(cover, plus, minus, m, seed=4)
    assert not np.array_equal(a, c)
    p, q = in_range(cover, plus, minus, 0, 255)
    d = a.astype(np.int64) - cover
    assert set(np.unique(d)) <= {-1, 0, 1}
    assert np.all(np.isfinite(np.where(d > 0, p, np.where(d < 0, q, 0.0))))
    assert da == sequential_sum(np.where(d > 0, plus, minus)[d != 0])
    bound = quill.ternary_bound(p, q, m)
    # The result also carries its sender: lambda and the expected distortion from the same
    # search over the same prices (the range applied) as the bound's, so the same bits.
    r = quill.simulate_ternary(cover, plus, minus, m, seed=3)
    assert r.stego is r[0] and r.distortion == da and r.changes == np.count_nonzero(d)
    assert r.expected_distortion == bound
    h, expected = direct_sums(p, q, r.lambda_)
    assert h == pytest.approx(m, rel=1e-9) and expected == pytest.approx(bound, rel=1e-9)
    back = pickle.loads(pickle.dumps(r))
    fields = ("distortion", "expected_distortion", "lambda_", "changes")
    assert type(back) is type(r) and np.array_equal(back.stego, r.stego)
    assert [getattr(back, f) for f in fields] == [getattr(r, f) for f in fields]
    with pytest.raises(AttributeError):
        r.changes = 0
    mean = np.mean([quill.simulate_ternary(cover, plus, minus, m, seed=s)[1] for s in range(20)])
    assert mean == pytest.approx(bound, rel=0.01)


def hill_direct(x):
    k = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]], dtype=np.float64)
    r = np.abs(ndimage.correlate(x.astype(np.float64), k, mode="reflect"))
    r1 = ndimage.uniform_filter(r, 3, mode="reflect")
    return ndimage.uniform_filter(1.0 / (r1 + 1e-10), 15, mode="reflect")


@pytest.mark.parametrize("shape", [(64, 80), (20, 9), (5, 3), (1, 17)])
def test_hill_against_scipy(shape):
    rng = np.random.default_rng(11)
    x = rng.integers(0, 256, shape).astype(np.uint8)
    x[0, :2] = [0, 255]
    rho_plus, rho_minus = quill.hill(x)
    rho = hill_direct(x)
    np.testing.assert_allclose(np.where(x == 255, rho, rho_plus), rho, rtol=1e-12)
    np.testing.assert_allclose(np.where(x == 0, rho, rho_minus), rho, rtol=1e-12)
    assert np.all(rho_plus[x == 255] == INF) and np.all(np.isfinite(rho_plus[x != 255]))
    assert np.all(rho_minus[x == 0] == INF) and np.all(np.isfinite(rho_minus[x != 0]))
    # Other integer dtypes with grey values give the same prices.
    same = quill.hill(x.astype(np.int32))
    np.testing.assert_array_equal(same[0], rho_plus)


def test_hill_picture_embeds():
    rng = np.random.default_rng(12)
    x = ndimage.uniform_filter(rng.normal(128, 60, (96, 96)), 3).clip(0, 255).astype(np.uint8)
    plus, minus = quill.hill(x)
    message = rng.integers(0, 2, 2000, dtype=np.uint8)
    r = quill.embed_ternary(x, message, plus, minus)
    check_stego(x, plus.reshape(-1), minus.reshape(-1), r, 0, 255)
    np.testing.assert_array_equal(quill.extract_ternary(r.stego, r.layers), message)
    assert r.distortion < 1.3 * quill.ternary_bound(plus, minus, 2000)


def test_threads_agree():
    cover, plus, minus, message = fixture((6000,), np.uint8, 2000, 13)
    first = quill.embed_ternary(cover, message, plus, minus, 9)
    out = [None] * 4

    def run(i):
        out[i] = quill.embed_ternary(cover, message, plus, minus, 9)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in out:
        np.testing.assert_array_equal(r.stego, first.stego)
        assert r.distortion == first.distortion


NAN_TEXT = "The prices must not be NaN."
CAPACITY = "The message is longer than the capacity of the cover (too many forbidden changes)."


def error_cases():
    cover, plus, minus, message = fixture((300,), np.uint8, 100, 14)
    bad = plus.copy()
    bad[5] = np.nan
    neg_inf = plus.copy()
    neg_inf[0] = -INF
    negative = minus.copy()
    negative[-1] = -1e-300
    wet = np.full(300, INF)
    e = quill.embed_ternary
    return [
        (lambda: e(cover, message, bad, minus), NAN_TEXT),
        (lambda: e(cover, message, neg_inf, minus), "The prices must not be -Inf."),
        (lambda: e(cover, message, plus, negative), "The prices must not be negative."),
        (lambda: e(cover, message, wet, wet), CAPACITY),
        (
            lambda: e(cover, message, plus, minus, bounds=(5, 3)),
            "The lower bound must not exceed the upper bound.",
        ),
        (
            lambda: e(cover, message, plus, minus, bounds=(0, 10)),
            "The cover values must lie within the bounds.",
        ),
        (
            lambda: e(cover, message, plus, minus, bounds=5),
            "The bounds must be a pair of integers (lower, upper).",
        ),
        (
            lambda: e(cover, message, plus, minus, bounds=(0.5, 9)),
            "The bounds must be a pair of integers (lower, upper).",
        ),
        (
            lambda: e(cover, message, plus, minus, distortion=-1),
            "The distortion target must be a finite number of at least 0.",
        ),
        (
            lambda: e(cover, message, plus, minus, distortion=np.nan),
            "The distortion target must be a finite number of at least 0.",
        ),
        (
            lambda: e(cover, message, plus, minus, distortion="x"),
            "The distortion target must be a finite number of at least 0.",
        ),
        # strings are never numbers, and integers beyond the float range are not finite
        (
            lambda: e(cover, message, plus, minus, distortion="5"),
            "The distortion target must be a finite number of at least 0.",
        ),
        (
            lambda: e(cover, message, plus, minus, distortion=2**1100),
            "The distortion target must be a finite number of at least 0.",
        ),
        (
            lambda: e(cover, message, plus, minus, distortion=np.complex128(5)),
            "The distortion target must be a finite number of at least 0.",
        ),
        (lambda: e(cover, message, plus, minus, 32), "Submatrix height must not exceed 31."),
        (lambda: e(cover, message, plus, minus, 0), "Submatrix height must be at least 1."),
        (
            lambda: e(cover, message, plus, minus, 2),
            "Cannot generate matrix for this payload. Choose a higher constraint height.",
        ),
        (
            lambda: e(cover, message, plus, minus, seed=-1),
            "The seed must be an integer from 0 to 2**64 - 1, or None.",
        ),
        (
            lambda: e(cover, message, plus, minus, seed=2**64),
            "The seed must be an integer from 0 to 2**64 - 1, or None.",
        ),
        (
            lambda: e(cover, message, plus, minus, seed=1.0),
            "The seed must be an integer from 0 to 2**64 - 1, or None.",
        ),
        (
            lambda: e(cover, message, plus[:5], minus),
            "The price vector must have as many elements as the cover.",
        ),
        (
            lambda: e(cover, message, plus.astype(str), minus),
            "The price vector must be of a real numeric type.",
        ),
        (
            lambda: e(cover.astype(bool), message, plus, minus),
            "The cover must be an array of integers, or of floats holding integers.",
        ),
        (
            lambda: e(cover + 0.5, message, plus, minus),
            "The cover must be an array of integers, or of floats holding integers.",
        ),
        (
            lambda: e(np.full(300, np.nan), message, plus, minus),
            "The cover must be an array of integers, or of floats holding integers.",
        ),
        (
            lambda: e(np.full(300, 2.0**60), message, plus, minus),
            "The cover values must lie within the bounds.",
        ),
        (
            lambda: e(np.full(300, 2**63, np.uint64), message, plus, minus),
            "The cover values must not exceed 9223372036854775807.",
        ),
        (
            lambda: e(cover, message.astype(float), plus, minus),
            "The message must be an integer or bool array.",
        ),
        (
            lambda: quill.extract_ternary(cover, (301, 0)),
            "The layer sizes must be at least 0 and at most the cover length.",
        ),
        (
            lambda: quill.extract_ternary(cover, (-1, 0)),
            "The layer sizes must be at least 0 and at most the cover length.",
        ),
        (
            lambda: quill.extract_ternary(cover, 5),
            "The layers must be a pair of integers (m1, m2).",
        ),
        (lambda: quill.extract_ternary(cover, (1, 1), 40), "Submatrix height must not exceed 31."),
        (
            lambda: quill.extract_ternary(cover.astype(complex), (1, 1)),
            "The stego values must be an array of integers, or of floats holding integers.",
        ),
        (
            lambda: quill.extract_ternary(np.full(100, 2**63, np.uint64), (5, 5)),
            "The stego values must not exceed 9223372036854775807.",
        ),
        (
            lambda: quill.extract_ternary(np.full(100, 1e300), (5, 5)),
            "The stego values must lie within the bounds.",
        ),
        (
            lambda: quill.simulate_ternary(cover, plus, minus, 2**1100),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.ternary_bound(plus, minus, 2**1100),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.ternary_bound(plus, minus, "3"),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.ternary_bound(plus, minus, b"3"),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.ternary_bound(plus, minus, np.array("3")),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.binary_bound(plus, 2**1100),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.binary_bound(plus, "3"),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.simulate_ternary(cover, plus, minus, -1),
            "The payload must be a finite number of at least 0.",
        ),
        (lambda: quill.simulate_ternary(cover, plus, minus, 1e6), CAPACITY),
        (
            lambda: quill.simulate_ternary(cover, plus, minus, 5, seed=None),
            "The seed must be an integer from 0 to 2**64 - 1.",
        ),
        (lambda: quill.simulate_ternary(cover, bad, minus, 5), NAN_TEXT),
        (
            lambda: quill.ternary_bound(plus, minus, np.inf),
            "The payload must be a finite number of at least 0.",
        ),
        (
            lambda: quill.ternary_bound(plus, minus[:3], 5),
            "The two price vectors must have the same number of elements.",
        ),
        (lambda: quill.binary_bound(plus, 301), CAPACITY),
        (lambda: quill.binary_bound(bad, 3), NAN_TEXT),
        (
            lambda: quill.hill(np.zeros((3, 3, 3), np.uint8)),
            "The picture must be a 2-D array of 8-bit grey values (0 to 255).",
        ),
        (
            lambda: quill.hill(np.full((3, 3), 256)),
            "The picture must be a 2-D array of 8-bit grey values (0 to 255).",
        ),
        (
            lambda: quill.hill(np.zeros((3, 3))),
            "The picture must be a 2-D array of 8-bit grey values (0 to 255).",
        ),
    ]


@pytest.mark.parametrize("case", range(len(error_cases())))
def test_error_texts(case):
    call, text = error_cases()[case]
    with pytest.raises(quill.QuillError) as info:
        call()
    assert str(info.value) == text


def test_readme_example_prints_its_sample():
    example = readme_ternary_example
    assert example.run_example() == example.sample(example.README.read_text(encoding="utf-8"))


LAYER_TEXTS = {
    "Cannot generate matrix for this payload. Choose a higher constraint height.",
    "The syndrome is not in the range of the syndrome matrix.",
    "The message cannot be longer than the cover object.",
    CAPACITY,
}


@st.composite
def ternary_problems(draw):
    n = draw(st.integers(1, 400))
    dtype = draw(st.sampled_from([np.uint8, np.int8, np.int16, np.uint16, np.int64, np.float64]))
    if np.dtype(dtype).kind == "f":
        lo, hi = -50, 50
    else:
        info = np.iinfo(dtype)
        lo, hi = int(info.min), min(int(info.max), 2**63 - 1)
        if draw(st.booleans()):  # values near the range ends
            lo, hi = lo, min(lo + 3, hi)
    values = draw(hnp.arrays(np.int64, n, elements=st.integers(lo, hi)))
    prices = st.floats(0.0, 1e3) | st.just(0.0) | st.just(np.inf)
    plus = draw(hnp.arrays(np.float64, n, elements=prices))
    minus = draw(hnp.arrays(np.float64, n, elements=prices))
    m = draw(st.integers(0, int(1.2 * n)))
    message = draw(hnp.arrays(np.uint8, m, elements=st.integers(0, 1)))
    h = draw(st.integers(4, 10))
    seed = draw(st.none() | st.integers(0, 2**64 - 1))
    return values.astype(dtype), message, plus, minus, h, seed


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(ternary_problems())
def test_round_trip_or_a_layer_text(problem):
    """Any input either round-trips with valid changes or fails with a binary layer's text
    or the capacity text; never anything else."""
    cover, message, plus, minus, h, seed = problem
    try:
        r = quill.embed_ternary(cover, message, plus, minus, h, seed=seed)
    except quill.QuillError as error:
        assert str(error) in LAYER_TEXTS
        event(str(error))
        return
    event("embedded")
    if cover.dtype.kind == "f":
        lower, upper = -(2**53), 2**53
    else:
        info = np.iinfo(cover.dtype)
        lower, upper = int(info.min), min(int(info.max), 2**63 - 1)
    p, q = in_range(cover, plus, minus, lower, upper)
    check_stego(cover, p, q, r, lower, upper)
    np.testing.assert_array_equal(quill.extract_ternary(r.stego, r.layers, h, seed=seed), message)
