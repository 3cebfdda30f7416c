"""Speed of quill's cost functions against plain numpy/scipy versions of the same
definitions (bench/costs_numpy.py), measured side by side in one run, on one core.

    python bench/costs_bench.py [--rounds N] [--big] [--numpy-big]

Rows: each cost on the 512 x 512 photograph of tests/data (JPEG costs on its coefficients
at quality 75), and with --big on a 12-megapixel picture (4000 x 3000, the photograph
tiled with mirrored copies); --numpy-big also times the numpy versions there (slow). Each
figure is the best of N rounds in milliseconds.
"""

import os

# One core for numpy as for quill: set before numpy loads its BLAS.
for _v in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_v, "1")

import argparse  # noqa: E402
import platform  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import quill  # noqa: E402
from quill import costs  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import costs_numpy as plain  # noqa: E402


def cpu_name() -> str:
    fields = {}
    try:
        for line in open("/proc/cpuinfo"):
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or "unknown CPU"
    family = fields.get("cpu family")
    return f"{name}, CPU family {family}" if family else name


def best(f, rounds: int) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return 1000 * min(times)


def rows(picture: np.ndarray, q: np.ndarray):
    c = plain.quantise(picture, q)
    return [
        ("S-UNIWARD", lambda: costs.s_uniward(picture), lambda: plain.s_uniward(picture)),
        ("WOW", lambda: costs.wow(picture), lambda: plain.wow(picture)),
        ("HILL", lambda: costs.hill(picture), None),
        ("MiPOD 0.4 bpp", lambda: costs.mipod(picture, 0.4), lambda: plain.mipod(picture, 0.4)),
        ("J-UNIWARD", lambda: costs.j_uniward(c, q), lambda: plain.j_uniward(c, q)),
        ("UERD", lambda: costs.uerd(c, q), lambda: plain.uerd(c, q)),
        ("SI-UNIWARD", lambda: costs.si_uniward(picture, q), lambda: plain.si_uniward(picture, q)),
    ]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big", action="store_true", help="also a 12-megapixel picture")
    parser.add_argument("--numpy-big", action="store_true", help="numpy on it too (slow)")
    args = parser.parse_args()
    photo = np.asarray(Image.open(HERE.parent / "tests/data/camera.png"))
    q = plain.quality_table(75)
    sizes = [("512 x 512", photo, True)]
    if args.big:
        tiled = np.block([[photo, photo[:, ::-1]], [photo[::-1], photo[::-1, ::-1]]])
        big = np.tile(tiled, (3, 4))[:3000, :4000].copy()
        sizes.append(("4000 x 3000", big, args.numpy_big))
    print(
        f"quill {quill.__version__} cost functions, one core; {cpu_name()}; "
        f"best of {args.rounds} rounds (numpy: best of 2)"
    )
    print(f"{'cost':<15} {'picture':<12} {'quill ms':>10} {'numpy ms':>10} {'ratio':>7}")
    for size, picture, with_numpy in sizes:
        for name, fast, slow in rows(picture, q):
            t_fast = best(fast, args.rounds)
            if with_numpy and slow is not None:
                t_slow = best(slow, 2)
                print(
                    f"{name:<15} {size:<12} {t_fast:>10.2f} {t_slow:>10.1f} "
                    f"{t_slow / t_fast:>6.1f}x"
                )
            else:
                print(f"{name:<15} {size:<12} {t_fast:>10.2f} {'-':>10} {'-':>7}")


if __name__ == "__main__":
    main()
