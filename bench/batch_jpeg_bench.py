"""Files per second of `quill batch` making a J-UNIWARD stego data set, end to end (reading,
prices, embedding, bound, writing), and the report's distortion against the +-1 bound; with
--side-informed, an SI-UNIWARD data set of the same crops as PNG precovers (compressed at
quality 75, the cover JPEG files written too) in the same run, and the ratio of the two.

    python bench/batch_jpeg_bench.py [--count 1000] [--single 50] [--payload 0.4] [--work DIR]
                                     [--side-informed]

The covers are --count grey 512 x 512 JPEG files, crops of tests/data/camera.png mirrored
at its borders, flipped and transposed, at qualities 75 to 95, made once under --work. The
batch runs with one thread per core, then with --workers 1 on the first --single files
(the time per file on one core, from the report's seconds). The command is the `quill` beside this interpreter.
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


def batch(quill: str, source: Path, target: Path, payload: float, workers, cost="j-uniward"):
    shutil.rmtree(target, ignore_errors=True)
    argv = [quill, "batch", str(source), str(target), "--payload", str(payload)]
    argv += ["--unit", "bpnzac", "--cost", cost, "-q"]
    argv += ["--quality", "75"] if cost == "si-uniward" else []
    argv += ["--workers", str(workers)] if workers else []
    start = time.perf_counter()
    subprocess.run(argv, check=True)
    return time.perf_counter() - start


def report(folder: Path) -> list:
    with open(folder / "report.csv", newline="") as f:
        return list(csv.DictReader(f))


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--single", type=int, default=50)
    p.add_argument("--payload", type=float, default=0.4)
    p.add_argument("--work", type=Path, default=ROOT / "build/batch-jpeg-bench")
    p.add_argument("--side-informed", action="store_true")
    a = p.parse_args()
    quill = str(Path(sys.executable).parent / "quill")
    covers = a.work / "covers"
    make_covers(covers, a.count)
    few = a.work / "few"
    shutil.rmtree(few, ignore_errors=True)
    few.mkdir()
    for f in sorted(covers.iterdir())[: a.single]:
        os.link(f, few / f.name)
    load = os.getloadavg()
    wall = batch(quill, covers, a.work / "stego", a.payload, None)
    one = batch(quill, few, a.work / "stego-one", a.payload, 1)
    rows, single = (report(a.work / d) for d in ("stego", "stego-one"))
    each = statistics.mean(float(r["seconds"]) for r in single)
    ratios = [float(r["distortion/bound"]) for r in rows if not r["error"]]
    print(
        f"{a.count} grey 512 x 512 JPEG files, J-UNIWARD at {a.payload:g} bits per non-zero AC "
        f"coefficient, h = 10; {os.cpu_count()} cores, load average before "
        f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"
    )
    print(f"one thread per core: {wall:.2f} s, {a.count / wall:.1f} files/s")
    print(
        f"--workers 1, {a.single} files: {one:.2f} s with the start, "
        f"{1000 * each:.1f} ms per file (the report's seconds)"
    )
    print(
        f"distortion / bound: mean {statistics.mean(ratios):.4f}, "
        f"max {max(ratios):.4f}; {len(rows) - len(ratios)} files failed"
    )
    if not a.side_informed:
        return
    precovers = a.work / "precovers"
    make_covers(precovers, a.count, ".png")
    few = a.work / "few-precovers"
    shutil.rmtree(few, ignore_errors=True)
    few.mkdir()
    for f in sorted(precovers.iterdir())[: a.single]:
        os.link(f, few / f.name)
    side = batch(quill, precovers, a.work / "stego-si", a.payload, None, "si-uniward")
    side_one = batch(quill, few, a.work / "stego-si-one", a.payload, 1, "si-uniward")
    rows = report(a.work / "stego-si")
    each_side = statistics.mean(float(r["seconds"]) for r in report(a.work / "stego-si-one"))
    ratios = [float(r["distortion/bound"]) for r in rows if not r["error"]]
    print(
        f"the same crops as PNG precovers, SI-UNIWARD at quality 75, {a.payload:g} bits per "
        "non-zero AC coefficient of the cover:"
    )
    print(
        f"one thread per core: {side:.2f} s, {a.count / side:.1f} files/s, "
        f"{wall / side:.2f} of J-UNIWARD's files per second"
    )
    print(
        f"--workers 1, {a.single} files: {side_one:.2f} s with the start, "
        f"{1000 * each_side:.1f} ms per file (the report's seconds)"
    )
    print(
        f"distortion / bound: mean {statistics.mean(ratios):.4f}, "
        f"max {max(ratios):.4f}; {len(rows) - len(ratios)} files failed"
    )


if __name__ == "__main__":
    main()
