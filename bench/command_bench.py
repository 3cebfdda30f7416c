"""Time and peak memory of `quill hide` and `quill reveal` on one large picture, for one or
more Python interpreters that have quill installed, run in turns (side by side).

    python3 bench/command_bench.py --python build/venv-a/bin/python --python build/venv-b/bin/python

Run by scripts/command-bench, which installs the working tree and a baseline revision. The
cover is a deterministic synthetic colour photograph (smooth shading, grain of varying
strength, a clipped highlight), written once as PNG (--format: or as a baseline or progressive
JPEG file of quality 90); each run hides a text of --text-bytes
bytes with the real key stretching and reads it back. The fastest round counts; the peak is
the largest resident size of the command's process.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def make_picture(path: Path, rows: int, cols: int) -> None:
    import numpy as np
    from PIL import Image
    from scipy import ndimage

    rng = np.random.default_rng(1)
    shade = ndimage.zoom(ndimage.gaussian_filter(rng.normal(0, 1, (rows // 8, cols // 8)), 6), 8)
    shade = (shade - shade.mean()) / shade.std()
    strength = ndimage.zoom(rng.uniform(0.2, 1.0, (rows // 250, cols // 250)), 250, order=1)
    planes = []
    for c in range(3):
        grain = ndimage.gaussian_filter(rng.normal(0, 1, (rows, cols)), 0.8)
        planes.append(128 + 40 * shade + 25 * strength * grain / grain.std() + 8 * c)
    x = np.stack(planes, axis=2)
    x[: rows // 10, -cols // 10 :] = 255
    picture = Image.fromarray(np.clip(np.rint(x), 0, 255).astype(np.uint8))
    picture.save(path, **SAVE[path.name.split(".", 1)[1]])


# How the cover is written for each --format: its name's suffix after "cover-SIZE.", and
# the options of Image.save.
SAVE = {"png": {}, "jpg": {"quality": 90}, "p.jpg": {"quality": 90, "progressive": True}}
FORMATS = {"png": "png", "jpeg": "jpg", "progressive-jpeg": "p.jpg"}


def run(argv: list[str]) -> tuple[float, float, bytes]:
    """Wall seconds, peak resident MiB and standard output of one command."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        seconds = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if p.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed: {err.read().decode(errors='replace')}")
        return seconds, usage.ru_maxrss / 1024, out.read()


def main() -> int:
    ap = argparse.ArgumentParser(prog="command_bench")
    ap.add_argument("--python", action="append", required=True, help="an interpreter with quill")
    ap.add_argument("--label", action="append", help="a name for each --python")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size", default="4000x3000", help="COLSxROWS of the cover")
    ap.add_argument("--text-bytes", type=int, default=33)
    ap.add_argument("--work", type=Path, default=Path("build/command-bench"))
    ap.add_argument("--format", choices=sorted(FORMATS), default="png", help="of the cover")
    a = ap.parse_args()
    labels = a.label or a.python
    cols, rows = map(int, a.size.split("x"))
    a.work.mkdir(parents=True, exist_ok=True)
    cover = a.work / f"cover-{cols}x{rows}.{FORMATS[a.format]}"
    if not cover.exists():
        # In a process of its own: a child forked from a large process would count the
        # parent's pages in its peak.
        subprocess.run([a.python[0], __file__, "--make", str(cover), a.size], check=True)
    text = ("Meet me at the old mill at six. " * (a.text_bytes // 32 + 1))[: a.text_bytes]
    best = {label: {} for label in labels}
    for r in range(a.rounds):
        for py, label in zip(a.python, labels):
            stego = a.work / f"stego-{labels.index(label)}{cover.suffix}"
            base = [py, "-m", "quill.command"]
            stego.unlink(missing_ok=True)  # older revisions have no --force
            hide = run(base + ["hide", str(cover), str(stego), "--key", "bench", "--text", text])
            reveal = run(base + ["reveal", str(stego), "--key", "bench"])
            if reveal[2].decode().rstrip("\n") != text:
                sys.exit(f"{label}: reveal gave back another text")
            for name, (seconds, peak, _) in (("hide", hide), ("reveal", reveal)):
                old = best[label].get(name, (float("inf"), 0.0))
                best[label][name] = (min(old[0], seconds), max(old[1], peak))
            print(
                f"round {r + 1}: {label}: hide {hide[0]:.2f} s, reveal {reveal[0]:.2f} s",
                file=sys.stderr,
            )
    print(
        f"{a.text_bytes}-byte text in a {cols} x {rows} colour {a.format.upper()} "
        f"({cover.stat().st_size} bytes), "
        f"best of {a.rounds} rounds; load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())
    )
    print(
        f"{'':24} {'hide s':>8} {'peak MiB':>9} {'reveal s':>9} {'peak MiB':>9} {'hide ratio':>10}"
    )
    first = best[labels[0]]["hide"][0]
    for label in labels:
        h, v = best[label]["hide"], best[label]["reveal"]
        print(f"{label:24} {h[0]:8.2f} {h[1]:9.0f} {v[0]:9.2f} {v[1]:9.0f} {first / h[0]:10.2f}")
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--make"]:
        cols, rows = map(int, sys.argv[3].split("x"))
        make_picture(Path(sys.argv[2]), rows, cols)
        raise SystemExit(0)
    raise SystemExit(main())
