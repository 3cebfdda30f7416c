"""Concurrent calls give the results of sequential ones."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import quill


def test_threaded_calls_match_sequential_calls():
    rng = np.random.default_rng(21)
    jobs = []
    for i in range(24):
        n = int(rng.integers(2000, 12000))
        m = int(n * rng.uniform(0.05, 0.45))
        cover = rng.integers(0, 2, n, dtype=np.uint8)
        message = rng.integers(0, 2, m, dtype=np.uint8)
        prices = rng.uniform(0.0, 5.0, n)
        if i % 2:
            prices = (prices).astype(np.uint8)
        # heights from the table and from the seeded generator, which must keep its state
        # per call
        h = [7, 10, 13, 14][i % 4]
        jobs.append((cover, message, prices, h))

    def embed(job):
        return quill.embed(*job)

    def extract(args):
        return quill.extract(*args)

    sequential = [embed(job) for job in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for release in (False, True):
            # The path stores that the calls keep are reused by the next calls of any
            # thread; given back, the calls map new ones.
            if release:
                quill.release_cached_memory()
            threaded = list(pool.map(embed, jobs))
            for (cost, stego), (ref_cost, ref_stego) in zip(threaded, sequential):
                assert cost == ref_cost
                np.testing.assert_array_equal(stego, ref_stego)
            cost_only = list(pool.map(lambda j: quill.embed(*j, return_stego=False), jobs))
            assert cost_only == [cost for cost, _ in sequential]
            messages = list(
                pool.map(extract, [(s, j[1].size, j[3]) for (_, s), j in zip(sequential, jobs)])
            )
            for got, job in zip(messages, jobs):
                np.testing.assert_array_equal(got, job[1])
