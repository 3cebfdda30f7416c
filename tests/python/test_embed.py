"""Round trips, argument rules, errors and the warning of quill.embed and quill.extract."""

import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import quill
from helpers import changed_cost

PAYLOAD = "The relative payload is greater than 1/2. This may result in poor embedding efficiency."


def fixture(n, m, seed, shape=None):
    rng = np.random.default_rng(seed)
    cover = rng.integers(0, 2, n, dtype=np.uint8)
    message = rng.integers(0, 2, m, dtype=np.uint8)
    prices = rng.uniform(0.1, 10.0, n)
    if shape is not None:
        cover, prices = cover.reshape(shape), prices.reshape(shape)
    return cover, message, prices


def check_round_trip(cover, message, prices, h=10):
    cost, stego = quill.embed(cover, message, prices, h)
    assert stego.dtype == np.uint8 and stego.shape == np.shape(cover)
    assert set(np.unique(stego)) <= {0, 1}
    got = quill.extract(stego, np.size(message), h)
    assert got.dtype == np.uint8 and got.shape == (np.size(message),)
    np.testing.assert_array_equal(got, np.asarray(message).reshape(-1) != 0)
    assert cost == changed_cost(cover, stego, prices)
    assert quill.embed(cover, message, prices, h, return_stego=False) == cost
    return cost, stego


@pytest.mark.parametrize("dtype", [bool, np.uint8, np.int8, np.int32, np.uint16, np.int64])
@pytest.mark.parametrize("byte_prices", [False, True], ids=["double", "uint8"])
def test_round_trip_dtypes(dtype, byte_prices):
    rng = np.random.default_rng(7)
    n, m = 3000, 700
    # Values that a cast to uint8 would turn into 0 must still count as bit 1.
    values = np.array([0, 1, 2, 127, 256, 512, 1024], dtype=np.int64)
    if np.dtype(dtype).itemsize == 1:
        values = np.array([0, 1, 2, 100], dtype=np.int64)
    if dtype is bool:
        values = np.array([0, 1])
    cover = rng.choice(values, n).astype(dtype)
    message = rng.choice(values, m).astype(dtype)
    prices = rng.integers(1, 4, n).astype(np.uint8 if byte_prices else np.float64)
    cost, stego = check_round_trip(cover, message, prices)
    # every non-zero element is bit 1, whatever its value
    bits_cost, bits_stego = quill.embed(cover != 0, message != 0, prices)
    assert cost == bits_cost
    np.testing.assert_array_equal(stego, bits_stego)


@pytest.mark.parametrize(
    "shape",
    [(4096,), (64, 64), (16, 16, 16), (1, 4096, 1)],
    ids=["1d", "2d", "3d", "unit-axes"],
)
def test_round_trip_shapes_read_in_c_order(shape):
    cover, message, prices = fixture(4096, 1000, 3, shape)
    cost, stego = check_round_trip(cover, message, prices)
    flat_cost, flat_stego = quill.embed(cover.reshape(-1), message, prices.reshape(-1))
    assert cost == flat_cost
    np.testing.assert_array_equal(stego.reshape(-1), flat_stego)


@pytest.mark.parametrize(
    "view",
    [
        lambda a: a[::2],
        lambda a: a.T,
        lambda a: np.asfortranarray(a),
        lambda a: a[:, ::-1],
        lambda a: a[1:-1, 3:-3],
    ],
    ids=["strided", "transposed", "fortran", "reversed", "sliced"],
)
@pytest.mark.parametrize("dtype", [np.uint8, bool, np.int32])
def test_non_contiguous_views(view, dtype):
    cover, message, prices = fixture(96 * 80, 900, 11, (96, 80))
    cover = view(cover.astype(dtype))
    prices = view(prices)
    cost, stego = check_round_trip(cover, message, prices)
    copy_cost, copy_stego = quill.embed(np.array(cover, order="C"), message, prices.copy())
    assert cost == copy_cost
    np.testing.assert_array_equal(stego, copy_stego)
    np.testing.assert_array_equal(quill.extract(stego.T.copy().T, message.size), message)


def test_uint8_and_double_prices_agree_below_saturation():
    cover, message, _ = fixture(5000, 1000, 5)
    prices = np.random.default_rng(6).integers(0, 4, cover.size)
    cost_byte, stego_byte = check_round_trip(cover, message, prices.astype(np.uint8))
    for dtype in (np.float64, np.float32, np.int32, np.uint16, np.int8, bool):
        cost, stego = quill.embed(cover, message, prices.astype(dtype))
        # bool prices are 0.0 and 1.0
        expect = (prices != 0).astype(np.uint8) if dtype is bool else prices.astype(np.uint8)
        expect_cost, expect_stego = quill.embed(cover, message, expect)
        assert cost == expect_cost
        np.testing.assert_array_equal(stego, expect_stego)
    assert cost_byte == changed_cost(cover, stego_byte, prices.astype(np.uint8))


def test_wet_elements_never_change():
    cover, message, prices = fixture(4000, 800, 9)
    wet = np.random.default_rng(10).random(cover.size) < 0.3
    prices[wet] = np.inf
    cost, stego = check_round_trip(cover, message, prices)
    assert np.isfinite(cost)
    np.testing.assert_array_equal(stego[wet], cover[wet])


@pytest.mark.parametrize("h", [2, 3, 5, 7, 12, 13])
def test_heights(h):
    # heights 2 and 3 can make only narrow submatrices; 13 is above the stored table
    n = {2: 300, 3: 600, 5: 900}.get(h, 3000)
    cover, message, prices = fixture(n, 300, 12)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quill.PayloadWarning)
        check_round_trip(cover, message, prices, h)


def test_heights_accept_numpy_integers():
    cover, message, prices = fixture(2000, 400, 13)
    for h in (np.int8(7), np.uint64(7), np.int32(7)):
        cost, stego = quill.embed(cover, message, prices, h)
        ref_cost, ref_stego = quill.embed(cover, message, prices, 7)
        assert cost == ref_cost
        np.testing.assert_array_equal(stego, ref_stego)
        np.testing.assert_array_equal(quill.extract(stego, np.int64(400), h), message)


def test_empty_message():
    cover, _, prices = fixture(500, 0, 14, (20, 25))
    cover[0, 0] = 7
    for message in ([], np.zeros(0, dtype=np.uint8), np.zeros((0, 3), dtype=bool)):
        cost, stego = quill.embed(cover, message, prices)
        assert cost == 0.0
        np.testing.assert_array_equal(stego, cover != 0)
    got = quill.extract(cover, 0)
    assert got.shape == (0,) and got.dtype == np.uint8
    cost, stego = quill.embed([], [], [])
    assert cost == 0.0 and stego.shape == (0,) and stego.dtype == np.uint8


def test_lists_and_scalars():
    cost, stego = quill.embed([1, 0, 1, 1], [1, 0], [1.0, 2.0, 3.0, 4.0], 7)
    assert stego.shape == (4,)
    assert quill.extract(stego.tolist(), 2, 7).tolist() == [1, 0]
    assert cost == changed_cost([1, 0, 1, 1], stego, [1.0, 2.0, 3.0, 4.0])


# ----------------------------------------------------------------------------- errors

COVER, MESSAGE, PRICES = fixture(1000, 200, 1)
HUGE = 2**31  # one element more than an int32 count holds


def huge(dtype=np.uint8):
    # a zero-stride view: 2^31 elements, one byte of memory
    return np.broadcast_to(np.zeros(1, dtype=dtype), (HUGE,))


NAN_TEXT = "The price vector must not contain NaN or -Inf."
H_MAX = "Submatrix height must not exceed 31."
H_MIN = "Submatrix height must be at least 1."
TOO_LONG = "The message cannot be longer than the cover object."
H_TYPE = "The submatrix height must be an integer."
M_TYPE = "The message length must be an integer."
PRICE_TYPE = "The price vector must be of a real numeric type."
BUDGET = "The memory budget must be None or a positive integer number of bytes."
PRICE_SIZE = "The price vector must have as many elements as the cover."


def with_price(k, value, dtype=np.float64):
    p = PRICES.astype(dtype)
    p[k] = value
    return p


EMBED_ERRORS = (
    [
        (
            "cover-float",
            (COVER.astype(float), MESSAGE, PRICES),
            {},
            "The cover must be an integer or bool array.",
        ),
        (
            "cover-str",
            (np.array(["1"] * 1000), MESSAGE, PRICES),
            {},
            "The cover must be an integer or bool array.",
        ),
        (
            "cover-huge",
            (huge(), MESSAGE, PRICES),
            {},
            "The input vector must not have more than 2147483647 elements.",
        ),
        (
            "message-float",
            (COVER, MESSAGE.astype(np.float32), PRICES),
            {},
            "The message must be an integer or bool array.",
        ),
        (
            "message-huge",
            (COVER, huge(bool), PRICES),
            {},
            "The syndrome must not have more than 2147483647 elements.",
        ),
        ("prices-complex", (COVER, MESSAGE, PRICES.astype(complex)), {}, PRICE_TYPE),
        ("prices-object", (COVER, MESSAGE, PRICES.astype(object)), {}, PRICE_TYPE),
        ("prices-str", (COVER, MESSAGE, PRICES.astype(str)), {}, PRICE_TYPE),
        ("prices-short", (COVER, MESSAGE, PRICES[:-1]), {}, PRICE_SIZE),
        ("prices-long", (COVER, MESSAGE, np.append(PRICES, 1.0)), {}, PRICE_SIZE),
        ("prices-short-uint8", (COVER, MESSAGE, PRICES[:10].astype(np.uint8)), {}, PRICE_SIZE),
        ("h-float", (COVER, MESSAGE, PRICES, 10.0), {}, H_TYPE),
        ("h-bool", (COVER, MESSAGE, PRICES, True), {}, H_TYPE),
        ("h-numpy-bool", (COVER, MESSAGE, PRICES, np.True_), {}, H_TYPE),
        ("h-str", (COVER, MESSAGE, PRICES, "10"), {}, H_TYPE),
        ("h-none", (COVER, MESSAGE, PRICES, None), {}, H_TYPE),
        ("h-32", (COVER, MESSAGE, PRICES, 32), {}, H_MAX),
        ("h-huge", (COVER, MESSAGE, PRICES, 2**70), {}, H_MAX),
        ("h-0", (COVER, MESSAGE, PRICES, 0), {}, H_MIN),
        ("h-negative", (COVER, MESSAGE, PRICES, -(2**70)), {}, H_MIN),
        ("nan", (COVER, MESSAGE, with_price(500, np.nan)), {}, NAN_TEXT),
        ("minus-inf", (COVER, MESSAGE, with_price(999, -np.inf)), {}, NAN_TEXT),
        ("minus-inf-as-float", (COVER, MESSAGE, with_price(0, -1e39)), {}, NAN_TEXT),
        ("nan-float32", (COVER, MESSAGE, with_price(3, np.nan, np.float32)), {}, NAN_TEXT),
        ("message-longer", (COVER[:100], MESSAGE, PRICES[:100]), {}, TOO_LONG),
        ("empty-cover", ([], [1], []), {}, TOO_LONG),
        (
            "all-wet",
            (COVER, MESSAGE, np.full(1000, np.inf)),
            {},
            "The syndrome is not in the range of the syndrome matrix.",
        ),
        (
            "price-limit",
            (COVER, MESSAGE, with_price(0, 254, np.uint8)),
            {},
            "Price vector limit exceeded.",
        ),
        (
            "no-matrix",
            (COVER, MESSAGE, PRICES, 1),
            {},
            "Cannot generate matrix for this payload. Choose a higher constraint height.",
        ),
        # checked before the core: h is refused even without a stego vector
        ("h-32-cost-only", (COVER, MESSAGE, PRICES, 32), {"return_stego": False}, H_MAX),
        (
            "all-wet-cost-only",
            (COVER, MESSAGE, np.full(1000, np.inf)),
            {"return_stego": False},
            "The syndrome is not in the range of the syndrome matrix.",
        ),
        # finite prices whose single-precision sums reach +Inf; with a wet element beside them
        # +Inf stays the wet elements' failure
        (
            "sum-overflow",
            (np.zeros(400, np.uint8), np.ones(100, np.uint8), np.full(400, 2e37)),
            {},
            "The sum of the prices overflows single precision.",
        ),
        (
            "sum-overflow-cost-only",
            (np.zeros(400, np.uint8), np.ones(100, np.uint8), np.full(400, 2e37)),
            {"return_stego": False},
            "The sum of the prices overflows single precision.",
        ),
        (
            "sum-overflow-with-wet",
            (
                np.zeros(400, np.uint8),
                np.ones(100, np.uint8),
                np.append(np.full(399, 2e37), np.inf),
            ),
            {},
            "The syndrome is not in the range of the syndrome matrix.",
        ),
    ]
    + [
        ("max-memory-" + name, (COVER, MESSAGE, PRICES), {"max_memory": budget}, BUDGET)
        for name, budget in [
            ("0", 0),
            ("negative", -1),
            ("float", 1.5),
            ("bool", True),
            ("str", "1000000"),
            ("float-whole", 2.0**30),
        ]
    ]
    + [
        (
            "tie-seed-" + name,
            (COVER, MESSAGE, PRICES),
            {"tie_seed": seed},
            "The tie seed must be an integer from 0 to 2**64 - 1, or None.",
        )
        for name, seed in [
            ("negative", -1),
            ("2**64", 2**64),
            ("float", 1.0),
            ("bool", False),
            ("str", "7"),
        ]
    ]
)


@pytest.mark.parametrize(
    "args,kwargs,text", [case[1:] for case in EMBED_ERRORS], ids=[c[0] for c in EMBED_ERRORS]
)
def test_embed_errors(args, kwargs, text):
    with pytest.raises(quill.QuillError) as info:
        quill.embed(*args, **kwargs)
    assert str(info.value) == text
    assert isinstance(info.value, ValueError)
    # a failure of the core names its identity whatever its text; the Python layer's own
    # refusals (argument types, the budget, some checked before the core) have none
    code = info.value.code
    if text in FOUND_BY_THE_CORE:
        assert code == FOUND_BY_THE_CORE[text]
    else:
        assert code in (None, CHECKED_BY_BOTH.get(text)), (text, code)


# The identities of the core's texts in EMBED_ERRORS (the plug-ins' identifiers less
# "quill:"): those that only a core call can find, and those the Python layer checks too.
FOUND_BY_THE_CORE = {
    "The syndrome is not in the range of the syndrome matrix.": "notInRange",
    "Cannot generate matrix for this payload. Choose a higher constraint height.": "cannotGenerate",
    "Price vector limit exceeded.": "priceLimit",
    "The sum of the prices overflows single precision.": "priceOverflow",
}
CHECKED_BY_BOTH = {
    NAN_TEXT: "priceNaN",
    H_MAX: "heightTooLarge",
    H_MIN: "heightTooSmall",
    TOO_LONG: "messageLongerThanCover",
}


def test_the_code_survives_pickling():
    import pickle

    with pytest.raises(quill.QuillError) as info:
        quill.embed(COVER, MESSAGE, np.full(1000, np.inf))
    again = pickle.loads(pickle.dumps(info.value))
    assert (str(again), again.code) == (str(info.value), "notInRange")


def test_path_store_beyond_any_machine():
    # 2^28 bytes of path bits per element at h = 31: even the bounded mode's segment of
    # about sqrt(32 n) elements needs terabytes, more than the memory available.
    cover, message, prices = fixture(10**6, 2 * 10**5, 3)
    with pytest.raises(quill.QuillError, match=NO_MEMORY) as info:
        quill.embed(cover, message, prices, 31)
    assert int(re.match(NO_MEMORY, str(info.value)).group(1)) > 2**40


NO_MEMORY = r"Not enough memory \((\d+) byte array could not be allocated\)\.$"


@pytest.mark.parametrize("byte_prices", [False, True], ids=["double", "uint8"])
def test_max_memory_gives_the_same_result(byte_prices):
    # 5 MB of path bits: a budget of 1 MB takes the bounded mode.
    cover, message, prices = fixture(40000, 10000, 4)
    if byte_prices:
        prices = np.round(prices).astype(np.uint8)
    cost, stego = quill.embed(cover, message, prices)
    for budget in (2**62, 10**7, 10**6):
        got_cost, got_stego = quill.embed(cover, message, prices, max_memory=budget)
        assert got_cost == cost
        np.testing.assert_array_equal(got_stego, stego)
    assert quill.embed(cover, message, prices, max_memory=10**6, return_stego=False) == cost
    # Below its need the bounded mode refuses, naming the bytes it needs; that many do.
    with pytest.raises(quill.QuillError, match=NO_MEMORY) as info:
        quill.embed(cover, message, prices, max_memory=1000)
    need = int(re.match(NO_MEMORY, str(info.value)).group(1))
    assert 10**5 < need < 10**6
    with pytest.raises(quill.QuillError, match=str(need)):
        quill.embed(cover, message, prices, max_memory=need - 1)
    got_cost, got_stego = quill.embed(cover, message, prices, max_memory=need)
    assert got_cost == cost
    np.testing.assert_array_equal(got_stego, stego)


@pytest.mark.parametrize("byte_prices", [False, True], ids=["double", "uint8"])
def test_tie_seed_keeps_the_cost_and_the_message(byte_prices):
    # Prices of three levels: many ties, which the key breaks otherwise than the rule.
    rng = np.random.default_rng(12)
    cover = rng.integers(0, 2, 40000, dtype=np.uint8)
    message = rng.integers(0, 2, 10000, dtype=np.uint8)
    prices = rng.integers(1, 4, 40000).astype(np.uint8 if byte_prices else np.float64)
    cost, stego = quill.embed(cover, message, prices)
    seen = set()
    for tie_seed in (0, 1, 2**64 - 1, np.uint64(5)):
        got_cost, got = quill.embed(cover, message, prices, tie_seed=tie_seed)
        assert got_cost == cost
        np.testing.assert_array_equal(quill.extract(got, message.size), message)
        assert not np.array_equal(got, stego)
        seen.add(got.tobytes())
        assert quill.embed(cover, message, prices, tie_seed=tie_seed, return_stego=False) == cost
    assert len(seen) == 4
    # The same key, the same vector; its n + m bytes come out of the budget.
    again = quill.embed(cover, message, prices, tie_seed=1)[1]
    np.testing.assert_array_equal(again, quill.embed(cover, message, prices, tie_seed=1)[1])
    with pytest.raises(quill.QuillError, match=NO_MEMORY) as info:
        quill.embed(cover, message, prices, max_memory=1000)
    need = int(re.match(NO_MEMORY, str(info.value)).group(1))
    extra = cover.size + message.size
    assert quill.embed(cover, message, prices, max_memory=need + extra, tie_seed=1)[0] == cost
    with pytest.raises(quill.QuillError, match=NO_MEMORY):
        quill.embed(cover, message, prices, max_memory=need + extra - 1, tie_seed=1)


def _available_bytes():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


@pytest.mark.skipif(
    (_available_bytes() or 2**40) / 2 >= 17.2e9, reason="half the available memory holds h = 31"
)
def test_cost_alone_within_half_the_available_memory():
    # h = 31 needs 17 GB of state arrays even for the cost alone: refused at once where that
    # is more than half the memory available now, as the search with the stego vector is.
    with pytest.raises(quill.QuillError, match=NO_MEMORY) as info:
        quill.embed(
            np.zeros(1000, np.uint8), np.zeros(100, np.uint8), np.ones(1000), 31, return_stego=False
        )
    assert int(re.match(NO_MEMORY, str(info.value)).group(1)) > 2**34


# Run in a child process whose address space ends about 120 MB above what it holds once
# its arrays exist: the 200 MB path store at h = 14 cannot be allocated there, and the
# automatic choice falls back to the bounded mode.
ADDRESS_LIMITED = """
import resource, sys
import numpy as np
import quill
rng = np.random.default_rng(9)
n, m, h = 100000, 40000, 14
cover = rng.integers(0, 2, n, dtype=np.uint8)
message = rng.integers(0, 2, m, dtype=np.uint8)
prices = rng.uniform(0.1, 10.0, n)
cost, stego = quill.embed(cover, message, prices, h)  # full path store
with open("/proc/self/status") as f:
    size = int(next(l for l in f if l.startswith("VmSize:")).split()[1]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 120 * 2**20, resource.RLIM_INFINITY))
try:
    np.empty(200 * 2**20, dtype=np.uint8)
    sys.exit("the limit lets a path store through")
except MemoryError:
    pass
limited_cost, limited_stego = quill.embed(cover, message, prices, h)
assert limited_cost == cost and np.array_equal(limited_stego, stego)
assert np.array_equal(quill.extract(limited_stego, m, h), message)
print("bounded")
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads /proc/self/status")
def test_path_store_refused_by_an_address_space_limit():
    done = subprocess.run(
        [sys.executable, "-c", ADDRESS_LIMITED], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "bounded\n"


def test_max_memory_takes_numpy_integers():
    cost = quill.embed(COVER, MESSAGE, PRICES, return_stego=False)
    assert quill.embed(COVER, MESSAGE, PRICES, max_memory=np.int64(10**6))[0] == cost


EXTRACT_ERRORS = [
    (
        "stego-float",
        (COVER.astype(float), 200),
        "The stego vector must be an integer or bool array.",
    ),
    (
        "stego-huge",
        (huge(np.int8), 200),
        "The stego vector must not have more than 2147483647 elements.",
    ),
    ("m-float", (COVER, 200.0), M_TYPE),
    ("m-bool", (COVER, True), M_TYPE),
    ("m-none", (COVER, None), M_TYPE),
    ("h-float", (COVER, 200, 7.5), H_TYPE),
    ("h-32", (COVER, 200, 32), H_MAX),
    ("h-0", (COVER, 200, 0), H_MIN),
    ("m-longer", (COVER, 1001), TOO_LONG),
    ("m-negative", (COVER, -1), TOO_LONG),
    ("m-huge", (COVER, 2**40), TOO_LONG),
    ("m-huge-negative", (COVER, -(2**40)), TOO_LONG),
    (
        "no-matrix",
        (COVER, 200, 1),
        "Cannot generate matrix for this payload. Choose a higher constraint height.",
    ),
]


@pytest.mark.parametrize(
    "args,text", [case[1:] for case in EXTRACT_ERRORS], ids=[c[0] for c in EXTRACT_ERRORS]
)
def test_extract_errors(args, text):
    with pytest.raises(quill.QuillError) as info:
        quill.extract(*args)
    assert str(info.value) == text


def test_extract_accepts_m_equal_to_n():
    stego = np.random.default_rng(2).integers(0, 2, 300, dtype=np.uint8)
    assert quill.extract(stego, 300).shape == (300,)


# ---------------------------------------------------------------------------- warning


@pytest.mark.parametrize("n,m,warned", [(400, 200, False), (399, 200, True), (200, 200, True)])
def test_payload_warning(n, m, warned):
    cover, message, prices = fixture(n, m, 4)
    if warned:
        with pytest.warns(quill.PayloadWarning) as record:
            check_round_trip(cover, message, prices)
        texts = {str(w.message) for w in record if w.category is quill.PayloadWarning}
        assert texts == {PAYLOAD}
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            check_round_trip(cover, message, prices)


@pytest.mark.parametrize(
    "n,m,h,prices,text",
    [
        (300, 200, 4, np.inf, "not in the range"),  # every change forbidden
        (200, 200, 1, 1.0, "Cannot generate"),  # n = m at h = 1
    ],
)
def test_no_warning_with_an_error(n, m, h, prices, text):
    cover, message, _ = fixture(n, m, 4)
    with warnings.catch_warnings():
        warnings.simplefilter("error", quill.PayloadWarning)
        with pytest.raises(quill.QuillError, match=text):
            quill.embed(cover, message, np.full(n, prices), h)


def test_warning_points_at_the_caller():
    cover, message, prices = fixture(300, 200, 4)
    with pytest.warns(quill.PayloadWarning) as record:
        quill.embed(cover, message, prices)
    assert record[0].filename == __file__


# ------------------------------------------------------------------------------ copies


@pytest.fixture
def core_arguments(monkeypatch):
    """Records the arrays that reach the extension."""
    seen = []
    from quill import _quill

    for name in ("embed_real", "embed_byte", "extract"):
        real = getattr(_quill, name)

        def spy(*args, _real=real, **kwargs):
            seen.append(args)
            return _real(*args, **kwargs)

        monkeypatch.setattr(_quill, name, spy)
    return seen


@pytest.mark.parametrize("bits_dtype", [np.uint8, bool, np.int8])
@pytest.mark.parametrize("price_dtype", [np.float64, np.uint8])
def test_contiguous_inputs_are_not_copied(core_arguments, bits_dtype, price_dtype):
    cover, message, prices = fixture(4096, 800, 8, (64, 64))
    cover, message = cover.astype(bits_dtype), message.astype(bits_dtype)
    prices = (prices / 4).astype(price_dtype)
    cost, stego = quill.embed(cover, message, prices)
    quill.extract(stego, 800)
    (c, msg, p, _, out, _), (s, _, _, _) = core_arguments
    assert np.shares_memory(c, cover) and np.shares_memory(msg, message)
    assert np.shares_memory(p, prices)
    assert np.shares_memory(out, stego)  # the core writes into the returned array
    assert np.shares_memory(s, stego)


def test_other_inputs_are_converted(core_arguments):
    cover, message, prices = fixture(4096, 800, 8, (64, 64))
    wide = cover.astype(np.int16) * 256  # a cast to uint8 would give all zeros
    quill.embed(wide.T, message, prices.T.astype(np.float32))
    c, _, p, _, _, _ = core_arguments[0]
    assert c.dtype == np.uint8 and p.dtype == np.float64
    assert not np.shares_memory(c, wide)
    np.testing.assert_array_equal(c, (cover.T != 0).reshape(-1))
    np.testing.assert_array_equal(p, prices.T.astype(np.float32).reshape(-1))


def test_cost_only_allocates_no_stego(core_arguments):
    cover, message, prices = fixture(2000, 300, 8)
    cost = quill.embed(cover, message, prices, return_stego=False)
    assert isinstance(cost, float)
    assert core_arguments[0][4] is None


# Every form that QUILL_FORM can force, in a child process (it is read once per process):
# the line says which runs, and both price classes give the default form's result.
FORCED_FORM = """
import numpy as np
import quill
rng = np.random.default_rng(4)
cover = rng.integers(0, 2, 3000, dtype=np.uint8)
message = rng.integers(0, 2, 1200, dtype=np.uint8)
real = rng.uniform(0.1, 10.0, 3000)
byte = rng.integers(0, 12, 3000, dtype=np.uint8)
for h in (4, 7, 10):
    for prices in (real, byte):
        cost, stego = quill.embed(cover, message, prices, h, return_stego=True)
        print(h, prices.dtype, cost, stego.tobytes().hex())
print(quill.forms()["runs"])
"""


def test_quill_form_forces_a_form_with_the_same_results():
    def run(form):
        env = dict(os.environ)
        env.pop("QUILL_FORM", None)
        if form is not None:
            env["QUILL_FORM"] = form
        done = subprocess.run(
            [sys.executable, "-c", FORCED_FORM],
            capture_output=True,
            text=True,
            timeout=120,
            env=env,
        )
        assert done.returncode == 0, done.stderr
        *results, runs = done.stdout.splitlines()
        return results, runs

    available = quill.forms()["available"]
    assert available[0] == "scalar"
    default, runs = run(None)
    assert runs == quill.forms()["runs"]
    assert runs.split()[0] in available
    for form in available:
        results, runs = run(form)
        assert runs == f"{form} (QUILL_FORM)"
        assert results == default, form
    results, runs = run("avx1024")
    assert runs.endswith("(QUILL_FORM=avx1024 is not available)")
    assert results == default
    # An empty QUILL_FORM is unset.
    assert run("") == (default, quill.forms()["runs"])
