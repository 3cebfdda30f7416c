"""The README's Python example runs as written there and prints what the README shows."""

import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).parent))
import readme_example  # noqa: E402


def test_readme_example_prints_its_sample(tmp_path):
    printed = readme_example.run_example(tmp_path)
    readme = readme_example.README.read_text(encoding="utf-8")
    assert printed == readme_example.sample(readme, "python tests/python/readme_example.py")
    # the stego picture it wrote differs from the photo in the lowest bits only
    before = np.asarray(Image.open(tmp_path / "photo.png").convert("L")).astype(int)
    after = np.asarray(Image.open(tmp_path / "stego.png")).astype(int)
    changed = int(printed.split()[0])
    assert np.abs(after - before).max() == 1 and np.count_nonzero(after - before) == changed
