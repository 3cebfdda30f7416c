"""Mutants of small covers through `quill capacity` and `quill hide`: each outcome must be
status 0, or one line on standard error with a documented status (never 70); a PNG that is
accepted must be whole (its chunks' CRCs, its zlib stream and IHDR's rows agree).

    python scripts/hostile_files.py [--mutants N] [--seed S] [--jobs J]

run with the Python that has quill installed (its `quill` script beside it). Prints one row
per format: mutants, outcomes by status, failures that were not one line, statuses 70, and
damaged PNGs that were accepted.
"""

import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

import numpy as np
from PIL import Image


def picture(rows, cols, channels, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    planes = [
        np.clip(
            128 + 80 * np.sin(x / (5 + c)) * np.cos(y / 7) + rng.normal(0, 12, (rows, cols)), 0, 255
        )
        for c in range(channels)
    ]
    out = np.stack(planes, axis=2) if channels > 1 else planes[0]
    return out.astype(np.uint8)


COVERS = {
    "PNG": lambda d: Image.fromarray(picture(96, 128, 3, 1)).save(d / "c.png"),
    "TIFF": lambda d: Image.fromarray(picture(96, 128, 1, 2)).save(
        d / "c.tif", compression="tiff_lzw"
    ),
    "BMP": lambda d: Image.fromarray(picture(96, 128, 3, 3)).save(d / "c.bmp"),
    "PGM": lambda d: Image.fromarray(picture(96, 128, 1, 4)).save(d / "c.pgm"),
}


def mutate(data: bytes, rng) -> bytes:
    b = bytearray(data)
    kind = rng.integers(4)
    if kind == 0:  # flip a few bits
        for _ in range(rng.integers(1, 4)):
            i = rng.integers(len(b))
            b[i] ^= 1 << rng.integers(8)
    elif kind == 1:  # cut short
        b = b[: rng.integers(8, len(b))]
    elif kind == 2:  # a run of bytes overwritten
        i = rng.integers(len(b))
        b[i : i + rng.integers(1, 64)] = rng.integers(0, 256, 64, dtype=np.uint8).tobytes()[
            : len(b[i : i + 64])
        ]
    else:  # a byte of the header area set to an extreme
        i = rng.integers(min(64, len(b)))
        b[i] = int(rng.choice([0, 255]))
    return bytes(b)


def png_whole(data: bytes) -> bool:
    at, stream, head = 8, b"", None
    while at + 12 <= len(data):
        n = int.from_bytes(data[at : at + 4], "big")
        cid, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + n]
        if at + 12 + n > len(data) or zlib.crc32(cid + body) != int.from_bytes(
            data[at + 8 + n : at + 12 + n], "big"
        ):
            return False
        if cid == b"IHDR":
            head = body
        elif cid == b"IDAT":
            stream += body
        elif cid == b"IEND":
            try:
                raw = zlib.decompress(stream)
            except zlib.error:
                return False
            cols, rows = int.from_bytes(head[:4], "big"), int.from_bytes(head[4:8], "big")
            return head[12] == 0 and len(raw) == rows * (1 + cols * 3)
        at += 12 + n
    return False


def run(quill, argv):
    env = dict(os.environ, QUILL_SCRYPT_LOG2N="4")
    done = subprocess.run([quill] + argv, capture_output=True, env=env, timeout=300)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mutants", type=int, default=50)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    quill = str(Path(sys.executable).with_name("quill"))
    rng = np.random.default_rng(a.seed)
    with tempfile.TemporaryDirectory() as folder:
        d = Path(folder)
        jobs = []
        for fmt, make in COVERS.items():
            make(d)
            cover = next(d.glob("c.*"))
            data = cover.read_bytes()
            cover.rename(d / f"orig-{fmt}{cover.suffix}")
            for i in range(a.mutants):
                m = d / f"m-{fmt}-{i}{cover.suffix}"
                m.write_bytes(mutate(data, rng))
                jobs.append((fmt, m))

        def check(job):
            fmt, m = job
            out = m.with_name("o-" + m.name)
            c = run(quill, ["capacity", str(m)])
            h = run(quill, ["hide", str(m), str(out), "-k", "k", "--text", "hi", "-q"])
            invented = fmt == "PNG" and 0 in (c[0], h[0]) and not png_whole(m.read_bytes())
            return fmt, [c, h], invented

        rows = collections.defaultdict(
            lambda: {
                "mutants": 0,
                "status": collections.Counter(),
                "lines": 0,
                "70": 0,
                "invented": 0,
            }
        )
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for fmt, outcomes, invented in pool.map(check, jobs):
                r = rows[fmt]
                r["mutants"] += 1
                r["invented"] += invented
                for status, err in outcomes:
                    r["status"][status] += 1
                    r["70"] += status == 70
                    r["lines"] += (status != 0 and err.count("\n") != 1) or (
                        status == 0 and err != ""
                    )
    print(
        "| format | mutants | runs by status (capacity and hide) | not one line | status 70 | damaged PNG accepted |"
    )
    print("|---|---|---|---|---|---|")
    for fmt, r in rows.items():
        statuses = ", ".join(f"{k}: {v}" for k, v in sorted(r["status"].items()))
        print(
            f"| {fmt} | {r['mutants']} | {statuses} | {r['lines']} | {r['70']} | {r['invented']} |"
        )


if __name__ == "__main__":
    main()
