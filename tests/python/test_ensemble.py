"""The FLD ensemble: it finds what separates two classes, no more than chance where
nothing does, keeps the pairs together, and its chunked sums give the same learners as one
pass. Tolerances come from the sampling spread of the error rates measured."""

import math

import numpy as np
import pytest

from quill import QuillError
from quill import ensemble as E


def gaussian_pairs(n, d, shift, seed):
    rng = np.random.default_rng(seed)
    cover = rng.standard_normal((n, d))
    stego = rng.standard_normal((n, d)) + shift
    return cover.astype(np.float32), stego.astype(np.float32)


def phi(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def binomial_sigma(p, samples):
    return math.sqrt(max(p * (1 - p), 1e-4) / samples)


def test_min_error_by_hand():
    assert E.min_error([0, 1, 2, 3], [2, 3, 4, 5]) == 0.25
    assert E.min_error([0, 0, 1], [1, 2, 2]) == pytest.approx(1 / 6)
    assert E.min_error([0, 1], [2, 3]) == 0.0
    assert E.min_error([5, 5, 5], [5, 5, 5]) == 0.5
    assert E.min_error([3, 4], [0, 1]) == 0.5  # never below the constant decision's 1/2


def test_split_keeps_every_picture_once():
    for n in (4, 11, 100):
        train, test = E.split(n, 7)
        assert len(train) == n // 2 and len(test) == n - n // 2
        assert sorted(np.concatenate([train, test])) == list(range(n))
        again = E.split(n, 7)
        assert np.array_equal(again[0], train) and np.array_equal(again[1], test)
    assert not np.array_equal(E.split(100, 7)[0], E.split(100, 8)[0])


def test_one_feature_by_hand():
    # One feature, covers in [0, 1), stegos in [2, 3): the single learner's threshold
    # falls between the classes and classifies new points.
    rng = np.random.default_rng(1)
    cover = rng.uniform(0, 1, (40, 1))
    stego = rng.uniform(2, 3, (40, 1))
    model = E.fit(cover, stego, d_sub=1, learners=1, seed=3)
    assert model.learners == 1 and model.d_sub == 1 and model.oob_error == 0.0
    assert model.weights[0, 0] > 0
    b = model.thresholds[0] / model.weights[0, 0] + model.centre[0]  # in feature units
    assert cover.max() < b < stego.min()
    assert list(E.predict(model, [[0.5], [2.5], [b - 0.01], [b + 0.01]])) == [0, 1, 0, 1]


def test_separates_two_gaussian_classes():
    # Each learner sees d_sub = 10 of 40 features shifted by 0.5: alone its error is about
    # Phi(-0.5 sqrt(10) / 2) = 0.21; the best linear rule on all 40 has Phi(-0.5 sqrt(40)
    # / 2) = 0.057. The ensemble lies between, within the sampling spread of 4 sigma.
    n, d, shift, d_sub = 600, 40, 0.5, 10
    cover, stego = gaussian_pairs(n, d, shift, 11)
    result = E.error(cover, stego, splits=3, seed=5, d_sub=d_sub, learners=51)
    tests = 2 * result.test_pictures
    single = phi(-shift * math.sqrt(d_sub) / 2)
    bayes = phi(-shift * math.sqrt(d) / 2)
    for p in (result.pe, result.pe_vote):
        assert bayes - 4 * binomial_sigma(bayes, tests) < p < single
    assert result.pe <= result.pe_vote + 1e-12  # the best threshold is at least the vote
    assert result.spread < 4 * binomial_sigma(result.pe, tests)
    oob = result.oob_errors
    assert all(bayes - 4 * binomial_sigma(bayes, n) < e < single for e in oob)


def test_chance_on_identical_classes():
    n, d = 1200, 30
    cover, stego = gaussian_pairs(n, d, 0.0, 12)
    result = E.error(cover, stego, splits=3, seed=6, d_sub=6, learners=51)
    tests = result.test_pictures
    # At the vote each split's error is a mean of 2 x tests coin flips; the min over
    # thresholds is at most 1/2 and, by the two-sample Kolmogorov-Smirnov bound, above
    # 1/2 - sqrt(2 / tests) with probability > 0.999.
    assert abs(result.pe_vote - 0.5) < 4 * binomial_sigma(0.5, 2 * tests * 3)
    assert all(0.5 - math.sqrt(2 / tests) < e <= 0.5 for e in result.errors)
    train = n // 2
    assert all(abs(e - 0.5) < 4 * binomial_sigma(0.5, 2 * train) for e in result.oob_errors)


def test_the_same_features_give_one_half_exactly():
    # No difference of means: every learner's direction is 0 and every vote the same.
    cover, _ = gaussian_pairs(60, 8, 0.0, 19)
    result = E.error(cover, cover.copy(), splits=2, seed=3, d_sub=4, learners=7)
    assert result.pe == result.pe_vote == 0.5 and result.oob_errors == [0.5, 0.5]


def test_seeds_reproduce():
    cover, stego = gaussian_pairs(200, 20, 0.3, 13)
    a = E.error(cover, stego, splits=2, seed=1, d_sub=5, learners=11)
    b = E.error(cover, stego, splits=2, seed=1, d_sub=5, learners=11)
    c = E.error(cover, stego, splits=2, seed=2, d_sub=5, learners=11)
    assert a == b
    assert a.errors != c.errors or a.oob_errors != c.oob_errors


def test_learners_stop_when_the_oob_error_settles():
    # Separable classes: E_OOB reaches 0 at once and stays there, so the fewest learners.
    cover, stego = gaussian_pairs(200, 10, 3.0, 14)
    model = E.fit(cover, stego, d_sub=5, seed=1)
    assert model.learners == E.L_MIN and model.oob_error == 0.0


def test_subspace_search():
    # The search's trials: a coarse pass from `step` in steps of `step` that stops after
    # two rises (or at d), then quarter steps around the best; it keeps the best.
    cover, stego = gaussian_pairs(300, 60, 0.25, 15)
    model = E.fit(cover, stego, learners=15, seed=2)
    tried = [k for k, _, _ in model.search]
    errors = {k: e for k, _, e in model.search}
    step, top = E._search_grid(60, 300)
    assert (step, top) == (10, 60)
    coarse = [k for k in tried if k % step == 0]
    assert coarse[0] == step and coarse == list(range(step, coarse[-1] + 1, step))
    assert model.d_sub == min(errors, key=lambda k: (errors[k], k))
    assert model.oob_error == errors[model.d_sub]
    assert len(tried) == len(set(tried)) and all(1 <= k <= top for k in tried)
    # Never beyond the number of pairs: 40 pairs of 3000 features try 40 at most.
    few = gaussian_pairs(40, 3000, 0.0, 16)
    assert E._search_grid(3000, 40) == (40, 40)
    assert max(k for k, _, _ in E.fit(*few, learners=3, seed=1).search) <= 40


def test_chunks_give_the_same_learners():
    cover, stego = gaussian_pairs(150, 30, 0.4, 16)
    whole = E.fit(cover, stego, d_sub=8, learners=9, seed=4)
    chunked = E.fit(cover, stego, d_sub=8, learners=9, seed=4, max_memory=20 * 8 * 7 + 40 * 64)
    assert np.array_equal(whole.subspaces, chunked.subspaces)
    np.testing.assert_allclose(chunked.weights, whole.weights, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(chunked.thresholds, whole.thresholds, rtol=1e-9, atol=1e-12)
    x = np.concatenate([cover, stego])
    assert np.array_equal(E.votes(whole, x), E.votes(chunked, x, max_memory=20 * 8 * 3))
    # float64 features are held as float32: the same model.
    same = E.fit(cover.astype(np.float64), stego.astype(np.float64), d_sub=8, learners=9, seed=4)
    np.testing.assert_array_equal(same.weights, whole.weights)


def test_constant_and_repeated_features_are_solved():
    # Constant columns and exact copies make S_W singular: lambda grows until it solves.
    rng = np.random.default_rng(17)
    base = rng.standard_normal((100, 3))
    cover = np.hstack([base, base, np.ones((100, 2))])
    stego = np.hstack([base + 3, base + 3, np.ones((100, 2))])
    model = E.fit(cover, stego, d_sub=8, learners=3, seed=1)
    assert np.all(np.isfinite(model.weights)) and np.all(model.weights[:, 6:] == 0)
    bayes = phi(-3 * math.sqrt(3) / 2)  # the shift's Mahalanobis length is 3 sqrt(3)
    assert model.oob_error < bayes + 4 * binomial_sigma(bayes, 200)


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"cover": np.zeros((5, 3)), "stego": np.zeros((5, 4))}, "same shape"),
        ({"cover": np.zeros((1, 3)), "stego": np.zeros((1, 3))}, "same shape"),
        ({"cover": np.zeros(5), "stego": np.zeros(5)}, "same shape"),
        ({"cover": np.full((5, 3), np.nan), "stego": np.zeros((5, 3))}, "finite"),
        ({"d_sub": 4}, "d_sub"),
        ({"d_sub": 0}, "d_sub"),
        ({"d_sub": 2.0}, "d_sub"),
        ({"learners": 0}, "learners"),
        ({"learners": True}, "learners"),
        ({"max_memory": 10}, "Not enough memory"),
    ],
)
def test_fit_refuses(kwargs, text):
    args = {"cover": np.zeros((5, 3)), "stego": np.ones((5, 3)), "d_sub": 2, "learners": 1}
    args.update(kwargs)
    with pytest.raises(QuillError, match=text):
        E.fit(args.pop("cover"), args.pop("stego"), **args)


def test_votes_and_error_refuse():
    cover, stego = gaussian_pairs(20, 4, 1.0, 18)
    model = E.fit(cover, stego, d_sub=2, learners=3)
    with pytest.raises(QuillError, match="one column per feature"):
        E.votes(model, np.zeros((3, 5)))
    with pytest.raises(QuillError, match="splits"):
        E.error(cover[:3], stego[:3], d_sub=2, learners=3)
    with pytest.raises(QuillError, match="splits"):
        E.error(cover, stego, splits=0)
