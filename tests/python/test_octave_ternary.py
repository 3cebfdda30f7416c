"""The Python package and the Octave +-1 plug-ins give the same stego values, distortions,
layers, messages, simulations, bounds, HILL prices and failure texts for the same inputs.

A C-order array in Python is passed to Octave as its transpose, so that both read the same
values in the same order. The plug-ins are looked up as in test_octave.py: in
$QUILL_MEX_DIR (then the tests fail without them) or in the build folders of this checkout
(then they are skipped without them).
"""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quill

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
PLUGINS = (
    "quillset_ternary",
    "quillget_ternary",
    "quillsim_ternary",
    "quillbound_ternary",
    "quillbound_binary",
    "quillhill",
    "quillcosts",
)


def mex_dir():
    if os.environ.get("QUILL_MEX_DIR"):
        candidates = [Path(os.environ["QUILL_MEX_DIR"])]
    else:
        candidates = sorted(ROOT.glob("build/*/mex"))
    for d in candidates:
        if all((d / f"{p}.mex").is_file() for p in PLUGINS):
            return d
    return None


OCTAVE = shutil.which("octave-cli")
MEX_DIR = mex_dir()
REQUIRED = bool(os.environ.get("QUILL_MEX_DIR"))
MISSING = None
if OCTAVE is None:
    MISSING = "octave-cli not found"
elif MEX_DIR is None:
    MISSING = (
        "the +-1 plug-ins were not found in $QUILL_MEX_DIR or build/*/mex; build them with "
        "cmake -S . -B build/octave -DQUILL_BUILD_MEX=ON and the targets " + " ".join(PLUGINS)
    )
pytestmark = pytest.mark.skipif(MISSING is not None and not REQUIRED, reason=str(MISSING))

OCTAVE_CLASS = {np.dtype(np.float64): "double"}


def octave_class(dtype):
    return OCTAVE_CLASS.get(np.dtype(dtype), np.dtype(dtype).name)


def picture(rng, rows, cols):
    """A textured 8-bit picture with flat and saturated patches."""
    r, c = np.mgrid[0:rows, 0:cols]
    x = 120 + 60 * np.sin(r / 3.0) * np.cos(c / 5.0) + rng.normal(0, 12, (rows, cols))
    x[: rows // 4, : cols // 4] = 0
    x[-rows // 4 :, -cols // 3 :] = 255
    x[rows // 3 : rows // 2, cols // 3 : cols // 2] = 90
    return x.clip(0, 255).round().astype(np.uint8)


def make_cases():
    rng = np.random.default_rng(11)
    embeds, sims, bounds, hills = {}, {}, {}, {}

    def embed(name, cover, m, plus, minus, h=10, seed=0, message=None):
        if message is None:
            message = rng.integers(0, 2, m, dtype=np.uint8)
        embeds[name] = (cover, message, plus, minus, h, seed)

    x = picture(rng, 48, 64)
    plus, minus = quill.hill(x)
    embed("hill-uint8-2d", x, 1200, plus, minus)
    # in the given order the saturated corner leaves a layer no solution, on both front ends
    embed("error-hill-uint8-2d-given-order", x, 1200, plus, minus, seed=None)
    n = 6000
    unit = rng.uniform(0.1, 2.0, n), rng.uniform(0.1, 2.0, n)
    embed("int16-h7", rng.integers(-3000, 3000, n).astype(np.int16), 2000, *unit, h=7, seed=12345)
    big = (rng.integers(-(2**40), 2**40, n) * 2**20).astype(np.int64)
    big[:3] = np.iinfo(np.int64).min
    big[3:6] = np.iinfo(np.int64).max
    embed("int64-h12-top-seed", big, 1500, *unit, h=12, seed=2**64 - 1)
    u = rng.integers(0, 2**62, n, dtype=np.uint64)
    u[:4] = 0
    embed("uint64", u, 1800, *unit, seed=7)
    embed(
        "uint8-range-ends",
        np.repeat(np.array([0, 255], np.uint8), n // 2),
        900,
        np.zeros(n),
        np.zeros(n),
        seed=3,
    )
    embed("int8", rng.integers(-128, 128, n).astype(np.int8), 2500, *unit, seed=1)
    embed("uint16", rng.integers(0, 65536, n).astype(np.uint16), 2500, *unit, h=9)
    embed("int32", rng.integers(-(2**31), 2**31, n).astype(np.int32), 2500, *unit, seed=5)
    embed("uint32", rng.integers(0, 2**32, n).astype(np.uint32), 2500, *unit, seed=6)
    embed(
        "float64-given-order", rng.integers(-500, 500, n).astype(np.float64), 2200, *unit, seed=None
    )
    wet = unit[0].copy()
    wet[rng.random(n) < 0.3] = np.inf
    embed("wet-plus", rng.integers(0, 256, n).astype(np.uint8), 3000, wet, unit[1])
    embed(
        "message-bytes",
        rng.integers(0, 256, n).astype(np.uint8),
        700,
        *unit,
        message=rng.integers(0, 256, 700).astype(np.uint8),
    )
    nan = unit[0].copy()
    nan[17] = np.nan
    embed("error-nan", rng.integers(0, 256, n).astype(np.uint8), 700, nan, unit[1])
    negative = unit[1].copy()
    negative[5] = -0.5
    embed("error-negative", rng.integers(0, 256, n).astype(np.uint8), 700, unit[0], negative)
    embed(
        "error-capacity",
        rng.integers(0, 256, 100).astype(np.uint8),
        100,
        np.full(100, np.inf),
        np.r_[np.full(50, np.inf), np.ones(50)],
    )
    embed("error-no-matrix", rng.integers(0, 256, n).astype(np.uint8), 2000, *unit, h=1)
    embed("error-height", rng.integers(0, 256, n).astype(np.uint8), 2000, *unit, h=32)

    sims["hill-uint8-2d"] = (x, plus, minus, 1500.0, 0)
    sims["int16-seed-2^64-1"] = (
        rng.integers(-100, 100, n).astype(np.int16),
        *unit,
        2000.5,
        2**64 - 1,
    )
    sims["error-capacity"] = (
        rng.integers(0, 9, 50).astype(np.uint8),
        np.ones(50),
        np.ones(50),
        100.0,
        1,
    )

    bounds["plain"] = (*unit, 1234.5)
    bounds["wet"] = (wet, unit[1], 3000.0)
    bounds["error-nan"] = (nan, unit[1], 10.0)

    hills["textured"] = picture(rng, 37, 53)
    hills["tiny"] = rng.integers(0, 256, (2, 3)).astype(np.uint8)
    return embeds, sims, bounds, hills


def octave_dims(a):
    """The Octave dimensions of the transpose of a (a vector becomes a column)."""
    if a.ndim == 1:
        return a.size, 1
    return a.shape[1], a.shape[0]


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    assert MISSING is None, MISSING
    embeds, sims, bounds, hills = make_cases()
    work = tmp_path_factory.mktemp("octave_ternary")
    lines = []
    for name, (cover, message, plus, minus, h, seed) in embeds.items():
        d1, d2 = octave_dims(cover)
        keyed = 0 if seed is None else 1
        lines.append(
            f"embed e-{name} {octave_class(cover.dtype)} {d1} {d2} {message.size} {h} {keyed}"
        )
        cover.tofile(work / f"e-{name}.cover")
        message.tofile(work / f"e-{name}.message")
        plus.astype(np.float64).tofile(work / f"e-{name}.plus")
        minus.astype(np.float64).tofile(work / f"e-{name}.minus")
        if keyed:
            np.array([seed], np.uint64).tofile(work / f"e-{name}.seed")
    for name, (cover, plus, minus, bits, seed) in sims.items():
        d1, d2 = octave_dims(cover)
        lines.append(f"sim s-{name} {octave_class(cover.dtype)} {d1} {d2} {bits!r}")
        cover.tofile(work / f"s-{name}.cover")
        plus.astype(np.float64).tofile(work / f"s-{name}.plus")
        minus.astype(np.float64).tofile(work / f"s-{name}.minus")
        np.array([seed], np.uint64).tofile(work / f"s-{name}.seed")
    for name, (plus, minus, bits) in bounds.items():
        lines.append(f"bound b-{name} {plus.size} {bits!r}")
        lines.append(f"binary a-{name} {plus.size} {bits!r}")
        plus.tofile(work / f"b-{name}.plus")
        minus.tofile(work / f"b-{name}.minus")
        plus.tofile(work / f"a-{name}.plus")
    for name, x in hills.items():
        lines.append(f"hill h-{name} {x.shape[0]} {x.shape[1]}")
        x.tofile(work / f"h-{name}.picture")
    (work / "cases.txt").write_text("\n".join(lines) + "\n")
    script = f"addpath('{HERE}'); octave_ternary_cases('{MEX_DIR}', '{work}');"
    done = subprocess.run(
        [OCTAVE, "--no-gui", "--quiet", "--no-init-file", "--eval", script],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return (embeds, sims, bounds, hills), work


def octave_error(work, name):
    """Octave's failure text (less a trailing newline), None when the case succeeded; the
    cases named error-* are the ones meant to fail."""
    path = work / f"{name}.error"
    text = path.read_text().rstrip("\n") if path.exists() else None
    assert (text is not None) == name.split("-", 1)[1].startswith("error-"), (name, text)
    return text


def read(work, name, suffix, dtype):
    return np.fromfile(work / f"{name}.{suffix}", dtype=dtype)


def python_error(f):
    try:
        return f(), None
    except quill.QuillError as e:
        return None, str(e)


@pytest.mark.parametrize("name", list(make_cases()[0]))
def test_embedding_as_in_octave(octave_results, name):
    (embeds, _, _, _), work = octave_results
    cover, message, plus, minus, h, seed = embeds[name]
    key = f"e-{name}"
    got, error = python_error(
        lambda: quill.embed_ternary(cover, message, plus, minus, h, seed=seed)
    )
    expected_error = octave_error(work, key)
    if expected_error is not None or error is not None:
        assert error == expected_error
        return
    stego = np.asarray(got.stego)
    assert stego.dtype == cover.dtype and stego.shape == cover.shape
    np.testing.assert_array_equal(stego.ravel(), read(work, key, "stego", cover.dtype))
    assert got.distortion == read(work, key, "distortion", np.float64)[0]
    assert tuple(int(v) for v in got.layers) == tuple(
        int(v) for v in read(work, key, "layers", np.float64)
    )
    extracted = read(work, key, "extracted", np.uint8)
    np.testing.assert_array_equal(extracted, (message != 0).astype(np.uint8))
    np.testing.assert_array_equal(
        np.asarray(quill.extract_ternary(stego, got.layers, h, seed=seed)), extracted
    )


@pytest.mark.parametrize("name", list(make_cases()[1]))
def test_simulation_as_in_octave(octave_results, name):
    (_, sims, _, _), work = octave_results
    cover, plus, minus, bits, seed = sims[name]
    key = f"s-{name}"
    got, error = python_error(lambda: quill.simulate_ternary(cover, plus, minus, bits, seed=seed))
    expected_error = octave_error(work, key)
    if expected_error is not None or error is not None:
        assert error == expected_error
        return
    stego, distortion = got
    np.testing.assert_array_equal(np.asarray(stego).ravel(), read(work, key, "stego", cover.dtype))
    assert distortion == read(work, key, "distortion", np.float64)[0]
    assert [got.expected_distortion, got.lambda_] == list(read(work, key, "expected", np.float64))


@pytest.mark.parametrize("name", list(make_cases()[2]))
def test_bounds_as_in_octave(octave_results, name):
    (_, _, bounds, _), work = octave_results
    plus, minus, bits = bounds[name]
    for key, f in (
        (f"b-{name}", lambda: quill.ternary_bound(plus, minus, bits)),
        (f"a-{name}", lambda: quill.binary_bound(plus, bits)),
    ):
        got, error = python_error(f)
        expected_error = octave_error(work, key)
        if expected_error is not None or error is not None:
            assert error == expected_error
        else:
            assert got == read(work, key, "distortion", np.float64)[0]


@pytest.mark.parametrize("name", list(make_cases()[3]))
def test_hill_as_in_octave(octave_results, name):
    (_, _, _, hills), work = octave_results
    x = hills[name]
    key = f"h-{name}"
    assert octave_error(work, key) is None
    plus, minus = quill.hill(x)
    np.testing.assert_array_equal(np.asarray(plus).ravel(), read(work, key, "plus_out", np.float64))
    np.testing.assert_array_equal(
        np.asarray(minus).ravel(), read(work, key, "minus_out", np.float64)
    )
