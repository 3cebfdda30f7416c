"""Arrays at an address that is not aligned for their type (a view at an odd byte offset):
every call hands the core aligned copies and gives the results of aligned arrays, and the
extension itself refuses a misaligned array that another caller might pass. The sanitizer
step runs this file under UndefinedBehaviorSanitizer."""

import numpy as np
import pytest

import quill
from quill import _quill


def misaligned(values, dtype):
    """A copy of values whose data starts one byte past an aligned address."""
    a = np.asarray(values, dtype=dtype)
    buffer = np.zeros(a.nbytes + 1, dtype=np.uint8)
    view = buffer[1:].view(dtype).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


@pytest.fixture
def core_arrays(monkeypatch):
    """Records every array that reaches the extension."""
    seen = []
    for name in (
        "embed_real",
        "embed_ternary",
        "extract_ternary",
        "simulate_ternary",
        "ternary_bound",
        "binary_bound",
    ):
        real = getattr(_quill, name)

        def spy(*args, _real=real, **kwargs):
            seen.extend(a for a in args if isinstance(a, np.ndarray))
            return _real(*args, **kwargs)

        monkeypatch.setattr(_quill, name, spy)
    return seen


def test_misaligned_arrays_reach_the_core_aligned(core_arrays):
    rng = np.random.default_rng(12)
    n = 1000
    bits = rng.integers(0, 2, n, dtype=np.uint8)
    message = rng.integers(0, 2, 150, dtype=np.uint8)
    prices = rng.uniform(0.5, 10.0, n)
    values = rng.integers(-1000, 1000, n, dtype=np.int64)
    odd_prices = misaligned(prices, np.float64)
    odd_values = misaligned(values, np.int64)

    cost, stego = quill.embed(bits, message, prices)
    odd_cost, odd_stego = quill.embed(bits, message, odd_prices)
    assert odd_cost == cost
    np.testing.assert_array_equal(odd_stego, stego)

    r = quill.embed_ternary(values, message, prices, prices)
    odd = quill.embed_ternary(odd_values, message, odd_prices, odd_prices)
    np.testing.assert_array_equal(odd.stego, r.stego)
    assert (odd.distortion, odd.layers) == (r.distortion, r.layers)
    stego_values = misaligned(r.stego, np.int64)
    np.testing.assert_array_equal(quill.extract_ternary(stego_values, r.layers), message)

    sim = quill.simulate_ternary(values, prices, prices, 150, seed=3)
    odd_sim = quill.simulate_ternary(odd_values, odd_prices, odd_prices, 150, seed=3)
    np.testing.assert_array_equal(odd_sim[0], sim[0])
    assert odd_sim[1] == sim[1]
    assert quill.ternary_bound(odd_prices, odd_prices, 150) == quill.ternary_bound(
        prices, prices, 150
    )
    assert quill.binary_bound(odd_prices, 150) == quill.binary_bound(prices, 150)

    assert core_arrays and all(a.flags.aligned for a in core_arrays)


def test_the_extension_refuses_misaligned_arrays():
    text = "The arrays passed are not aligned for their type."
    n = 64
    bits = np.zeros(n, np.uint8)
    prices = misaligned(np.ones(n), np.float64)
    values = misaligned(np.zeros(n), np.int64)
    ok_prices = np.ones(n)
    stego = np.empty(n, np.int64)
    assert _quill.embed_real(bits, bits[:8], prices, 10, None, False)[1] == text
    assert (
        _quill.embed_ternary(
            values,
            bits[:8],
            ok_prices,
            ok_prices,
            -100,
            100,
            10,
            False,
            0,
            False,
            0.0,
            stego,
            False,
        )[0]
        == text
    )
    assert _quill.extract_ternary(values, 4, 4, 10, False, 0, np.empty(8, np.uint8)) == text
    assert (
        _quill.simulate_ternary(values, ok_prices, ok_prices, -100, 100, 8.0, 0, stego)[0] == text
    )
    assert _quill.ternary_bound(prices, prices, 8.0)[0] == text
    assert _quill.binary_bound(prices, 8.0)[0] == text
