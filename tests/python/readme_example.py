"""The README's Python example: found in README.md, run as written on a picture made here.

    python tests/python/readme_example.py     # prints what the example prints

scripts/readme-samples puts that output into the README; test_readme.py checks both.
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

README = Path(__file__).resolve().parents[2] / "README.md"
MARKER = "<!-- python example"


def example_code(readme):
    """The first python code block after the marker line."""
    found = re.search(re.escape(MARKER) + r".*?\n```python\n(.*?)\n```\n", readme, re.S)
    if not found:
        raise LookupError(f"no ```python block after {MARKER!r} in README.md")
    return found.group(1) + "\n"


def sample(readme, command):
    """The text of the sample block that scripts/readme-samples fills from command."""
    found = re.search(
        re.escape(f"<!-- sample: {command} -->") + r"\n```\n(.*?)```\n<!-- /sample -->",
        readme,
        re.S,
    )
    if not found:
        raise LookupError(f"no sample block for {command!r} in README.md")
    return found.group(1)


def make_photo(path):
    """A 320 x 240 RGB picture: smooth gradients, a flat patch and some texture."""
    y, x = np.mgrid[0:240, 0:320]
    rng = np.random.default_rng(7)
    base = 90 + 0.3 * x + 40 * np.sin(y / 17.0)
    rgb = np.stack([base, base * 0.8 + 20, 200 - 0.2 * y], axis=-1)
    rgb += rng.normal(0, 6, rgb.shape) * (x > 160)[..., None]
    rgb[60:120, 40:120] = 128
    Image.fromarray(rgb.clip(0, 255).astype(np.uint8)).save(path)


def run_example(folder):
    """What the example prints when run in folder, where it finds its photo.png."""
    folder = Path(folder)
    make_photo(folder / "photo.png")
    script = folder / "example.py"
    script.write_text(example_code(README.read_text(encoding="utf-8")), encoding="utf-8")
    done = subprocess.run(
        [sys.executable, str(script)], cwd=folder, capture_output=True, text=True, timeout=120
    )
    if done.returncode != 0 or done.stderr:
        raise RuntimeError(f"the README's example failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as scratch:
        sys.stdout.write(run_example(scratch))
