"""How detectable is +-1 embedding with uniform prices (LSB matching) and with HILL: a
small stego data set, its SRMQ1 features and the FLD ensemble's P_E.

    python examples/detect_sample.py WORK_DIR [--count N] [--size PIXELS]
        [--payload BPP...] [--splits S] [--workers W] [--seed S]

1. WORK_DIR/covers: N grey synthetic photographs (examples/make_pictures.py's pictures).
2. WORK_DIR/hill-BPP: `quill batch covers hill-BPP --payload BPP --unit bpp --cost hill`.
3. WORK_DIR/uniform-BPP: the same payload with quill.embed_ternary and every price 1 (the
   command has no uniform cost), the message drawn from --seed and the file's index.
4. SRMQ1 features of each folder (quill.features.srmq1, in W processes), kept in
   WORK_DIR/*.npy so that a rerun reuses them.
5. quill.ensemble.error for each scheme and payload over S seeded 50/50 splits of the
   pictures.

Prints one row per scheme: P_E (min over thresholds of (P_FA + P_MD) / 2 on the held-out
pairs) averaged over the splits, its spread (their standard deviation), P_E at the
majority vote, and the median d_sub and L that the out-of-bag search chose. These are
small-sample figures on synthetic pictures, not the field's standard data sets.
"""

import argparse
import multiprocessing
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image

import quill
from quill import ensemble, features

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_pictures import picture  # noqa: E402


def make_cover(args):
    path, seed, size = args
    if not path.exists():
        Image.fromarray(picture(seed, size, 1)).save(path)


def embed_uniform(args):
    cover_path, out_path, payload, seed = args
    if out_path.exists():
        return
    x = np.asarray(Image.open(cover_path))
    m = round(payload * x.size)
    message = np.random.default_rng(seed).integers(0, 2, size=m, dtype=np.uint8)
    ones = np.ones(x.shape)
    result = quill.embed_ternary(x, message, ones, ones, seed=seed)
    Image.fromarray(np.asarray(result.stego, dtype=np.uint8).reshape(x.shape)).save(out_path)


def srmq1_of(path):
    return features.srmq1(np.asarray(Image.open(path))).astype(np.float32)


def evaluate(args):
    cover_path, stego_path, splits, seed = args
    return ensemble.error(np.load(cover_path), np.load(stego_path), splits=splits, seed=seed)


def feature_table(folder: Path, names, cache: Path, workers: int) -> np.ndarray:
    if cache.exists():
        table = np.load(cache)
        if table.shape[0] == len(names):
            return table
    with ProcessPoolExecutor(workers) as pool:
        rows = list(pool.map(srmq1_of, [folder / n for n in names], chunksize=4))
    table = np.stack(rows)
    np.save(cache, table)
    return table


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("work", type=Path)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--size", type=int, default=256)
    p.add_argument("--payload", type=float, nargs="+", default=[0.4])
    p.add_argument("--splits", type=int, default=10)
    p.add_argument("--workers", type=int, default=os.cpu_count())
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    covers = a.work / "covers"
    covers.mkdir(parents=True, exist_ok=True)
    names = [f"pic{i:05}.png" for i in range(a.count)]
    start = time.perf_counter()
    with ThreadPoolExecutor(a.workers) as pool:
        list(pool.map(make_cover, [(covers / n, i, a.size) for i, n in enumerate(names)]))
    quill_command = shutil.which("quill") or "quill"
    schemes = []
    for payload in a.payload:
        hill = a.work / f"hill-{payload:g}"
        subprocess.run(
            [quill_command, "batch", str(covers), str(hill), "--payload", str(payload),
             "--unit", "bpp", "--cost", "hill", "--seed", str(a.seed), "--workers",
             str(a.workers), "--quiet"],
            check=True,
        )  # fmt: skip
        uniform = a.work / f"uniform-{payload:g}"
        uniform.mkdir(exist_ok=True)
        jobs = [
            (covers / n, uniform / n, payload, a.seed * 1_000_003 + i) for i, n in enumerate(names)
        ]
        with ThreadPoolExecutor(a.workers) as pool:
            list(pool.map(embed_uniform, jobs))
        schemes += [("uniform", payload, uniform), ("hill", payload, hill)]
    made = time.perf_counter()
    cover_table = feature_table(covers, names, a.work / "srmq1-covers.npy", a.workers)
    for _, _, folder in schemes:
        feature_table(folder, names, a.work / f"srmq1-{folder.name}.npy", a.workers)
    extracted = time.perf_counter()
    # One process per scheme, each with one BLAS thread: the learners' matrices are small,
    # and the threads of several at once only get in each other's way.
    os.environ["OPENBLAS_NUM_THREADS"] = os.environ["OMP_NUM_THREADS"] = "1"
    jobs = [
        (a.work / "srmq1-covers.npy", a.work / f"srmq1-{folder.name}.npy", a.splits, a.seed)
        for _, _, folder in schemes
    ]
    spawn = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(min(a.workers, len(jobs)), mp_context=spawn) as pool:
        results = list(pool.map(evaluate, jobs))
    print(f"{a.count} grey synthetic pictures {a.size} x {a.size}, +-1 embedding, SRMQ1 "
          f"({cover_table.shape[1]} features), {a.splits} splits of {a.count // 2} training / "
          f"{a.count - a.count // 2} testing pictures")  # fmt: skip
    print(f"{'prices':<10}{'bpp':>5}{'P_E':>8}{'spread':>9}{'P_E vote':>10}{'d_sub':>7}{'L':>5}")
    for (scheme, payload, _), r in zip(schemes, results):
        print(f"{scheme:<10}{payload:>5g}{r.pe:>8.4f}{r.spread:>9.4f}{r.pe_vote:>10.4f}"
              f"{int(np.median(r.d_sub)):>7}{int(np.median(r.learners)):>5}",
              flush=True)  # fmt: skip
    done = time.perf_counter()
    print(f"({made - start:.0f} s data set, {extracted - made:.0f} s features, "
          f"{done - extracted:.0f} s ensembles, {a.workers} workers)", file=sys.stderr)  # fmt: skip


if __name__ == "__main__":
    main()
