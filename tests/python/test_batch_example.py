"""examples/batch_embed.py on a folder of pictures in several formats and of files it must skip."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "batch_embed.py"
TEXT = "quill batch example"


def picture(seed, shape=(120, 160)):
    rng = np.random.default_rng(seed)
    return rng.normal(128, 30, shape).clip(0, 255).astype(np.uint8)


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    folder = tmp_path_factory.mktemp("in")
    colour = np.stack([picture(1), picture(2), picture(3)], axis=-1)
    Image.fromarray(picture(4)).save(folder / "grey.png")
    Image.fromarray(colour).save(folder / "colour.jpg", quality=90)
    Image.fromarray(colour).save(folder / "upper.JPEG")
    Image.fromarray(picture(5)).save(folder / "anim.gif")
    Image.fromarray(picture(6)).save(folder / "scan.tif")
    Image.fromarray(picture(7)).save(folder / "grey.bmp")  # takes the stego name grey.png
    Image.fromarray(picture(8, (8, 8))).save(folder / "tiny.png")
    (folder / "notes.txt").write_text("not a picture\n")
    (folder / "cut.jpg").write_bytes((folder / "colour.jpg").read_bytes()[:400])
    (folder / "sub").mkdir()
    out = tmp_path_factory.mktemp("out")
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), str(folder), str(out), "--text", TEXT, "--workers", "3"],
        capture_output=True,
        text=True,
        timeout=300,
    )
    return done, out


def test_every_picture_carries_the_text(run):
    done, out = run
    assert done.returncode == 0, done.stdout + done.stderr
    carried = sorted(
        line.split(":")[0] for line in done.stdout.splitlines() if line.endswith(", read back")
    )
    assert carried == ["anim.gif", "colour.jpg", "grey.bmp", "scan.tif", "upper.JPEG"]
    assert sorted(p.name for p in out.iterdir()) == [
        "anim.png",
        "colour.png",
        "grey.png",
        "scan.png",
        "upper.png",
    ]
    assert "READ BACK WRONG" not in done.stdout
    assert done.stderr == ""


def test_one_line_for_each_skipped_file(run):
    done, _ = run
    skipped = {
        line.split(": skipped, ")[0]: line.split(": skipped, ")[1]
        for line in done.stdout.splitlines()
        if ": skipped, " in line
    }
    bits = 8 * len(TEXT)
    assert skipped.keys() == {"cut.jpg", "grey.png", "notes.txt", "sub", "tiny.png"}
    assert skipped["cut.jpg"].startswith("Pillow cannot read it: ")
    assert skipped["grey.png"] == "its stego picture grey.png is that of grey.bmp"
    assert skipped["notes.txt"] == "not a picture that Pillow reads"
    assert skipped["sub"] == "not a file"
    assert skipped["tiny.png"] == f"64 pixels, fewer than the {bits} message bits"


def test_a_folder_with_nothing_usable_fails(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "notes.txt").write_text("x")
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), str(tmp_path / "in"), str(tmp_path / "out")],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 1
    assert done.stdout.splitlines() == [
        "notes.txt: skipped, not a picture that Pillow reads",
        f"no picture in {tmp_path / 'in'} could carry the text",
    ]
