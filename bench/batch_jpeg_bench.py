"""Files per second of `quill batch` making stego data sets, end to end (reading, prices,
embedding, bound, writing), and the report's distortion against the bound.

    python bench/batch_jpeg_bench.py [--count 300] [--payload 0.4] [--work DIR]
                                     [--jobs embed simulate pgm] [--side-informed]

The covers are --count grey 512 x 512 pictures, crops of tests/data/camera.png mirrored at
its borders, flipped and transposed, made once under --work: JPEG files at qualities 75 to
95, and the same crops as PGM files. Each job (--jobs, all three by default) goes through
the batch with one worker thread, one worker process per core and one thread per core
(--threads), one after the other in one run; each way must give the same stego files:
  embed     J-UNIWARD, +-1 embedding at --payload bits per non-zero AC coefficient, h = 10
  simulate  the same with --simulate (the changes drawn, nothing embedded)
  pgm       S-UNIWARD, +-1 embedding at --payload bits per pixel of the PGM files
The one worker runs in the command's own process, so that the CPU time of the command (all
of it, start included, from getrusage) per file is its CPU per file. The command is the
`quill` beside this interpreter.
With --side-informed, the same crops as PNG precovers go through `quill batch --cost
si-uniward --quality 75` (the cover JPEG files written too) in the same run, with one
worker and one process per core.
"""

import argparse
import csv
import os
import resource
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


def batch(quill: str, source: Path, target: Path, payload: float, extra: list):
    """Wall seconds and CPU seconds (of the command and the children it waited for)."""
    shutil.rmtree(target, ignore_errors=True)
    argv = [quill, "batch", str(source), str(target), "--payload", str(payload), "-q", *extra]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return wall, cpu


def report(folder: Path) -> list:
    with open(folder / "report.csv", newline="") as f:
        return list(csv.DictReader(f))


def ratios(folder: Path) -> str:
    rows = report(folder)
    r = [float(x["distortion/bound"]) for x in rows if not x["error"]]
    return (
        f"distortion / bound: mean {statistics.mean(r):.4f}, max {max(r):.4f}; "
        f"{len(rows) - len(r)} files failed"
    )


JOBS = {
    "embed": (
        "grey 512 x 512 JPEG files, J-UNIWARD, +-1 embedding at {p:g} bits per non-zero AC "
        "coefficient, h = 10",
        "covers",
        ["--unit", "bpnzac", "--cost", "j-uniward"],
    ),
    "simulate": (
        "grey 512 x 512 JPEG files, J-UNIWARD, --simulate at {p:g} bits per non-zero AC "
        "coefficient",
        "covers",
        ["--unit", "bpnzac", "--cost", "j-uniward", "--simulate"],
    ),
    "pgm": (
        "grey 512 x 512 PGM files, S-UNIWARD, +-1 embedding at {p:g} bits per pixel, h = 10",
        "pgm-covers",
        ["--unit", "bpp", "--cost", "s-uniward"],
    ),
}


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--payload", type=float, default=0.4)
    p.add_argument("--work", type=Path, default=ROOT / "build/batch-jpeg-bench")
    p.add_argument("--jobs", nargs="+", choices=list(JOBS), default=list(JOBS))
    p.add_argument("--side-informed", action="store_true")
    a = p.parse_args()
    quill = str(Path(sys.executable).parent / "quill")
    make_covers(a.work / "covers", a.count)
    if "pgm" in a.jobs:
        make_covers(a.work / "pgm-covers", a.count, ".pgm")
    cores = os.cpu_count()
    out = a.work / "stego"
    ways = [
        ("1 worker", "one", ["--workers", "1", "--threads"]),
        (f"{cores} processes", "processes", []),
        (f"{cores} threads", "threads", ["--threads"]),
    ]
    print(f"{a.count} files of each job; {cores} cores")
    for job in a.jobs:
        title, covers, options = JOBS[job]
        load = os.getloadavg()
        runs = {}
        for _, name, extra in ways:
            target = out / job / name
            runs[name] = batch(quill, a.work / covers, target, a.payload, options + extra)
        files = {name: sorted((out / job / name).rglob("*.*[gm]")) for _, name, _ in ways}
        same = all(
            [f.read_bytes() for f in files[name]] == [f.read_bytes() for f in files["one"]]
            for name in files
        )
        print(
            f"{job}: {title.format(p=a.payload)}; load average before "
            f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}, after "
            + " ".join(f"{x:.1f}" for x in os.getloadavg())
        )
        one = runs["one"][0]
        for label, name, _ in ways:
            wall = runs[name][0]
            print(
                f"  {label}: {wall:.2f} s, {a.count / wall:.1f} files/s, "
                f"{one / wall:.2f} x one worker"
            )
        each = statistics.mean(float(r["seconds"]) for r in report(out / job / "one"))
        print(
            f"  one worker: {1000 * runs['one'][1] / a.count:.1f} ms of CPU per file (the "
            f"whole command), {1000 * each:.1f} ms per file (the report's seconds)"
        )
        print(
            f"  the same stego files every way: {'yes' if same else 'NO'}; "
            + ratios(out / job / "processes")
        )
    if not a.side_informed:
        return
    precovers = a.work / "precovers"
    make_covers(precovers, a.count, ".png")
    side = ["--unit", "bpnzac", "--cost", "si-uniward", "--quality", "75"]
    load = os.getloadavg()
    runs = {
        name: batch(quill, precovers, out / "si" / name, a.payload, side + extra)
        for _, name, extra in ways[:2]
    }
    print(
        "side-informed: the same crops as PNG precovers, SI-UNIWARD at quality 75 (cover JPEG "
        f"files written), {a.payload:g} bits per non-zero AC coefficient of the cover; load "
        f"average before {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}"
    )
    for label, name, _ in ways[:2]:
        wall = runs[name][0]
        print(
            f"  {label}: {wall:.2f} s, {a.count / wall:.1f} files/s, "
            f"{runs['one'][0] / wall:.2f} x one worker"
        )
    print(
        f"  one worker: {1000 * runs['one'][1] / a.count:.1f} ms of CPU per file; "
        + ratios(out / "si" / "processes")
    )


if __name__ == "__main__":
    main()
