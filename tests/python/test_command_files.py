"""The `quill` command's files: what a stego file keeps of its cover, damaged covers, and
how files are written (modes, temporary files, write errors)."""

import os
import signal
import stat
import subprocess
import sys
import threading
from pathlib import Path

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


def test_links_stay_and_devices_are_written_into(tmp_path):
    # a link keeps naming the file, which is replaced (and keeps its mode)
    (tmp_path / "real.bin").write_bytes(b"old")
    os.chmod(tmp_path / "real.bin", 0o640)
    (tmp_path / "link.bin").symlink_to("real.bin")
    covers.write_file(tmp_path / "link.bin", lambda tmp: Path(tmp).write_bytes(b"new"))
    assert os.readlink(tmp_path / "link.bin") == "real.bin"
    assert (tmp_path / "real.bin").read_bytes() == b"new"
    assert os.stat(tmp_path / "real.bin").st_mode & 0o777 == 0o640
    # a pipe (as /dev/null or /dev/stdout would be) gets the bytes and stays a pipe
    os.mkfifo(tmp_path / "pipe")
    got = []
    reader = threading.Thread(
        target=lambda: got.append((tmp_path / "pipe").read_bytes()), daemon=True
    )
    reader.start()
    covers.write_file(tmp_path / "pipe", lambda tmp: Path(tmp).write_bytes(b"through"))
    reader.join(60)
    assert got == [b"through"] and stat.S_ISFIFO(os.stat(tmp_path / "pipe").st_mode)
    with pytest.raises(covers.Failure) as e:
        covers.write_file(tmp_path, lambda tmp: Path(tmp).write_bytes(b"x"))
    assert str(e.value) == f"Cannot write {tmp_path}: Is a directory."
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.bin", "pipe", "real.bin"]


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


def jpeg_segments(data):
    """The marker segments of a JPEG file in order: (marker, payload), with the entropy-coded
    data after each SOS as a segment of marker None."""
    assert data[:2] == b"\xff\xd8"
    at, out = 2, []
    while True:
        assert data[at] == 0xFF
        marker = data[at + 1]
        if marker == 0xD9:
            return out
        length = int.from_bytes(data[at + 2 : at + 4], "big")
        out.append((marker, data[at + 4 : at + 2 + length]))
        at += 2 + length
        if marker == 0xDA:  # entropy-coded data up to a marker other than RSTn
            end = at
            while not (data[end] == 0xFF and data[end + 1] not in (0, *range(0xD0, 0xD8))):
                end += 1
            out.append((None, data[at:end]))
            at = end


def structure(segments):
    """What a stego file must share with its cover: each segment's marker, and its payload
    except for Huffman tables and entropy-coded data."""
    return [(m, None if m in (0xC4, None) else body) for m, body in segments]


def jpeg_kinds():
    pytest.importorskip("jpeglib")
    colour = Image.fromarray(textured_picture(120, 160, 3, seed=4))
    exif = Image.Exif()
    exif[0x010F], exif[0x0110] = "a camera maker", "a model"
    cmyk = Image.frombytes("CMYK", (160, 120), textured_picture(120, 160, 4, seed=5).tobytes())
    odd = Image.fromarray(textured_picture(91, 123, 3, seed=6))
    grey = Image.fromarray(textured_picture(120, 160, seed=7))
    # flat but for one 16 x 16 corner: a plain picture is refused (nothing in it may change)
    nearly_flat = Image.new("L", (160, 120), 128)
    nearly_flat.paste(Image.fromarray(textured_picture(16, 16, seed=8)))
    return {
        "baseline": (colour, {"quality": 85}),
        "progressive": (colour, {"progressive": True}),
        "optimised": (colour, {"optimize": True}),
        "4:4:4": (colour, {"subsampling": 0, "quality": 92}),
        "exif": (colour, {"exif": exif.tobytes()}),
        "icc": (colour, {"icc_profile": bytes(range(256)) * 12}),
        "cmyk": (cmyk, {}),
        "grey, restarts, comment": (grey, {"restart_marker_blocks": 5, "comment": "a note"}),
        "nearly flat, progressive": (nearly_flat, {"progressive": True}),
        "progressive, odd size, restarts": (
            odd,
            {"progressive": True, "restart_marker_rows": 1, "subsampling": 2},
        ),
    }


def test_stego_jpeg_files_have_the_structure_of_their_cover(tmp_path, capsys, monkeypatch):
    import jpeglib

    from quill.command import jpegfile

    for name, (picture, options) in jpeg_kinds().items():
        cover, out = tmp_path / "c.jpg", tmp_path / "s.jpg"
        picture.save(cover, **options)
        data = cover.read_bytes()
        # the cover's own coefficients give the cover back, byte for byte (libjpeg made it),
        # also when the blocks and codes are taken a few at a time
        parts = covers._jpeg_components(jpeglib, cover)[1]
        assert jpegfile.write(jpegfile.parse(data), parts) == data, name
        with monkeypatch.context() as m:
            m.setattr(jpegfile, "CHUNK", 7)
            m.setattr(jpegfile, "PIECE", 100)
            assert jpegfile.write(jpegfile.parse(data), parts) == data, name
        out.unlink(missing_ok=True)
        assert hide(capsys, cover, out) == (0, ""), name
        a, b = jpeg_segments(data), jpeg_segments(out.read_bytes())
        assert structure(b) == structure(a), name
        tables = [body for m, body in a if m == 0xC4]
        if not options.get("optimize") and not options.get("progressive"):
            assert [body for m, body in b if m == 0xC4] == tables, name  # the standard ones
        changed = covers._jpeg_components(jpeglib, out)[1]
        assert sum(int((x != y).sum()) for x, y in zip(parts, changed)) > 0, name


def test_optimised_tables_are_those_libjpeg_makes_for_the_stego_coefficients(tmp_path, capsys):
    jpeglib = pytest.importorskip("jpeglib")
    picture, _ = jpeg_kinds()["optimised"]
    picture.save(tmp_path / "c.jpg", optimize=True)
    assert hide(capsys, tmp_path / "c.jpg", tmp_path / "s.jpg") == (0, "")
    stego = jpeglib.read_dct(str(tmp_path / "s.jpg"))
    stego.write_dct(str(tmp_path / "again.jpg"), flags=["+OPTIMIZE_CODING"])
    ours = [b for m, b in jpeg_segments((tmp_path / "s.jpg").read_bytes()) if m == 0xC4]
    theirs = [b for m, b in jpeg_segments((tmp_path / "again.jpg").read_bytes()) if m == 0xC4]
    assert b"".join(ours) == b"".join(theirs) and ours


def test_a_truncated_or_damaged_jpeg_cover_is_refused(tmp_path, capsys, monkeypatch):
    pytest.importorskip("jpeglib")
    from quill.command import jpegfile

    picture, _ = jpeg_kinds()["baseline"]
    picture.save(tmp_path / "c.jpg")
    whole = (tmp_path / "c.jpg").read_bytes()
    data = jpeg_segments(whole)[-1][1]
    start = whole.index(data)
    middle = start + len(data) // 2
    while whole[middle - 1] == 0xFF:
        middle += 1
    damaged = {
        "truncated": whole[:1000],
        "cut at the end of its data": whole[: start + len(data)],
        "without 300 bytes of its data": whole[:middle] + whole[middle + 300 :],
    }
    jpegfile.parse(damaged["without 300 bytes of its data"])  # only the decoder can tell
    # a frame header claiming 60000 x 60000 pixels: refused before the library allocates them
    frame = whole.index(b"\xff\xc0") + 5
    big = (60000).to_bytes(2, "big") * 2
    damaged["of 60000 x 60000 pixels"] = whole[:frame] + big + whole[frame + 4 :]
    monkeypatch.chdir(tmp_path)
    said = "Cannot read t.jpg: the file is truncated or damaged.\n"
    limit = "t.jpg has 3600000000 pixels, more than the limit of 150000000; --max-pixels N reads"
    for name, data in damaged.items():
        (tmp_path / "t.jpg").write_bytes(data)
        for argv in (
            ["hide", "t.jpg", "o.jpg", "--key", KEY, "--text", "hi"],
            ["capacity", "t.jpg"],
        ):
            assert cli.main(argv) == 4, name
            out, err = capsys.readouterr()
            assert (out, err) == ("", said) or "pixels" in name and err.startswith(limit), name
        assert not (tmp_path / "o.jpg").exists()


def test_only_the_jpeg_library_s_messages_are_kept_from_the_terminal(capfd):
    # a progress bar of another thread, written while a JPEG file is read, is shown later
    # and is no warning; the library's own message is one, and is not shown
    bar = b"\r 45%|####      | 9/20 [00:01<00:01,  6.1file/s]"
    assert covers._quietly(lambda: os.write(2, bar)) == (len(bar), False)
    assert capfd.readouterr().err == bar.decode()
    said = b"Corrupt JPEG data: premature end of data segment\n"
    assert covers._quietly(lambda: os.write(2, bar + said)) == (len(bar + said), True)
    assert capfd.readouterr().err == bar.decode()
