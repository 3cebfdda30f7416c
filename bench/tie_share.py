"""Which way quill's changes go where prices tie, and what coding them costs.

Prints, for uniform prices (h = 7 and h = 10, n = 2 * 10**5, 5 covers, payload 0.4 bits per
element) and for the photographs of tests/data at 0.4 bpp (uniform and HILL prices, h = 10):
the share of +1 among the changes of quill.embed_ternary and of 0 -> 1 among those of
quill.embed (the tie rule, and the balanced form where this build has it, tie_seed=), each
with its distance from 1/2 in standard deviations, and distortion / bound.

    python bench/tie_share.py [--covers 5] [--n 200000]
"""

from __future__ import annotations

import argparse
import inspect
import math
import pathlib

import numpy as np
from PIL import Image

import quill

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAYLOAD = 0.4


def share(ups: int, total: int) -> str:
    p = ups / total
    z = (ups - total / 2) / math.sqrt(total / 4)
    return f"{100 * p:6.2f} % ({z:+6.1f} sigma, {total} changes)"


def ternary(covers, prices, h):
    ups = total = 0
    ratio = []
    for seed, (x, (plus, minus)) in enumerate(zip(covers, prices)):
        m = int(PAYLOAD * x.size)
        msg = np.random.default_rng(1000 + seed).integers(0, 2, m, dtype=np.uint8)
        r = quill.embed_ternary(x, msg, plus, minus, h, seed=seed)
        d = r.stego.astype(np.int64) - x.astype(np.int64)
        ups += int(np.count_nonzero(d > 0))
        total += int(np.count_nonzero(d))
        ratio.append(r.distortion / quill.ternary_bound(plus, minus, m))
    return ups, total, float(np.mean(ratio))


def binary(covers, prices, h, tie_seed):
    ups = total = 0
    ratio = []
    for seed, (x, (plus, minus)) in enumerate(zip(covers, prices)):
        # In a keyed order, as the command codes them: runs of dear elements in raster order
        # would force changes among them.
        order = np.random.default_rng(seed).permutation(x.size)
        bits = (x & 1).astype(np.uint8).reshape(-1)[order]
        price = np.minimum(plus, minus).reshape(-1)[order]
        m = int(PAYLOAD * bits.size)
        msg = np.random.default_rng(1000 + seed).integers(0, 2, m, dtype=np.uint8)
        extra = {} if tie_seed is None else {"tie_seed": tie_seed + seed}
        cost, y = quill.embed(bits, msg, price, h, **extra)
        ups += int(np.count_nonzero((y == 1) & (bits == 0)))
        total += int(np.count_nonzero(y != bits))
        ratio.append(cost / quill.binary_bound(price, m))
    return ups, total, float(np.mean(ratio))


def report(name, covers, prices, h):
    balanced = "tie_seed" in inspect.signature(quill.embed).parameters
    ups, total, ratio = ternary(covers, prices, h)
    print(f"{name:28s} h={h:2d}  +-1 +1 share    {share(ups, total)}  D/bound {ratio:.4f}")
    for label, key in [("tie rule", None)] + ([("balanced", 77)] if balanced else []):
        ups, total, ratio = binary(covers, prices, h, key)
        print(
            f"{name:28s} h={h:2d}  binary 0->1 {label:8s} {share(ups, total)}  D/bound {ratio:.4f}"
        )


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--covers", type=int, default=5)
    ap.add_argument("--n", type=int, default=200_000)
    args = ap.parse_args()
    print(f"quill {quill.__version__} from {pathlib.Path(quill.__file__).parent}")
    rng = np.random.default_rng(7)
    covers = [rng.integers(1, 255, args.n).astype(np.int32) for _ in range(args.covers)]
    uniform = [(np.ones(args.n), np.ones(args.n)) for _ in covers]
    for h in (7, 10):
        report("uniform prices", covers, uniform, h)
    camera = np.asarray(Image.open(ROOT / "tests/data/camera.png").convert("L"))
    coffee = np.asarray(Image.open(ROOT / "tests/data/coffee.png").convert("L"))
    pictures = [camera.astype(np.int32), coffee.astype(np.int32)]
    flat = [(np.where(p == 255, np.inf, 1.0), np.where(p == 0, np.inf, 1.0)) for p in pictures]
    report("photographs, uniform", pictures, flat, 10)
    report("photographs, HILL", pictures, [quill.hill(p) for p in pictures], 10)


if __name__ == "__main__":
    main()
