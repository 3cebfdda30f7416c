#!/usr/bin/env python3
"""How large uint8 prices may be: embeds at payload 1/2 with prices drawn uniformly from
0..P, for each height and P, and prints a table of how many seeds pass (the others fail
with "Price vector limit exceeded.").

    python scripts/byte_limits.py [--n 100000] [--heights 10,11,12,13,14]
                                  [--limits 10,20,30,40,50,60] [--seeds 3]

Needs the quill package (pip install .). The inputs come from SplitMix64, so the table
depends on nothing but quill.
"""

import argparse

import numpy as np

import quill


def splitmix64(seed, count):
    """count 64-bit words of SplitMix64 started at seed (numpy's uint64 arithmetic wraps)."""
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + np.arange(1, count + 1, dtype=np.uint64) * np.uint64(
            0x9E3779B97F4A7C15
        )
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100000)
    parser.add_argument("--heights", default="10,11,12,13,14")
    parser.add_argument("--limits", default="10,20,30,40,50,60")
    parser.add_argument("--seeds", type=int, default=3)
    args = parser.parse_args()
    heights = [int(h) for h in args.heights.split(",")]
    limits = [int(p) for p in args.limits.split(",")]
    n, m = args.n, args.n // 2

    print(
        "uint8 prices uniform in 0..P, n = %d, m = n/2: seeds passed out of %d "
        '(the others fail with "Price vector limit exceeded.")' % (n, args.seeds)
    )
    print()
    print("| h | " + " | ".join("P = %d" % p for p in limits) + " |")
    print("|---|" + "---|" * len(limits))
    for h in heights:
        row = []
        for p in limits:
            passed = 0
            for seed in range(args.seeds):
                words = splitmix64((seed << 32) | (h << 16) | p, 2 * n + m)
                cover = (words[:n] & np.uint64(1)).astype(np.uint8)
                message = (words[n : n + m] & np.uint64(1)).astype(np.uint8)
                prices = (words[n + m :] % np.uint64(p + 1)).astype(np.uint8)
                try:
                    quill.embed(cover, message, prices, h, return_stego=False)
                    passed += 1
                except quill.QuillError as e:
                    if str(e) != "Price vector limit exceeded.":
                        raise
            row.append("%d/%d" % (passed, args.seeds))
        print("| %d | %s |" % (h, " | ".join(row)), flush=True)


if __name__ == "__main__":
    main()
