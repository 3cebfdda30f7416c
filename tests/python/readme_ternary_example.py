"""The Python example of the +-1 embedder, found in docs/ternary.md and run as written.

    python tests/python/readme_ternary_example.py     # prints what the example prints

scripts/readme-samples puts that output into the README; test_ternary.py checks both.
"""

import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "docs" / "ternary.md"
MARKER = "<!-- ternary python example"
COMMAND = "python tests/python/readme_ternary_example.py"


def example_code(readme):
    """The first python code block after the marker line."""
    found = re.search(re.escape(MARKER) + r".*?\n```python\n(.*?)\n```\n", readme, re.S)
    if not found:
        raise LookupError(f"no ```python block after {MARKER!r} in docs/ternary.md")
    return found.group(1) + "\n"


def sample(readme):
    """The text of the sample block that scripts/readme-samples fills from COMMAND."""
    found = re.search(
        re.escape(f"<!-- sample: {COMMAND} -->") + r"\n```\n(.*?)```\n<!-- /sample -->",
        readme,
        re.S,
    )
    if not found:
        raise LookupError(f"no sample block for {COMMAND!r} in docs/ternary.md")
    return found.group(1)


def run_example():
    """What the example prints."""
    code = example_code(README.read_text(encoding="utf-8"))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or done.stderr:
        raise RuntimeError(f"the README's example failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


if __name__ == "__main__":
    sys.stdout.write(run_example())
