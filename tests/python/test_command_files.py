"""The `quill` command's files: what a stego file keeps of its cover, damaged covers, and
how files are written (modes, temporary files, write errors)."""

import io
import itertools
import os
import signal
import stat
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, PngImagePlugin, TiffImagePlugin

from helpers import textured_picture
from quill.command import cli, container, covers, jpeg
from quill.command.errors import MSG_DAMAGED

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


def jpeglib_components(path):
    """The coefficient arrays of every component as jpeglib (another reader) gives them."""
    import jpeglib

    j = jpeglib.read_dct(str(path))
    parts = [j.Y] + ([j.Cb, j.Cr] if j.has_chrominance else []) + ([j.K] if j.has_black else [])
    return j, [np.array(c) for c in parts]


def test_stego_jpeg_files_have_the_structure_of_their_cover(tmp_path, capsys):
    pytest.importorskip("jpeglib")
    for name, (picture, options) in jpeg_kinds().items():
        cover, out = tmp_path / "c.jpg", tmp_path / "s.jpg"
        picture.save(cover, **options)
        data = cover.read_bytes()
        # read as jpeglib reads it, and the cover's own coefficients give the cover back,
        # byte for byte (libjpeg made it)
        j, parts = jpeglib_components(cover)
        read = jpeg.read(data)
        assert len(read.coefficients) == len(parts), name
        for i, (x, y) in enumerate(zip(read.coefficients, parts)):
            assert x.dtype == y.dtype and np.array_equal(x, y), name
            assert np.array_equal(read.table(i), j.qt[j.quant_tbl_no[i]]), name
        assert jpeg.write(read, parts) == data, name
        out.unlink(missing_ok=True)
        assert hide(capsys, cover, out) == (0, ""), name
        a, b = jpeg_segments(data), jpeg_segments(out.read_bytes())
        assert structure(b) == structure(a), name
        tables = [body for m, body in a if m == 0xC4]
        if not options.get("optimize") and not options.get("progressive"):
            assert [body for m, body in b if m == 0xC4] == tables, name  # the standard ones
        changed = jpeglib_components(out)[1]
        assert sum(int((x != y).sum()) for x, y in zip(parts, changed)) > 0, name


def test_scan_scripts_markers_and_trailers_come_back(tmp_path):
    # a progressive script of libjpeg's own kind is rewritten as it is: successive
    # approximation of DC and AC, bands of one component, restarts; APPn/COM in order and
    # the bytes after EOI
    picture, _ = jpeg_kinds()["4:4:4"]
    picture.save(tmp_path / "c.jpg", quality=90, subsampling=0)
    cover = jpeg.read((tmp_path / "c.jpg").read_bytes())
    script = [((0, 1, 2), 0, 0, 0, 2), ((0, 1, 2), 0, 0, 2, 1), ((0,), 1, 9, 0, 1)]
    script += [((c,), 1, 63, 0, 1) for c in (1, 2)] + [((0,), 10, 63, 0, 1)]
    script += [((0,), 1, 63, 1, 0), ((0, 1, 2), 0, 0, 1, 0), ((2,), 1, 63, 1, 0)]
    script += [((1,), 1, 63, 1, 0)]
    markers = [(0xFE, b"first"), (0xE1, b"Exif\0\0" + bytes(40)), (0xFE, b""), (0xEB, b"x")]
    made = jpeg.JpegFile(
        (*cover.frame[:3], True, 7, 0),
        cover.components,
        cover.tables,
        [],
        script,
        markers,
        b"after the end",
        cover.coefficients,
    )
    data = jpeg.write(made, cover.coefficients)
    again = jpeg.read(data)
    assert again.scans == script and again.markers == markers
    assert again.trailer == b"after the end" and again.frame == made.frame
    assert all(np.array_equal(x, y) for x, y in zip(again.coefficients, cover.coefficients))
    assert jpeg.write(again, again.coefficients) == data
    (tmp_path / "p.jpg").write_bytes(data)
    jpeglib = pytest.importorskip("jpeglib")
    assert all(
        np.array_equal(x, y)
        for x, y in zip(jpeglib_components(tmp_path / "p.jpg")[1], cover.coefficients)
    )
    assert jpeglib.read_dct(str(tmp_path / "p.jpg")).progressive_mode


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


def with_frame(whole, height, width):
    """A JPEG file with another size in its frame header."""
    at = next(whole.index(m) for m in (b"\xff\xc0", b"\xff\xc2") if m in whole) + 5
    return whole[:at] + height.to_bytes(2, "big") + width.to_bytes(2, "big") + whole[at + 4 :]


def with_step(whole, value):
    """A JPEG file whose first quantisation table has ``value`` as its last step."""
    at = whole.index(b"\xff\xdb")
    end = at + 2 + int.from_bytes(whole[at + 2 : at + 4], "big")
    return whole[: end - 1] + bytes([value]) + whole[end:]


def test_a_truncated_or_damaged_jpeg_cover_is_refused(tmp_path, capfd, monkeypatch):
    picture, _ = jpeg_kinds()["baseline"]
    picture.save(tmp_path / "c.jpg")
    whole = (tmp_path / "c.jpg").read_bytes()
    data = jpeg_segments(whole)[-1][1]
    start = whole.index(data)
    middle = start + len(data) // 2
    while whole[middle - 1] == 0xFF:
        middle += 1
    cmyk, _ = jpeg_kinds()["cmyk"]
    cmyk.crop((0, 0, 8, 8)).save(tmp_path / "k.jpg", quality=5)
    small_cmyk = (tmp_path / "k.jpg").read_bytes()
    damaged = {
        "truncated": whole[:1000],
        "cut at the end of its data": whole[: start + len(data)],
        "without 300 bytes of its data": whole[:middle] + whole[middle + 300 :],
        "garbage after its data": whole[: start + 100] + b"\xff\x55" + whole[start + 100 :],
        # tiny files whose frames claim far more blocks than their data can code
        f"CMYK of {len(small_cmyk)} bytes claiming 12247 x 12247": with_frame(
            small_cmyk, 12247, 12247
        ),
        "4:4:4 claiming 9000 x 9000": with_frame(whole[: start + 400] + b"\xff\xd9", 9000, 9000),
    }
    # a frame header claiming 60000 x 60000 pixels: refused before the library allocates them
    damaged["of 60000 x 60000 pixels"] = with_frame(whole, 60000, 60000)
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
            # libjpeg's own messages never reach the standard error file
            out, err = capfd.readouterr()
            assert (out, err) == ("", said) or "pixels" in name and err.startswith(limit), name
        assert not (tmp_path / "o.jpg").exists()
    # a quantisation step of 0 (which libjpeg reads silently): no cost prices it
    for data in (with_step(whole, 0), with_step(small_cmyk, 0)):
        (tmp_path / "t.jpg").write_bytes(data)
        for argv in (
            ["hide", "t.jpg", "o.jpg", "--key", KEY, "--text", "hi"],
            ["capacity", "t.jpg"],
            ["hide", "t.jpg", "o.jpg", "--key", KEY, "--text", "hi", "--cost", "uerd"],
        ):
            assert cli.main(argv) == 4
            assert capfd.readouterr() == (
                "",
                "Cannot read t.jpg: a quantisation table has a step of 0.\n",
            )
    assert sorted(p.name for p in tmp_path.iterdir()) == ["c.jpg", "k.jpg", "t.jpg"]


def test_highly_compressible_jpeg_files_are_not_taken_for_damaged_ones(tmp_path):
    # the fewest bits a block can take, at every quality: flat pictures of each layout,
    # sequential and progressive, with and without restarts
    flat = {
        "grey": Image.new("L", (515, 260), 77),
        "4:2:0": Image.new("RGB", (515, 260), (12, 200, 90)),
        "4:4:4": Image.new("RGB", (515, 260), (250, 250, 250)),
        "CMYK": Image.new("CMYK", (515, 260), (0, 0, 0, 0)),
    }
    seen = set()
    for (name, picture), quality, progressive, restart in itertools.product(
        flat.items(), (1, 2, 10, 50, 90, 100), (False, True), (0, 1)
    ):
        options = {"quality": quality, "progressive": progressive, "restart_marker_blocks": restart}
        options["subsampling"] = 0 if name == "4:4:4" else -1
        out = io.BytesIO()
        picture.save(out, "JPEG", optimize=True, **options)
        data = out.getvalue()
        got = jpeg.read(data)
        assert got.frame[:2] == (515, 260) and jpeg.write(got, got.coefficients) == data
        seen.add(len(data) * 8 // (sum(c.shape[0] * c.shape[1] for c in got.coefficients)))
    assert min(seen) <= 2  # some of them hold about the least that the bound allows


MEMORY_LIMITED = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]) << 20, resource.RLIM_INFINITY))
from quill.command import cli
sys.exit(cli.main(["capacity", sys.argv[1]]))
"""


def test_a_jpeg_file_that_needs_more_memory_than_there_is(tmp_path):
    # under an address-space limit: a file of 9000 x 9000 pixels needs 480 MB of
    # coefficients, and one of 406 bytes claiming as much is refused before allocating
    big = Image.new("RGB", (9000, 9000), (40, 90, 200))
    big.save(tmp_path / "big.jpg", quality=30, subsampling=0)
    whole = (tmp_path / "big.jpg").read_bytes()
    sos = whole.index(b"\xff\xda")
    data = sos + 2 + int.from_bytes(whole[sos + 2 : sos + 4], "big")
    (tmp_path / "fake.jpg").write_bytes(whole[: data + 400] + b"\xff\xd9")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", TMPDIR=str(tmp_path))

    def capacity(name, megabytes):
        return subprocess.run(
            [sys.executable, "-c", MEMORY_LIMITED, str(tmp_path / name), str(megabytes)],
            capture_output=True,
            text=True,
            env=env,
            cwd=tmp_path,
        )

    ran = capacity("big.jpg", 4000)
    assert ran.returncode == 0, ran.stderr
    ran = capacity("big.jpg", 400)
    assert (ran.returncode, ran.stdout) == (5, "")  # lack of memory, not a damaged file
    assert ran.stderr == f"Cannot read {tmp_path / 'big.jpg'}: not enough memory for its samples.\n"
    ran = capacity("fake.jpg", 400)
    assert (ran.returncode, ran.stdout) == (4, "")
    assert ran.stderr == f"Cannot read {tmp_path / 'fake.jpg'}: {MSG_DAMAGED}.\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.jpg", "fake.jpg"]


def test_jpeg_files_are_read_and_written_on_many_threads_at_once(tmp_path):
    files = []
    for quality in range(30, 100, 10):
        out = io.BytesIO()
        textured = Image.fromarray(textured_picture(240, 320, 3, seed=quality))
        textured.save(out, "JPEG", quality=quality, progressive=quality % 20 == 0)
        files.append(out.getvalue())

    def again(data):
        got = jpeg.read(data)
        return jpeg.write(got, got.coefficients)

    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(again, files * 4)) == files * 4


def test_jpeg_files_of_kinds_that_quill_does_not_write_are_refused(tmp_path, capsys):
    Image.fromarray(textured_picture(16, 16, seed=9)).save(tmp_path / "g.jpg")
    grey = (tmp_path / "g.jpg").read_bytes()
    sof = grey.index(b"\xff\xc0")
    five = bytes([8, 0, 16, 0, 16, 5]) + b"".join(bytes([i, 0x11, 0]) for i in range(1, 6))
    kinds = {
        "five components": grey[: sof + 2]
        + (len(five) + 2).to_bytes(2, "big")
        + five
        + grey[sof + 2 + 11 :],  # after the grey frame header of 11 bytes
        "arithmetic coding": grey[:sof] + b"\xff\xc9" + grey[sof + 2 :],
        "lossless": grey[:sof] + b"\xff\xc3" + grey[sof + 2 :],
        "12-bit samples": grey[: sof + 4] + b"\x0c" + grey[sof + 5 :],
    }
    for name, data in kinds.items():
        (tmp_path / "t.jpg").write_bytes(data)
        with pytest.raises(jpeg.Unsupported):
            jpeg.read(data)
        assert cli.main(["capacity", str(tmp_path / "t.jpg")]) == 4, name
        out, err = capsys.readouterr()
        assert out == "" and err.startswith(
            f"{tmp_path / 't.jpg'} is a JPEG file of a kind that quill cannot write;"
        ), name
