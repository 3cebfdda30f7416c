"""The `quill` command's files: what a stego file keeps of its cover, damaged covers, and
how files are written (modes, temporary files, write errors)."""

import os
import signal
import subprocess
import sys

import pytest
from conftest import textured_picture
from PIL import Image, PngImagePlugin, TiffImagePlugin

from quill.command import cli, container, covers

KEY = "a key"


@pytest.fixture(autouse=True)
def cheap_scrypt(monkeypatch):
    monkeypatch.setenv(container.ENV_SCRYPT, "10")


def hide(capsys, cover, out, *extra):
    argv = ["hide", cover, out, "--key", KEY, "--text", "hi", "-q", "--binary", *extra]
    status = cli.main([str(a) for a in argv])
    _, err = capsys.readouterr()
    return status, err


def png_chunks(path):
    data, at, chunks = path.read_bytes(), 8, []
    while at < len(data):
        length = int.from_bytes(data[at : at + 4], "big")
        chunks.append((data[at + 4 : at + 8], data[at + 8 : at + 8 + length]))
        at += 12 + length
    return chunks


def test_png_and_tiff_metadata_is_kept(tmp_path, capsys):
    samples = textured_picture(64, 80, 3, seed=3)
    info = PngImagePlugin.PngInfo()
    info.add_text("Author", "Ada")
    info.add_text("Comment", "long " * 40, zip=True)
    info.add_itxt("Title", "Mühle", lang="de", tkey="Titel")
    info.add(b"gAMA", (45455).to_bytes(4, "big"))
    info.add(b"tIME", bytes([7, 234, 12, 25, 2, 30, 0]))
    Image.fromarray(samples).save(tmp_path / "c.png", pnginfo=info, dpi=(300, 300))
    assert hide(capsys, tmp_path / "c.png", tmp_path / "s.png") == (0, "")
    kept = {b"tEXt", b"zTXt", b"iTXt", b"gAMA", b"tIME", b"pHYs"}
    chosen = [c for c in png_chunks(tmp_path / "c.png") if c[0] in kept]
    assert len(chosen) == 6
    assert [c for c in png_chunks(tmp_path / "s.png") if c[0] in kept] == chosen

    tags = TiffImagePlugin.ImageFileDirectory_v2()
    tags[270] = "the old mill"
    tags[282], tags[283], tags[296] = 300.0, 150.0, 2
    tags[305], tags[315] = "a camera", "Ada"
    for compression in ["raw", "tiff_lzw"]:
        cover, out = tmp_path / f"c-{compression}.tif", tmp_path / f"s-{compression}.tif"
        Image.fromarray(samples).save(cover, tiffinfo=tags, compression=compression)
        assert hide(capsys, cover, out) == (0, "")
        with Image.open(cover) as a, Image.open(out) as b:
            assert a.info["compression"] == b.info["compression"] == compression
            for tag in (270, 282, 283, 296, 305, 315):
                assert b.tag_v2[tag] == a.tag_v2[tag] == tags[tag], tag


def test_new_files_take_the_umask_and_replaced_files_keep_their_mode(tmp_path, capsys):
    Image.fromarray(textured_picture(96, 128, seed=1)).save(tmp_path / "c.png")
    old = os.umask(0o027)
    try:
        assert hide(capsys, tmp_path / "c.png", tmp_path / "s.png") == (0, "")
        assert os.stat(tmp_path / "s.png").st_mode & 0o777 == 0o640
        os.chmod(tmp_path / "s.png", 0o604)
        cover = covers.read_cover(tmp_path / "c.png")
        cover.save(cover.values, tmp_path / "s.png")
        assert os.stat(tmp_path / "s.png").st_mode & 0o777 == 0o604
    finally:
        os.umask(old)
    assert not list(tmp_path.glob(".*.tmp"))


def test_a_write_error_names_the_file_and_leaves_no_temporary_file(tmp_path, capsys):
    Image.fromarray(textured_picture(96, 128, seed=1)).save(tmp_path / "c.png")
    out = tmp_path / "missing" / "o.png"
    assert hide(capsys, tmp_path / "c.png", out) == (
        4,
        f"Cannot write {out}: No such file or directory.\n",
    )

    # a failure while writing: the temporary file goes, the message names the target
    def fail(tmp):
        open(tmp, "wb").write(b"part")
        raise OSError(28, "No space left on device", tmp)

    with pytest.raises(covers.Failure) as e:
        covers.write_file(tmp_path / "o.bin", fail)
    assert str(e.value) == f"Cannot write {tmp_path / 'o.bin'}: No space left on device."
    assert sorted(p.name for p in tmp_path.iterdir()) == ["c.png"]


SLOW_WRITE = """
import sys, time
from pathlib import Path
from quill.command import covers

def write(tmp):
    Path(tmp).write_bytes(b"part")
    print("writing", flush=True)
    time.sleep(60)

covers.write_file(Path(sys.argv[1]), write)
"""


@pytest.mark.parametrize("name", ["SIGTERM", "SIGHUP"])
def test_a_signal_during_a_write_removes_the_temporary_file(tmp_path, name):
    child = subprocess.Popen(
        [sys.executable, "-c", SLOW_WRITE, str(tmp_path / "o.png")],
        stdout=subprocess.PIPE,
        text=True,
    )
    assert child.stdout.readline() == "writing\n"
    assert len(list(tmp_path.glob(".o.png.*.tmp"))) == 1
    child.send_signal(getattr(signal, name))
    assert child.wait(timeout=60) == -getattr(signal, name)
    assert list(tmp_path.iterdir()) == []
