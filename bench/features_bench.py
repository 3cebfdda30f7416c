"""Time of the feature sets of quill.features on one core: the plain numpy references and,
side by side in the same run, the core's kernels where a set has them (DCTR).

    python bench/features_bench.py [--rounds N]

Rows: SRM and SRMQ1 of the 512 x 512 photograph of tests/data, DCTR and GFR of its
coefficients at quality 75 (the picture compressed with the IJG table, in numpy). Each
figure is the best of N rounds in milliseconds, with numpy's BLAS on one thread; the core
runs its fastest form (QUILL_FORM caps it).
"""

import os

# One core: set before numpy loads its BLAS.
for _v in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_v, "1")

import argparse  # noqa: E402
import sys  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import quill  # noqa: E402
from quill import features  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from costs_bench import best, cpu_name  # noqa: E402


def coefficients(picture: np.ndarray, table: np.ndarray) -> np.ndarray:
    """The picture's quantised block DCT with the table: round(T (X - 128) T' / q)."""
    t = features._dct_matrix()
    rows, cols = picture.shape
    blocks = (
        (picture.astype(np.float64) - 128).reshape(rows // 8, 8, cols // 8, 8).transpose(0, 2, 1, 3)
    )
    return np.round(t @ blocks @ t.T / table).astype(np.int16)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()
    x = np.asarray(Image.open(HERE.parent / "tests" / "data" / "camera.png").convert("L"))
    table = features._ijg_table(75)
    c = coefficients(x, table)
    print(
        f"quill {quill.__version__} feature sets, one core; {cpu_name()}; "
        f"best of {a.rounds} rounds; core form {quill._quill.features_form()}"
    )
    print(
        f"{'features':<10}{'dimension':>10}   {'picture':<12}{'numpy ms':>10}{'core ms':>10}"
        f"{'numpy / core':>14}"
    )
    for name, f, core in (
        ("SRM", lambda: features.srm(x), None),
        ("SRMQ1", lambda: features.srmq1(x), None),
        ("DCTR", lambda: features.dctr_reference(c, table), lambda: features.dctr(c, table)),
        ("GFR", lambda: features.gfr(c, table), None),
    ):
        ms = best(f, a.rounds)
        line = f"{name:<10}{f().size:>10,}   {'512 x 512':<12}{ms:>10.0f}"
        if core is not None:
            core_ms = best(core, max(a.rounds, 10))
            line += f"{core_ms:>10.1f}{ms / core_ms:>13.0f}x"
        else:
            line += f"{'-':>10}{'-':>14}"
        print(line)


if __name__ == "__main__":
    main()
