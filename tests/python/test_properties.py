"""Property tests: round trips on arbitrary inputs, and optimality on covers small enough to
search exhaustively."""

import itertools
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import quill
from helpers import changed_cost, parity_matrix, reachable

NOT_IN_RANGE = "The syndrome is not in the range of the syndrome matrix."
LIMIT = "Price vector limit exceeded."
NO_MATRIX = "Cannot generate matrix for this payload. Choose a higher constraint height."

BIT_DTYPES = st.sampled_from([np.uint8, np.int8, bool, np.int16, np.uint32, np.int64])


@st.composite
def problems(draw, max_n=300):
    n = draw(st.integers(1, max_n))
    m = draw(st.integers(1, n))
    h = draw(st.integers(2, 9) | st.integers(6, 9))
    dtype = draw(BIT_DTYPES)
    high = 1 if dtype is bool else int(np.iinfo(dtype).max)
    elements = st.integers(0, 1) | st.integers(0, min(high, 70000))
    cover = draw(hnp.arrays(dtype, n, elements=elements))
    message = draw(hnp.arrays(dtype, m, elements=elements))
    return cover, message, h


@st.composite
def real_prices(draw, n):
    prices = draw(hnp.arrays(np.float64, n, elements=st.floats(0.0, 1e4, allow_subnormal=True)))
    share = draw(st.sampled_from([0.0, 0.1, 0.4, 0.9]))  # of wet elements
    wet = draw(hnp.arrays(bool, n, elements=st.floats(0.0, 1.0).map(lambda u: u < share)))
    prices[wet] = np.inf
    return prices, wet


def run_embed(cover, message, prices, h):
    """embed with the warning silenced; None when the matrix cannot be made."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quill.PayloadWarning)
        try:
            return quill.embed(cover, message, prices, h)
        except quill.QuillError as e:
            if str(e) == NO_MATRIX:
                event("no matrix for this width and height")
                return None
            raise


PROPERTY = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@PROPERTY
@given(st.data())
def test_round_trip_real_prices(data):
    cover, message, h = data.draw(problems())
    prices, wet = data.draw(real_prices(cover.size))
    try:
        result = run_embed(cover, message, prices, h)
    except quill.QuillError as e:
        # only when every stego vector with this syndrome changes a wet element
        assert str(e) == NOT_IN_RANGE
        assert not reachable(cover, message, wet, h)
        event("unreachable")
        return
    if result is None:
        return
    cost, stego = result
    assert reachable(cover, message, wet, h)
    np.testing.assert_array_equal(quill.extract(stego, message.size, h), message != 0)
    assert cost == changed_cost(cover, stego, prices)
    np.testing.assert_array_equal(stego[wet], cover[wet] != 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quill.PayloadWarning)
        assert quill.embed(cover, message, prices, h, return_stego=False) == cost


@PROPERTY
@given(st.data())
def test_round_trip_byte_prices(data):
    cover, message, h = data.draw(problems())
    high = data.draw(st.sampled_from([3, 40, 255]))
    prices = data.draw(hnp.arrays(np.uint8, cover.size, elements=st.integers(0, high)))
    try:
        result = run_embed(cover, message, prices, h)
    except quill.QuillError as e:
        assert str(e) == LIMIT
        event("price limit")
        return
    if result is None:
        return
    cost, stego = result
    np.testing.assert_array_equal(quill.extract(stego, message.size, h), message != 0)
    # exact also when sums saturated and the search missed the cheapest vector
    assert cost == changed_cost(cover, stego, prices)


@settings(max_examples=150, deadline=None)
@given(
    n=st.integers(1, 11),
    h=st.integers(2, 7),
    data=st.data(),
)
def test_cheapest_stego_vector(n, h, data):
    m = data.draw(st.integers(1, n))
    cover = data.draw(hnp.arrays(np.uint8, n, elements=st.integers(0, 1)))
    message = data.draw(hnp.arrays(np.uint8, m, elements=st.integers(0, 1)))
    byte_prices = data.draw(st.booleans())
    if byte_prices:
        # sums stay below 255: no saturation, no price limit
        prices = data.draw(hnp.arrays(np.uint8, n, elements=st.integers(0, 20)))
    else:
        prices = data.draw(hnp.arrays(np.float64, n, elements=st.floats(0.0, 100.0)))
    result = run_embed(cover, message, prices, h)
    if result is None:
        return
    cost, stego = result
    H = parity_matrix(n, m, h)
    best = min(
        changed_cost(cover, y, prices)
        for y in itertools.product((0, 1), repeat=n)
        if np.array_equal(H @ np.array(y) % 2, message)
    )
    assert cost == best
    np.testing.assert_array_equal(H @ stego % 2, message)


@pytest.mark.parametrize("h", [7, 10])
def test_reachable_helper_sees_unreachable_syndromes(h):
    # The reference must be able to say no, or the real-price property proves nothing.
    rng = np.random.default_rng(1)
    cover = rng.integers(0, 2, 200, dtype=np.uint8)
    message = rng.integers(0, 2, 50, dtype=np.uint8)
    wet = np.ones(200, dtype=bool)
    wet[:10] = False  # ten free elements cannot reach 2^50 syndromes
    assert not reachable(cover, message, wet, h)
    prices = np.where(wet, np.inf, 1.0)
    with pytest.raises(quill.QuillError, match="not in the range"):
        quill.embed(cover, message, prices, h)
    assert reachable(cover, message, np.zeros(200, dtype=bool), h)
