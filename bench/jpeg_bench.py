#!/usr/bin/env python3
"""Reading and writing a large JPEG file: quill's libjpeg module (quill._jpeg) against the
Python entropy coder it replaced (python/quill/command/jpegfile.py, taken from git at
--baseline) with jpeglib's reader, side by side in one run.

    python bench/jpeg_bench.py [--size 4000x3000] [--rounds 5] [--baseline f4f0f88]

The cover is a photograph-like colour picture (tests/data/coffee.png tiled and mirrored to
--size, with a little noise) saved by Pillow as progressive and as baseline JPEG at quality
90, 4:2:0. Each round times, in turns: reading (jpegfile.parse and jpeglib.read_dct against
quill's read) and writing the cover's coefficients with about 1 % of the AC coefficients
changed by ±1 (jpegfile.write against quill's write). Both writers' files are checked to
hold the same coefficients. Prints the best and the median of the rounds and their ratio.
Needs the installed quill package, jpeglib and git.
"""

import argparse
import importlib.util
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent


def old_module(revision: str):
    """jpegfile.py as it was at ``revision``."""
    source = subprocess.run(
        ["git", "-C", str(ROOT), "show", f"{revision}:python/quill/command/jpegfile.py"],
        check=True,
        capture_output=True,
    ).stdout
    folder = tempfile.mkdtemp(prefix="quill-jpegfile-")
    path = Path(folder) / "jpegfile_old.py"
    path.write_bytes(source)
    found = importlib.util.spec_from_file_location("jpegfile_old", path)
    module = importlib.util.module_from_spec(found)
    sys.modules["jpegfile_old"] = module  # dataclasses look their module up
    found.loader.exec_module(module)
    return module


def picture(columns: int, rows: int) -> Image.Image:
    tile = np.asarray(Image.open(ROOT / "tests/data/coffee.png").convert("RGB"))
    tile = np.concatenate([tile, tile[:, ::-1]], axis=1)
    tile = np.concatenate([tile, tile[::-1]], axis=0)
    reps = (-(-rows // tile.shape[0]), -(-columns // tile.shape[1]), 1)
    big = np.tile(tile, reps)[:rows, :columns].astype(np.int16)
    noise = np.random.default_rng(3).integers(-2, 3, big.shape)
    return Image.fromarray(np.clip(big + noise, 0, 255).astype(np.uint8))


def timed(call):
    start = time.perf_counter()
    out = call()
    return time.perf_counter() - start, out


def jpeglib_components(jpeglib, path):
    j = jpeglib.read_dct(str(path))
    parts = [j.Y] + ([j.Cb, j.Cr] if j.has_chrominance else [])
    return [np.array(c) for c in parts]


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="4000x3000")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--baseline", default="f4f0f88", help="revision with jpegfile.py")
    args = ap.parse_args()
    import jpeglib

    from quill.command import jpeg

    old = old_module(args.baseline)
    columns, rows = map(int, args.size.split("x"))
    work = Path(tempfile.mkdtemp(prefix="quill-jpeg-bench-"))
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(
        f"{columns} x {rows} colour, quality 90, 4:2:0; {args.rounds} rounds in turns; "
        f"load average {load}"
    )
    print(f"{'file':12} {'step':6} {'before (s)':>18} {'quill._jpeg (s)':>18} {'ratio':>8}")
    image = picture(columns, rows)
    status = 0
    for kind in ("progressive", "baseline"):
        out = io.BytesIO()
        image.save(out, "JPEG", quality=90, progressive=kind == "progressive")
        data = out.getvalue()
        path = work / f"{kind}.jpg"
        path.write_bytes(data)
        cover = jpeg.read(data)
        rng = np.random.default_rng(5)
        changed = []
        for c in cover.coefficients:
            d = c.copy()
            flip = rng.random(d.shape) < 0.01
            flip[:, :, 0, 0] = False
            d[flip] += np.where(d[flip] > 0, -1, 1).astype(d.dtype)
            changed.append(d)
        times = {"read": ([], []), "write": ([], [])}
        for _ in range(args.rounds):
            t, _ = timed(lambda: (old.parse(data), jpeglib_components(jpeglib, path)))
            times["read"][0].append(t)
            t, _ = timed(lambda: jpeg.read(data))
            times["read"][1].append(t)
            structure = old.parse(data)
            t, before = timed(lambda: old.write(structure, changed))
            times["write"][0].append(t)
            t, ours = timed(lambda: jpeg.write(cover, changed))
            times["write"][1].append(t)
        same = all(np.array_equal(a, b) for a, b in zip(jpeg.read(before).coefficients, changed))
        same = same and all(
            np.array_equal(a, b) for a, b in zip(jpeg.read(ours).coefficients, changed)
        )
        if not same:
            print("the files written do not hold the changed coefficients", file=sys.stderr)
            status = 1
        for step, (a, b) in times.items():
            for what, f in (("best", min), ("median", statistics.median)):
                print(
                    f"{kind:12} {step:6} {what + ' ' + format(f(a), '.3f'):>18} "
                    f"{format(f(b), '.3f'):>18} {f(a) / f(b):7.1f}x"
                )
        print(
            f"{kind:12} files written: before {len(before)} bytes, quill._jpeg {len(ours)} "
            f"bytes, {'the same bytes' if before == ours else 'different bytes'}"
        )
    for p in work.iterdir():
        os.unlink(p)
    os.rmdir(work)
    return status


if __name__ == "__main__":
    sys.exit(main())
