"""quill.costs: the cost functions against plain numpy versions of their definitions (which
are themselves checked against the price of each single change, the slow way, on a small
crop), the array layouts the functions accept, and their refusals."""

import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import quill
from quill import QuillError, costs

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import costs_numpy as reference  # noqa: E402

CAMERA = np.asarray(Image.open(ROOT / "tests/data/camera.png"))
COFFEE = np.asarray(Image.open(ROOT / "tests/data/coffee.png"))

table = reference.quality_table
quantised = reference.quantise


def assert_prices(got, want):
    """Same forbidden set, and the finite prices equal to 1e-9 relative."""
    for g, w in zip(got, want):
        assert g.shape == w.shape and g.dtype == np.float64
        np.testing.assert_array_equal(np.isinf(g), np.isinf(w))
        finite = np.isfinite(w)
        np.testing.assert_allclose(g[finite], w[finite], rtol=1e-9, atol=0)


CROPS = {
    "camera-texture": CAMERA[200:240, 240:288],
    "camera-sky-and-edge": CAMERA[0:40, 100:156],
    "coffee-red": COFFEE[150:190, 300:340, 0],
    "tiny-7x7": CAMERA[300:307, 300:307],
}


@pytest.mark.parametrize("name", sorted(CROPS))
@pytest.mark.parametrize(
    "cost, ref",
    [
        (costs.s_uniward, reference.s_uniward),
        (lambda x: costs.s_uniward(x, sigma=0.5), lambda x: reference.s_uniward(x, 0.5)),
        (costs.wow, reference.wow),
    ],
    ids=["s-uniward", "s-uniward-sigma", "wow"],
)
def test_picture_costs_agree_with_the_definition(name, cost, ref):
    x = CROPS[name]
    assert_prices(cost(x), ref(x))


def test_picture_costs_forbid_the_range_ends():
    x = CAMERA[100:132, 100:132].copy()
    x[0:4, 0:4] = 255
    x[10:14, 10:14] = 0
    for cost in (costs.hill, costs.s_uniward, costs.wow, lambda p: costs.mipod(p, 0.4)):
        plus, minus = cost(x)
        assert np.all(np.isinf(plus[x == 255])) and np.all(np.isinf(minus[x == 0]))
        assert np.all(np.isfinite(plus[x < 255])) and np.all(np.isfinite(minus[x > 0]))


def test_colour_pictures_are_priced_channel_by_channel():
    x = COFFEE[100:140, 200:248]
    for cost in (costs.hill, costs.s_uniward, costs.wow, lambda p: costs.mipod(p, 0.3)):
        plus, minus = cost(x)
        assert plus.shape == x.shape
        for c in range(3):
            p, m = cost(np.ascontiguousarray(x[:, :, c]))
            np.testing.assert_array_equal(plus[:, :, c], p)
            np.testing.assert_array_equal(minus[:, :, c], m)


def test_hill_is_quill_hill():
    x = CAMERA[50:90, 60:110]
    for got, want in zip(costs.hill(x), quill.hill(x)):
        np.testing.assert_array_equal(got, want)


def h3(beta):
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.nan_to_num(-2 * beta * np.log2(beta) - (1 - 2 * beta) * np.log2(1 - 2 * beta))


@pytest.mark.parametrize("payload", [0.05, 0.4, 1.0])
def test_mipod_prices_give_back_its_change_rates(payload):
    x = CAMERA[200:264, 200:264]
    plus, minus = costs.mipod(x, payload)
    open_ = np.isfinite(plus)
    np.testing.assert_array_equal(plus[open_], minus[open_])
    # A +-1 sender at lambda = 1 changes pixel n with probability exp(-rho) / (1 + 2 exp(-rho))
    beta = 1.0 / (np.exp(plus[open_]) + 2.0)
    assert abs(h3(beta).sum() - round(payload * x.size)) < 1e-3 * x.size
    # against the plain version of the definition: the same change rates
    want, _ = reference.mipod(x, payload)
    # (to 1e-6: the block variance is a difference of sums, computed in other orders)
    np.testing.assert_allclose(beta, 1.0 / (np.exp(want[open_]) + 2.0), rtol=1e-6)


JPEG_CROPS = {
    "camera-q75": (CAMERA[200:248, 240:296], 75),
    "camera-q95": (CAMERA[0:32, 96:136], 95),
    "coffee-q50": (COFFEE[150:198, 300:340, 1], 50),
}


@pytest.mark.parametrize("name", sorted(JPEG_CROPS))
def test_jpeg_costs_agree_with_the_definition(name):
    pixels, quality = JPEG_CROPS[name]
    q = table(quality)
    c = quantised(pixels, q)
    assert_prices(costs.j_uniward(c, q), reference.j_uniward(c, q))
    assert_prices(costs.j_uniward(c, q, sigma=0.1), reference.j_uniward(c, q, 0.1))
    assert_prices(costs.uerd(c, q), reference.uerd(c, q))
    assert costs.nzac(c) == reference.nzac(c)


@pytest.mark.parametrize("name", sorted(JPEG_CROPS))
def test_si_uniward_agrees_with_the_definition(name):
    pixels, quality = JPEG_CROPS[name]
    q = table(quality)
    cover, plus, minus = costs.si_uniward(pixels, q)
    want_cover, want_plus, want_minus = reference.si_uniward(pixels, q)
    np.testing.assert_array_equal(cover, want_cover)
    assert_prices((plus, minus), (want_plus, want_minus))
    # one direction at most is open
    assert not np.any(np.isfinite(plus) & np.isfinite(minus))


def test_coefficient_layouts():
    pixels, quality = JPEG_CROPS["camera-q75"]
    q = table(quality)
    blocks = quantised(pixels, q)
    by, bx = blocks.shape[:2]
    plane = blocks.transpose(0, 2, 1, 3).reshape(8 * by, 8 * bx)
    for cost in (costs.j_uniward, costs.uerd):
        from_blocks = cost(blocks, q)
        from_plane = cost(plane, q)
        for b, p in zip(from_blocks, from_plane):
            assert p.shape == plane.shape
            np.testing.assert_array_equal(p, b.transpose(0, 2, 1, 3).reshape(plane.shape))
        # other integer dtypes are read as the same values
        for b, p in zip(from_blocks, cost(blocks.astype(np.int32), q.astype(np.int64))):
            np.testing.assert_array_equal(b, p)
    assert costs.nzac(plane) == costs.nzac(blocks)


def test_jpeg_files_read_by_jpeglib(tmp_path):
    jpeglib = pytest.importorskip("jpeglib")
    path = tmp_path / "crop.jpg"
    Image.fromarray(CAMERA[96:160, 128:208]).save(path, quality=80)
    jpeg = jpeglib.read_dct(str(path))
    q = jpeg.qt[0]
    assert_prices(costs.j_uniward(jpeg.Y, q), reference.j_uniward(jpeg.Y, q))
    assert_prices(costs.uerd(jpeg.Y, q), reference.uerd(jpeg.Y, q))


def test_coefficient_ranges_forbid_their_ends():
    # Steps of 1: the ends of the ranges and of what an 8-bit picture's DCT gives (DC
    # -1024..1016, AC -1023..1023); a step of 3000 leaves a zero nowhere to go.
    q = np.ones((8, 8), dtype=np.uint16)
    q[7, 7] = 3000
    c = np.zeros((2, 2, 8, 8), dtype=np.int16)
    c[0, 0, 0, 0], c[0, 1, 0, 0], c[1, 0, 3, 2], c[1, 1, 3, 3] = 1016, -1024, 1023, -1023
    c[:, :, 1, 1] = 5
    for cost in (costs.j_uniward, costs.uerd):
        plus, minus = cost(c, q)
        assert np.isinf(plus[0, 0, 0, 0]) and np.isfinite(minus[0, 0, 0, 0])
        assert np.isinf(minus[0, 1, 0, 0]) and np.isfinite(plus[0, 1, 0, 0])
        assert np.isinf(plus[1, 0, 3, 2]) and np.isinf(minus[1, 1, 3, 3])
        assert np.isfinite(minus[1, 0, 3, 2]) and np.isfinite(plus[1, 1, 3, 3])
        assert np.isinf(plus[:, :, 7, 7]).all() and np.isinf(minus[:, :, 7, 7]).all()


BAD = [
    ("picture of floats", lambda: costs.s_uniward(np.zeros((8, 8)))),
    ("picture above 255", lambda: costs.wow(np.full((8, 8), 256))),
    ("picture of one dimension", lambda: costs.hill(np.zeros(8, np.uint8))),
    ("picture of four dimensions", lambda: costs.hill(np.zeros((2, 2, 2, 2), np.uint8))),
    ("sigma of text", lambda: costs.s_uniward(CAMERA[:16, :16], sigma="1")),
    ("sigma of zero", lambda: costs.s_uniward(CAMERA[:16, :16], sigma=0.0)),
    ("sigma NaN", lambda: costs.j_uniward(np.zeros((1, 1, 8, 8), np.int16), table(50), np.nan)),
    ("payload NaN", lambda: costs.mipod(CAMERA[:16, :16], float("nan"))),
    ("payload negative", lambda: costs.mipod(CAMERA[:16, :16], -0.1)),
    ("payload above capacity", lambda: costs.mipod(CAMERA[:16, :16], 2.0)),
    ("payload of text", lambda: costs.mipod(CAMERA[:16, :16], "0.4")),
    ("coefficients of floats", lambda: costs.uerd(np.zeros((1, 1, 8, 8)), table(50))),
    ("coefficients 7 x 8 blocks", lambda: costs.uerd(np.zeros((1, 1, 7, 8), np.int16), table(50))),
    ("plane not of whole blocks", lambda: costs.j_uniward(np.zeros((12, 16), np.int16), table(50))),
    ("AC coefficient beyond 1023", lambda: costs.uerd(np.full((1, 1, 8, 8), 1024), table(50))),
    ("coefficient beyond int16", lambda: costs.j_uniward(np.full((1, 1, 8, 8), 70000), table(50))),
    ("table of zeros", lambda: costs.uerd(np.zeros((1, 1, 8, 8), np.int16), np.zeros((8, 8), int))),
    ("table above 65535", lambda: costs.uerd(np.zeros((1, 1, 8, 8), np.int16), np.full((8, 8), 65536))),
    ("table 4 x 4", lambda: costs.j_uniward(np.zeros((1, 1, 8, 8), np.int16), np.ones((4, 4), int))),
    ("precover of colour", lambda: costs.si_uniward(COFFEE[:16, :16], table(50))),
    ("precover of floats", lambda: costs.si_uniward(np.zeros((16, 16)), table(50))),
]  # fmt: skip


@pytest.mark.parametrize("name, call", BAD, ids=[b[0] for b in BAD])
def test_bad_arguments_are_refused(name, call):
    with pytest.raises(QuillError) as e:
        call()
    assert str(e.value) and "\n" not in str(e.value)


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (1, 1), (7, 7), (1, 9)])
def test_small_and_empty_pictures(shape):
    x = np.full(shape, 100, np.uint8)
    if x.size:
        x.flat[0] = 30
    for cost in (costs.hill, costs.s_uniward, costs.wow, lambda p: costs.mipod(p, 0.2)):
        plus, minus = cost(x)
        assert plus.shape == shape and minus.shape == shape
        assert not np.any(np.isnan(plus)) and not np.any(np.isnan(minus))
    cover, plus, minus = costs.si_uniward(x, table(75))
    blocks = ((shape[0] + 7) // 8, (shape[1] + 7) // 8, 8, 8)
    assert cover.shape == blocks and plus.shape == blocks and minus.shape == blocks


def test_a_flat_jpeg_is_all_forbidden_by_uerd_and_finite_for_j_uniward():
    c = np.zeros((3, 4, 8, 8), np.int16)
    plus, minus = costs.uerd(c, table(75))
    assert np.all(np.isinf(plus)) and np.all(np.isinf(minus))
    plus, minus = costs.j_uniward(c, table(75))
    assert np.all(np.isfinite(plus)) and np.all(plus > 0)


def test_calls_from_many_threads_give_the_same_prices():
    from concurrent.futures import ThreadPoolExecutor

    x = CAMERA[:128, :160]
    q = table(80)
    c = quantised(x, q)
    calls = [
        lambda: costs.s_uniward(x), lambda: costs.wow(x), lambda: costs.mipod(x, 0.3),
        lambda: costs.hill(x), lambda: costs.j_uniward(c, q), lambda: costs.uerd(c, q),
        lambda: costs.si_uniward(x, q)[1:],
    ]  # fmt: skip
    alone = [f() for f in calls]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda k: calls[k % len(calls)](), range(4 * len(calls))))
    for k, got in enumerate(together):
        for g, w in zip(got, alone[k % len(calls)]):
            np.testing.assert_array_equal(g, w)


def test_the_table_names_every_cost_and_runs_it_by_name():
    """quill.costs.COSTS is the core's table: each row runs by name and gives the prices of
    its named function, bit for bit; the public defaults are the table's."""
    import inspect

    assert [c.name for c in costs.COSTS] == [
        "hill",
        "s-uniward",
        "wow",
        "mipod",
        "j-uniward",
        "uerd",
        "si-uniward",
    ]
    picture = CROPS["camera-texture"]
    t = table(75)
    c = quantised(picture, t)
    named = {
        "hill": lambda: costs.hill(picture),
        "s-uniward": lambda: costs.s_uniward(picture),
        "wow": lambda: costs.wow(picture),
        "mipod": lambda: costs.mipod(picture, 0.3),
        "j-uniward": lambda: costs.j_uniward(c, t),
        "uerd": lambda: costs.uerd(c, t),
        "si-uniward": lambda: costs.si_uniward(picture, t),
    }
    assert set(named) == {row.name for row in costs.COSTS}
    for row in costs.COSTS:
        option = 0.3 if row.option == "payload" else None
        if row.domain == "picture":
            got = costs.price_picture(row.name, picture, option)
        elif row.domain == "jpeg":
            got = costs.price_jpeg(row.name, c, t, option)
        else:
            got = costs.price_precover(row.name, picture, t, option)
        want = named[row.name]()
        assert len(got) == len(want) == row.outputs
        for g, w in zip(got, want):
            assert g.tobytes() == w.tobytes(), row.name
    assert costs.names("jpeg") == ("j-uniward", "uerd")
    for function, name in ((costs.s_uniward, "s-uniward"), (costs.j_uniward, "j-uniward")):
        default = inspect.signature(function).parameters["sigma"].default
        assert default == costs.cost(name).default
    assert costs.cost("j-uniward").default == 2**-6


@pytest.mark.parametrize(
    "call",
    [
        lambda: costs.price_picture("uerd", CAMERA[:8, :8]),  # a JPEG cost on a picture
        lambda: costs.price_jpeg("hill", np.zeros((8, 8), np.int16), table(75)),
        lambda: costs.price_precover("j-uniward", CAMERA[:8, :8], table(75)),
        lambda: costs.price_picture("nope", CAMERA[:8, :8]),
    ],
)
def test_a_cost_of_another_domain_or_none_is_refused(call):
    with pytest.raises(ValueError):
        call()


def test_a_required_option_must_be_given():
    with pytest.raises(TypeError, match="payload"):
        costs.price_picture("mipod", CAMERA[:8, :8])
    with pytest.raises(QuillError, match="sigma"):
        costs.price_picture("s-uniward", CAMERA[:8, :8], float("nan"))
