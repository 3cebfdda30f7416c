"""`quill batch` over low and high payloads on crops of photographs: how many files fail.

    python bench/batch_payloads.py [--workers N] [--height H] [--keep DIR]

The covers are grey 256 x 256 crops of the photographs that scikit-image and matplotlib
ship (pip install scikit-image matplotlib), tiled without overlap, and crops of smooth
areas made here (a sky-like gradient and a fog of blurred noise, each with slight noise),
saved as JPEG at quality 75 and 95 (Pillow), PGM and PNG. Each set goes through
`quill batch` at 0.01 to 0.5 bits per non-zero AC coefficient (JPEG) or per pixel
(pictures); the table gives the failures and distortion / bound (mean and largest) of each.
"""

from __future__ import annotations

import argparse
import csv
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

PAYLOADS = ["0.01", "0.02", "0.05", "0.1", "0.2", "0.3", "0.4", "0.5"]
SIZE = 256


def photographs() -> list[np.ndarray]:
    import matplotlib
    import skimage

    data = Path(skimage.__file__).parent / "data"
    names = ["astronaut.png", "camera.png", "chelsea.png", "coffee.png", "rocket.jpg"]
    names += ["motorcycle_left.png", "brick.png", "grass.png", "gravel.png", "moon.png"]
    paths = [data / n for n in names]
    paths.append(Path(matplotlib.get_data_path()) / "sample_data" / "grace_hopper.jpg")
    out = []
    for p in paths:
        with Image.open(p) as im:
            out.append(np.asarray(im.convert("L")))
    return out


def smooth(seed: int) -> list[np.ndarray]:
    """A sky (a gradient across the crop) and a fog (noise blurred to a few blobs), each
    with noise of a fraction of a grey level, as a camera leaves in such areas."""
    from scipy.ndimage import gaussian_filter

    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:SIZE, 0:SIZE] / SIZE
    sky = 150 + 60 * y + 10 * x + rng.normal(0, 0.6, (SIZE, SIZE))
    fog = 180 + 400 * gaussian_filter(rng.normal(0, 1, (SIZE, SIZE)), 40)
    fog += rng.normal(0, 0.4, (SIZE, SIZE))
    return [np.clip(np.round(a), 0, 255).astype(np.uint8) for a in (sky, fog)]


def crops() -> list[np.ndarray]:
    out = []
    for picture in photographs():
        rows, cols = picture.shape[0] // SIZE, picture.shape[1] // SIZE
        for i in range(rows):
            for j in range(cols):
                out.append(picture[i * SIZE : (i + 1) * SIZE, j * SIZE : (j + 1) * SIZE])
    for seed in range(4):
        out += smooth(seed)
    return out


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--workers", type=int, default=os.cpu_count())
    p.add_argument("--height", default="10", help="the submatrix height (default 10)")
    p.add_argument("--keep", type=Path, help="write the covers and stego sets here")
    a = p.parse_args()
    root = a.keep or Path(tempfile.mkdtemp(prefix="quill-payloads-"))
    pictures = crops()
    sets = {"JPEG Q75": ("jpg", 75), "JPEG Q95": ("jpg", 95), "PGM": ("pgm", 0), "PNG": ("png", 0)}
    print(f"{len(pictures)} grey {SIZE} x {SIZE} covers per set, h = {a.height}, +-1 embedding")
    print("| set | payload | files | failed | distortion / bound, mean | largest |")
    print("| --- | --- | --- | --- | --- | --- |")
    failed_all = 0
    for name, (suffix, quality) in sets.items():
        covers = root / name.replace(" ", "")
        covers.mkdir(parents=True, exist_ok=True)
        for i, picture in enumerate(pictures):
            kw = {"quality": quality} if quality else {}
            Image.fromarray(picture).save(covers / f"c{i:03}.{suffix}", **kw)
        unit = "bpnzac" if suffix == "jpg" else "bpp"
        out = root / (covers.name + "-stego")
        argv = [sys.executable, "-m", "quill.command", "batch", str(covers), str(out)]
        argv += [
            "--payload",
            *PAYLOADS,
            "--unit",
            unit,
            "--height",
            a.height,
            "--workers",
            str(a.workers),
            "-q",
        ]
        subprocess.run(argv, check=False)
        with open(out / "report.csv", newline="") as f:
            rows = list(csv.DictReader(f))
        for payload in PAYLOADS:
            mine = [r for r in rows if r["payload"] == payload]
            bad = [r for r in mine if r["error"]]
            failed_all += len(bad)
            ratios = [float(r["distortion/bound"]) for r in mine if r["distortion/bound"]]
            mean = f"{np.mean(ratios):.3f}" if ratios else ""
            top = f"{max(ratios):.3f}" if ratios else ""
            print(f"| {name} | {payload} {unit} | {len(mine)} | {len(bad)} | {mean} | {top} |")
            for r in bad[:3]:
                print(f"|   {r['file']}: {r['error']} |", file=sys.stderr)
    print(f"{failed_all} failures in all")
    return 1 if failed_all else 0


if __name__ == "__main__":
    sys.exit(main())
