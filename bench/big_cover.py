#!/usr/bin/env python3
"""One large embedding through the Python package, read back and timed.

    ulimit -v 4000000; python3 bench/big_cover.py --n 20000000 --h 12

Prints the cost, the time of quill.embed, whether quill.extract gives the message back and
the peak resident size of the process. Payload 1/2, random cover bits and double prices.
"""

import argparse
import resource
import time

import numpy as np

import quill


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=20_000_000)
    ap.add_argument("--h", type=int, default=12)
    ap.add_argument("--max-memory", type=int, default=None, help="bytes; default automatic")
    args = ap.parse_args()
    n, h, m = args.n, args.h, args.n // 2
    rng = np.random.default_rng(1)
    cover = rng.integers(0, 2, n, dtype=np.uint8)
    message = rng.integers(0, 2, m, dtype=np.uint8)
    prices = rng.uniform(0.25, 8.0, n)
    start = time.perf_counter()
    cost, stego = quill.embed(cover, message, prices, h, max_memory=args.max_memory)
    seconds = time.perf_counter() - start
    back = np.array_equal(quill.extract(stego, m, h), message)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(
        "n = %d, m = %d, h = %d, max_memory = %s: cost %.9g, embed %.1f s, read back: %s, "
        "peak resident %.0f MiB"
        % (n, m, h, args.max_memory, cost, seconds, "yes" if back else "NO", peak)
    )
    return 0 if back else 1


if __name__ == "__main__":
    raise SystemExit(main())
