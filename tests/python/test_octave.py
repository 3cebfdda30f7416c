"""The Python package and the Octave plug-ins give the same costs, stego vectors and
failure texts for the same inputs.

The plug-ins are looked up in $QUILL_MEX_DIR, else in the build folders of this checkout.
Without octave-cli or plug-ins the tests are skipped, unless QUILL_MEX_DIR is set: then
they fail, so that a test run that was given the plug-ins cannot pass without them.
"""

import os
import shutil
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest

import quill

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def mex_dir():
    if os.environ.get("QUILL_MEX_DIR"):
        candidates = [Path(os.environ["QUILL_MEX_DIR"])]
    else:
        candidates = sorted(ROOT.glob("build/*/mex"))
    for d in candidates:
        if (d / "quillset.mex").is_file() and (d / "quillget.mex").is_file():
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
        "quillset.mex/quillget.mex not found in $QUILL_MEX_DIR or build/*/mex; build them "
        "with cmake -S . -B build/octave -DQUILL_BUILD_MEX=ON"
    )
pytestmark = pytest.mark.skipif(MISSING is not None and not REQUIRED, reason=str(MISSING))


def make_cases():
    rng = np.random.default_rng(2024)
    cases = {}

    def add(name, n, m, h, prices, cover=None, message=None, tie_seed=None):
        if cover is None:
            cover = rng.integers(0, 2, n, dtype=np.uint8)
        if message is None:
            message = rng.integers(0, 2, m, dtype=np.uint8)
        cases[name] = (cover, message, prices, h, tie_seed)

    n = 20000
    add("real", n, 4000, 10, rng.uniform(0.0, 3.0, n))
    add("byte", n, 4000, 10, rng.integers(0, 6, n, dtype=np.uint8))
    add("real-h7", n, 5000, 7, rng.exponential(1.0, n))
    add("byte-h12", 6000, 1000, 12, rng.integers(1, 4, 6000, dtype=np.uint8))
    add("generator-h14", 3000, 200, 14, rng.uniform(0.0, 1.0, 3000))
    add("high-payload", 3000, 2000, 9, rng.uniform(0.0, 1.0, 3000))
    wet = rng.uniform(0.0, 1.0, n)
    wet[rng.random(n) < 0.5] = np.inf
    add("wet", n, 3000, 10, wet)
    add(
        "byte-values",
        5000,
        600,
        10,
        rng.integers(1, 5, 5000, dtype=np.uint8),
        cover=rng.integers(0, 256, 5000, dtype=np.uint8),
        message=rng.integers(0, 256, 600, dtype=np.uint8),
    )
    add("all-wet", 500, 100, 10, np.full(500, np.inf))
    limit = rng.integers(0, 3, 500, dtype=np.uint8)
    limit[0] = 254
    add("price-limit", 500, 100, 10, limit)
    add("no-matrix", 500, 100, 1, rng.uniform(0.0, 1.0, 500))
    add("tiny-h", 600, 300, 3, rng.uniform(0.0, 1.0, 600))
    # The balanced form, with many ties, and the largest seed.
    add("tie-seed", n, 6000, 8, rng.integers(1, 3, n).astype(np.float64), tie_seed=2**64 - 1)
    add("tie-seed-byte", n, 6000, 10, rng.integers(0, 2, n, dtype=np.uint8), tie_seed=12345)
    return cases


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    assert MISSING is None, MISSING
    cases = make_cases()
    work = tmp_path_factory.mktemp("octave")
    lines = []
    for name, (cover, message, prices, h, tie_seed) in cases.items():
        cls = "uint8" if prices.dtype == np.uint8 else "double"
        lines.append(f"{name} {cls} {cover.size} {message.size} {h}")
        if tie_seed is not None:
            np.array([tie_seed], dtype=np.uint64).tofile(work / f"{name}.tie_seed")
        cover.tofile(work / f"{name}.cover")
        message.tofile(work / f"{name}.message")
        prices.tofile(work / f"{name}.prices")
    (work / "cases.txt").write_text("\n".join(lines) + "\n")
    script = f"addpath('{HERE}'); octave_cases('{MEX_DIR}', '{work}');"
    done = subprocess.run(
        [OCTAVE, "--no-gui", "--quiet", "--no-init-file", "--eval", script],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    results = {}
    for name in cases:
        error = work / f"{name}.error"
        if error.exists():
            results[name] = error.read_text()
        else:
            results[name] = (
                float(np.fromfile(work / f"{name}.cost", dtype=np.float64)[0]),
                np.fromfile(work / f"{name}.stego", dtype=np.uint8),
                np.fromfile(work / f"{name}.extracted", dtype=np.uint8),
            )
    return cases, results


@pytest.mark.parametrize("name", list(make_cases()))
def test_same_results_as_the_octave_plugins(octave_results, name):
    cases, results = octave_results
    cover, message, prices, h, tie_seed = cases[name]
    expected = results[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quill.PayloadWarning)
        try:
            got = quill.embed(cover, message, prices, h, tie_seed=tie_seed)
        except quill.QuillError as e:
            got = str(e)
    if isinstance(expected, str):
        # the plug-ins' texts, less the trailing newline that some carry
        assert got == expected.rstrip("\n")
        return
    assert not isinstance(got, str), got
    cost, stego = got
    octave_cost, octave_stego, octave_message = expected
    assert cost == octave_cost
    np.testing.assert_array_equal(stego, octave_stego)
    np.testing.assert_array_equal(quill.extract(stego, message.size, h), octave_message)
