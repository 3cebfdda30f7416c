"""Files per second of `quill batch` making a J-UNIWARD stego data set, end to end (reading,
prices, embedding, bound, writing), and the report's distortion against the +-1 bound.

    python bench/batch_jpeg_bench.py [--count 300] [--payload 0.4] [--work DIR] [--side-informed]

The covers are --count grey 512 x 512 JPEG files, crops of tests/data/camera.png mirrored
at its borders, flipped and transposed, at qualities 75 to 95, made once under --work. The
same set goes through the batch with one worker process, one worker process per core and
one thread per core (--threads), one after the other in one run; each must give the same
stego files. The command is the `quill` beside this interpreter.
With --side-informed, the same crops as PNG precovers go through `quill batch --cost
si-uniward --quality 75` (the cover JPEG files written too) in the same run, with one
worker process and one per core, and each gets its ratio to the J-UNIWARD data set's files
per second.
"""

import argparse
import csv
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent


def make_covers(folder: Path, count: int, suffix: str = ".jpg") -> None:
    if folder.is_dir() and len(list(folder.glob("*" + suffix))) == count:
        return
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    x = np.array(Image.open(ROOT / "tests/data/camera.png").convert("L"))
    big = np.pad(x, 256, mode="symmetric")
    rng = np.random.default_rng(0)
    for i in range(count):
        r, c = rng.integers(0, big.shape[0] - 511, 2)
        y = big[r : r + 512, c : c + 512]
        y = y[:, ::-1] if i & 1 else y
        y = y[::-1] if i & 2 else y
        y = y.T if i & 4 else y
        picture = Image.fromarray(np.ascontiguousarray(y))
        if suffix == ".jpg":
            picture.save(folder / f"{i:04d}.jpg", quality=75 + i % 21)
        else:
            picture.save(folder / f"{i:04d}{suffix}")


def batch(quill: str, source: Path, target: Path, payload: float, extra: list) -> float:
    shutil.rmtree(target, ignore_errors=True)
    argv = [quill, "batch", str(source), str(target), "--payload", str(payload)]
    argv += ["--unit", "bpnzac", "-q", *extra]
    argv += [] if "--cost" in extra else ["--cost", "j-uniward"]
    start = time.perf_counter()
    subprocess.run(argv, check=True)
    return time.perf_counter() - start


def report(folder: Path) -> list:
    with open(folder / "report.csv", newline="") as f:
        return list(csv.DictReader(f))


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--payload", type=float, default=0.4)
    p.add_argument("--work", type=Path, default=ROOT / "build/batch-jpeg-bench")
    p.add_argument("--side-informed", action="store_true")
    a = p.parse_args()
    quill = str(Path(sys.executable).parent / "quill")
    covers = a.work / "covers"
    make_covers(covers, a.count)
    load = os.getloadavg()
    cores = os.cpu_count()
    ways = [
        ("1 worker process", "one", ["--workers", "1"]),
        (f"{cores} worker processes", "processes", []),
        (f"{cores} threads", "threads", ["--threads"]),
    ]
    walls = {name: batch(quill, covers, a.work / name, a.payload, extra) for _, name, extra in ways}
    side = ["--cost", "si-uniward", "--quality", "75"]
    sides = [
        ("1 worker process", "si-one", ["--workers", "1", *side]),
        (f"{cores} worker processes", "si-processes", side),
    ]
    if a.side_informed:
        precovers = a.work / "precovers"
        make_covers(precovers, a.count, ".png")
        for _, name, extra in sides:
            walls[name] = batch(quill, precovers, a.work / name, a.payload, extra)
    files = {name: sorted((a.work / name).rglob("*.jpg")) for _, name, _ in ways}
    same = all(
        [f.read_bytes() for f in files[name]] == [f.read_bytes() for f in files["one"]]
        for name in files
    )
    rows = report(a.work / "processes")
    each = statistics.mean(float(r["seconds"]) for r in report(a.work / "one"))
    ratios = [float(r["distortion/bound"]) for r in rows if not r["error"]]
    print(
        f"{a.count} grey 512 x 512 JPEG files, J-UNIWARD at {a.payload:g} bits per non-zero AC "
        f"coefficient, h = 10; {cores} cores, load average before "
        f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"
    )
    for label, name, _ in ways:
        rate = a.count / walls[name]
        print(
            f"{label}: {walls[name]:.2f} s, {rate:.1f} files/s, "
            f"{walls['one'] / walls[name]:.2f} x one worker"
        )
    print(f"one worker: {1000 * each:.1f} ms per file (the report's seconds)")
    print(f"the same stego files every way: {'yes' if same else 'NO'}")
    print(
        f"distortion / bound: mean {statistics.mean(ratios):.4f}, "
        f"max {max(ratios):.4f}; {len(rows) - len(ratios)} files failed"
    )
    if not a.side_informed:
        return
    print(
        "the same crops as PNG precovers, SI-UNIWARD at quality 75 (cover JPEG files written), "
        f"{a.payload:g} bits per non-zero AC coefficient of the cover:"
    )
    for (label, name, _), (_, j_name, _) in zip(sides, ways):
        print(
            f"{label}: {walls[name]:.2f} s, {a.count / walls[name]:.1f} files/s, "
            f"{walls[j_name] / walls[name]:.2f} of J-UNIWARD's files per second"
        )
    each = statistics.mean(float(r["seconds"]) for r in report(a.work / "si-one"))
    rows = report(a.work / "si-processes")
    ratios = [float(r["distortion/bound"]) for r in rows if not r["error"]]
    print(f"one worker: {1000 * each:.1f} ms per file (the report's seconds)")
    print(
        f"distortion / bound: mean {statistics.mean(ratios):.4f}, "
        f"max {max(ratios):.4f}; {len(rows) - len(ratios)} files failed"
    )


if __name__ == "__main__":
    main()
