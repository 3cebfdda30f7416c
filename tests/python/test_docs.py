"""Every link between the README and the reference pages in docs/ leads somewhere: to a file
of the repository and, with #anchor, to a heading of that page (as forges make anchors); the
README's Octave example is the file it names."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)|!\[[^\]]*\]\(([^)\s]+)\)")


def prose(text: str) -> str:
    """The text outside fenced code blocks and inline code."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(page: Path) -> set:
    """The anchors of a page's headings: lower case, punctuation dropped, spaces as hyphens,
    a repeated heading numbered from -1."""
    seen, out = {}, set()
    for heading in re.findall(r"^#{1,6} (.*)$", prose(page.read_text(encoding="utf-8")), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_links_lead_somewhere(page):
    broken = []
    for plain, image in LINK.findall(prose(page.read_text(encoding="utf-8"))):
        target = plain or image
        if re.match(r"[a-z]+:", target):  # http:, https:, mailto:
            continue
        path, _, anchor = target.partition("#")
        dest = (page.parent / path).resolve() if path else page
        if not dest.exists():
            broken.append(target)
        elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
            broken.append(target)
    assert not broken, f"{page.name}: links to nowhere: {broken}"


def test_the_octave_example_is_the_file():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    found = re.search(r"<!-- octave example.*?\n```matlab\n(.*?)```\n", readme, re.S)
    assert found, "no ```matlab block after the octave example marker in README.md"
    assert found.group(1) == (ROOT / "examples" / "octave_example.m").read_text(encoding="utf-8")


def test_the_batch_read_back_example_is_the_file():
    page = (ROOT / "docs" / "command.md").read_text(encoding="utf-8")
    found = re.search(r"<!-- batch read-back example.*?\n```python\n(.*?)```\n", page, re.S)
    assert found, "no ```python block after the batch read-back marker in docs/command.md"
    assert found.group(1) == (ROOT / "examples" / "batch_read_back.py").read_text(encoding="utf-8")
