"""The `quill` command under hostile files, streams, memory limits and signals: damaged
PNG data, closed and endless standard streams, an address space limit, signals at the
ends of a run, library messages, and JPEG changes that no 8-bit picture gives."""

import os
import resource
import signal
import struct
import subprocess
import time
import zlib

import numpy as np
import pytest
from PIL import Image

import quill
from helpers import textured_picture
from quill.command import cli, covers, prices
from test_command import cheap_scrypt, run  # noqa: F401 (a fixture)
from test_command_cli import ENV, command, process

DAMAGED = "the file is truncated or damaged."


def _chunk(kind, data, crc=None):
    crc = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def grey_png(rows, cols, claimed_rows=None, stream=None, idat=None, tail=b"", interlace=0):
    """An 8-bit grey PNG of textured rows (filter 0), made by hand: its IHDR may claim
    other rows, its zlib stream and IDAT chunks be replaced."""
    x = textured_picture(rows, cols, seed=rows)
    raw = b"".join(b"\0" + x[r].tobytes() for r in range(rows))
    stream = zlib.compress(raw) if stream is None else stream(raw)
    ihdr = struct.pack(">IIBBBBB", cols, claimed_rows or rows, 8, 0, 0, 0, interlace)
    idats = [_chunk(b"IDAT", stream)] if idat is None else idat(stream)
    body = _chunk(b"IHDR", ihdr) + b"".join(idats) + tail
    return b"\x89PNG\r\n\x1a\n" + body + _chunk(b"IEND", b"")


def _bad_adler(raw):
    s = bytearray(zlib.compress(raw))
    s[-1] ^= 1
    return bytes(s)


DAMAGED_PNGS = {
    # IHDR claims 480 rows; the stream (whole, checksum right) holds 240
    "taller than its data": lambda: grey_png(240, 320, claimed_rows=480),
    "stream cut short": lambda: grey_png(64, 80, stream=lambda r: zlib.compress(r)[:-40]),
    "stream without its end": lambda: grey_png(64, 80, stream=lambda r: zlib.compress(r)[:-4]),
    "incorrect data check": lambda: grey_png(64, 80, stream=_bad_adler),
    "IDAT checksum wrong": lambda: grey_png(
        64, 80, idat=lambda s: [_chunk(b"IDAT", s, zlib.crc32(b"IDAT" + s) ^ 1)]
    ),
    "text chunk checksum wrong": lambda: grey_png(64, 80, tail=_chunk(b"tEXt", b"a\0b", 12345)),
    "data after the stream": lambda: grey_png(64, 80, stream=lambda r: zlib.compress(r) + b"xx"),
    "more rows than claimed": lambda: grey_png(64, 80, claimed_rows=60),
    "no IEND": lambda: grey_png(64, 80)[:-12],
}


@pytest.mark.parametrize("case", sorted(DAMAGED_PNGS))
def test_damaged_png_data_is_refused(tmp_path, capsys, case):
    path = tmp_path / "d.png"
    path.write_bytes(DAMAGED_PNGS[case]())
    said = f"Cannot read {path}: {DAMAGED}\n"
    assert run(capsys, "capacity", path) == (4, "", said)
    assert run(capsys, "hide", path, tmp_path / "o.png", "-k", "k", "--text", "hi") == (4, "", said)
    assert not (tmp_path / "o.png").exists()


def test_whole_pngs_of_every_layout_are_read(tmp_path, capsys):
    # The length check counts the rows of each layout: IDAT split in pieces, Adam7
    # interlacing (Pillow writes it), 16-bit grey, colour with alpha.
    split = grey_png(64, 80, idat=lambda s: [_chunk(b"IDAT", s[:7]), _chunk(b"IDAT", s[7:])])
    (tmp_path / "split.png").write_bytes(split)
    Image.fromarray(textured_picture(37, 51, seed=1)).save(tmp_path / "adam7.png", interlace=1)
    Image.fromarray(textured_picture(33, 17, 4, seed=2)).save(tmp_path / "rgba.png", interlace=1)
    Image.fromarray(textured_picture(40, 30, seed=3, top=65535)).save(tmp_path / "deep.png")
    for name in ["split.png", "adam7.png", "rgba.png", "deep.png"]:
        status, out, err = run(capsys, "capacity", tmp_path / name, "-q")
        assert (status, err) == (0, ""), name
        with Image.open(tmp_path / name) as im:
            assert np.array_equal(covers.read_cover(tmp_path / name).values, np.array(im).ravel())


# What closing a standard stream does to each command: one line and status 4, and no
# traceback; the outputs that go elsewhere are still written.
CLOSED = [
    ("stdout", ["capacity", "{cover}"], "Cannot write to standard output: it is closed."),
    ("stdout", ["reveal", "{stego}", "-k", "k"], "Cannot write to standard output: it is closed."),
    (
        "stdout",
        ["hide", "{cover}", "-", "-k", "k", "--text", "hi"],
        "Cannot write to standard output: it is closed.",
    ),
    ("stdin", ["hide", "-", "{out}", "-k", "k", "--text", "hi"], cli.MSG_CLOSED_IN),
    ("stdin", ["reveal", "-", "-k", "k"], cli.MSG_CLOSED_IN),
    ("stdin", ["hide", "{cover}", "{out}", "-k", "k", "--file", "-"], cli.MSG_CLOSED_IN),
    ("stdin", ["capacity", "-"], cli.MSG_CLOSED_IN),
]


@pytest.fixture
def files(tmp_path, capsys):
    cover, stego = tmp_path / "c.png", tmp_path / "s.png"
    Image.fromarray(textured_picture(120, 160, seed=1)).save(cover)
    assert run(capsys, "hide", cover, stego, "-k", "k", "--text", "hi", "-q")[0] == 0
    return {"cover": cover, "stego": stego, "out": tmp_path / "o.png"}


@pytest.mark.parametrize("stream, argv, said", CLOSED)
def test_a_closed_standard_stream_is_one_line(files, stream, argv, said):
    argv = [a.format(**files) for a in argv]
    fd = 1 if stream == "stdout" else 0
    done = process(
        *argv,
        preexec_fn=lambda: os.close(fd),
        **({"stderr": subprocess.PIPE} if fd == 1 else {"capture_output": True}),
    )
    assert (done.returncode, done.stderr.decode()) == (4, said + "\n")
    assert not files["out"].exists()


def test_batch_and_hide_to_a_file_with_standard_output_closed(tmp_path, files):
    folder = tmp_path / "in"
    folder.mkdir()
    os.link(files["cover"], folder / "c.png")
    done = process(
        "batch",
        folder,
        tmp_path / "b",
        "--payload",
        "0.1",
        "--workers",
        "1",
        stderr=subprocess.PIPE,
        preexec_fn=lambda: os.close(1),
    )
    assert (done.returncode, done.stderr) == (0, b"")
    assert (tmp_path / "b" / "c.png").exists()
    done = process(
        "hide",
        files["cover"],
        files["out"],
        "-k",
        "k",
        "--text",
        "hi",
        stderr=subprocess.PIPE,
        preexec_fn=lambda: os.close(1),
    )
    assert (done.returncode, done.stderr) == (0, b"")
    assert process("reveal", files["out"], "-k", "k").stdout == b"hi\n"


@pytest.mark.parametrize(
    "argv", [["help"], ["help", "hide"], ["hide", "--help"], ["-V"], ["capacity", "{cover}"]]
)
def test_standard_output_that_is_full_fails(files, argv):
    with open("/dev/full", "wb") as full:
        done = process(*[a.format(**files) for a in argv], stdout=full, stderr=subprocess.PIPE)
    assert (done.returncode, done.stderr) == (
        4,
        b"Cannot write to standard output: No space left on device.\n",
    )


def test_endless_standard_input_is_refused_at_its_bound(tmp_path, files):
    with open("/dev/zero", "rb") as zero:  # no picture starts so: refused at once
        done = process("capacity", "-", stdin=zero)
    assert (done.returncode, done.stderr) == (
        4,
        b"standard input is not a picture that quill can read.\n",
    )
    # A PNG header, then zeros without end: copied up to the bound of --max-pixels, no more.
    # (the header file is written before the feeder starts reading it)
    (tmp_path / "head").write_bytes(files["cover"].read_bytes()[:33])
    feed = subprocess.Popen(
        ["sh", "-c", 'cat "$0"; exec cat /dev/zero', str(tmp_path / "head")],
        stdout=subprocess.PIPE,
    )
    try:
        done = process("capacity", "-", "--max-pixels", "1000", stdin=feed.stdout)
    finally:
        feed.kill()
        feed.wait()
    limit = 1000 * cli.STDIN_BYTES_PER_PIXEL + cli.STDIN_SLACK
    assert (done.returncode, done.stderr.decode()) == (
        4,
        f"standard input holds more than {limit} bytes, more than a picture of 1000 pixels "
        "takes; --max-pixels N reads larger pictures.\n",
    )


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize(
    "argv", [["reveal", "-", "-k", "k"], ["hide", "-", "{out}", "-k", "k", "--text", "hi"]]
)
def test_a_signal_while_standard_input_is_read_leaves_no_copy(tmp_path, files, sig, argv):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    env = dict(ENV, TMPDIR=str(scratch))
    r, w = os.pipe()
    child = subprocess.Popen(
        command() + [a.format(**files) for a in argv],
        stdin=r,
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    os.close(r)
    os.write(w, files["stego"].read_bytes()[:100])  # part of it; the rest never comes
    try:
        for _ in range(600):  # until the copy is being made (not a timing condition)
            if any(scratch.glob("quill-*/cover")):
                break
            time.sleep(0.05)
        assert any(scratch.glob("quill-*/cover"))
        child.send_signal(sig)
        assert child.wait(60) == -sig
    finally:
        os.close(w)
        if child.poll() is None:
            child.kill()
        child.wait()
        child.stderr.close()
    assert list(scratch.iterdir()) == []


def test_ctrl_c_after_the_stego_is_in_place_is_not_a_failure(tmp_path, files, capsys, monkeypatch):
    # The interrupt comes just after the rename that puts OUT in place, before the writer
    # returns: the command finishes, says what it wrote and exits 0.
    replace = os.replace

    def replace_then_interrupt(a, b):
        replace(a, b)
        raise KeyboardInterrupt

    monkeypatch.setattr(covers.os, "replace", replace_then_interrupt)
    before = signal.getsignal(signal.SIGINT)
    status, out, err = run(capsys, "hide", files["cover"], files["out"], "-k", "k", "--text", "hi")
    assert (status, err) == (0, "")
    assert out.startswith(f"{files['out']}: 2 bytes hidden in ")
    assert signal.getsignal(signal.SIGINT) is before  # restored when the command ends
    got = tmp_path / "got.txt"
    assert run(capsys, "reveal", files["out"], "-k", "k", "-o", got)[0] == 0
    assert got.read_bytes() == b"hi"
    # Before the rename, the same interrupt is one: OUT stays as it was.
    monkeypatch.setattr(covers.os, "replace", lambda a, b: (_ for _ in ()).throw(KeyboardInterrupt))
    again = tmp_path / "again.png"
    assert run(capsys, "hide", files["cover"], again, "-k", "k", "--text", "hi") == (
        130,
        "",
        "Interrupted.\n",
    )
    assert not again.exists() and not list(tmp_path.glob(".again.png.*"))


def test_running_out_of_memory_is_status_5(tmp_path):
    # A large picture under an address space limit: S-UNIWARD's heap (24 bytes a pixel,
    # 864 MB for 6000 x 6000) does not fit. numpy loads (OpenBLAS with a single thread)
    # and the cost's failure is reported as such.
    path = tmp_path / "big.png"
    Image.fromarray(np.tile(textured_picture(500, 500, seed=1), (12, 12))).save(path)
    limit = 900 << 20

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    done = process(
        "hide",
        path,
        tmp_path / "o.png",
        "-k",
        "k",
        "--text",
        "hi",
        "--cost",
        "s-uniward",
        preexec_fn=cap,
    )
    said = done.stderr.decode()
    assert (done.returncode, said.count("\n")) == (5, 1), said
    assert said.startswith("Not enough memory"), said
    done = process("capacity", path, "-q", preexec_fn=cap)
    assert (done.returncode, done.stderr) == (0, b"")


def test_openblas_starts_under_a_small_address_space(files):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))

    env = {k: v for k, v in ENV.items() if k != "OPENBLAS_NUM_THREADS"}
    done = process("capacity", files["cover"], "-q", preexec_fn=cap, env=env)
    assert (done.returncode, done.stderr) == (0, b"")


def test_libtiff_messages_become_one_line(tmp_path, files):
    # LZW data that breaks off: libtiff says so on standard error; the command says one line.
    x = textured_picture(64, 80, seed=4)
    Image.fromarray(x).save(tmp_path / "c.tif", compression="tiff_lzw")
    with Image.open(tmp_path / "c.tif") as im:
        offset, count = im.tag_v2[273][0], im.tag_v2[279][0]
    data = bytearray((tmp_path / "c.tif").read_bytes())
    data[offset + count // 3 : offset + count] = bytes(range(256)) * (
        (count - count // 3) // 256
    ) + bytes((count - count // 3) % 256)
    (tmp_path / "t.tif").write_bytes(bytes(data))
    done = process("capacity", tmp_path / "t.tif")
    assert (done.returncode, done.stderr.decode()) == (
        4,
        f"Cannot read {tmp_path / 't.tif'}: {DAMAGED}\n",
    )
    # A warning of libtiff about a tag is dropped, and the file read.
    Image.fromarray(x).save(tmp_path / "w.tif", compression="tiff_lzw", tiffinfo={65000: "x"})
    done = process("capacity", tmp_path / "w.tif", "-q")
    assert (done.returncode, done.stderr) == (0, b"")


def test_pillow_warnings_do_not_reach_standard_error(tmp_path, capsys, files, monkeypatch):
    import warnings

    from PIL import PngImagePlugin

    load = PngImagePlugin.PngImageFile.load

    def warning_load(self):
        warnings.warn("a warning of the picture library", UserWarning, stacklevel=2)
        return load(self)

    monkeypatch.setattr(PngImagePlugin.PngImageFile, "load", warning_load)
    with warnings.catch_warnings():
        warnings.simplefilter("default")
        assert run(capsys, "capacity", files["cover"], "-q")[::2] == (0, "")


def _coarse_jpeg(path):
    """A grey JPEG file with quality 2's 16-bit table (steps 250 to 3025), as cjpeg -quality 2
    writes without forcing baseline: its coefficients the rounding of a textured picture's."""
    jpeglib = pytest.importorskip("jpeglib")
    x = textured_picture(192, 256, seed=11)
    table = (prices.IJG_LUMINANCE * 25).astype(np.uint16)
    blocks, _, _ = quill.costs.si_uniward(x, table)
    jpeg = jpeglib.from_dct(np.ascontiguousarray(blocks, dtype=np.int16), qt=table[None])
    jpeg.height, jpeg.width = x.shape
    jpeg.write_dct(str(path))
    return table


@pytest.mark.parametrize("cost", ["j-uniward", "uerd"])
def test_no_change_leaves_what_an_8_bit_picture_gives(tmp_path, capsys, cost):
    path = tmp_path / "q1.jpg"
    table = _coarse_jpeg(path)
    cover = covers.read_cover(path)
    plus, minus = cover.price(cost=cost)
    q = np.tile(table.reshape(64)[1:].astype(np.int64), cover.size // 63)
    reach = 2 * prices.DCT_REACH + q  # 2 |c q| <= 2048 + q
    v = cover.values.astype(np.int64)
    assert np.all(np.isinf(plus[2 * (v + 1) * q > reach]))
    assert np.all(np.isinf(minus[-2 * (v - 1) * q > reach]))
    assert np.isinf(plus[2 * (v + 1) * q > reach]).size > 1000  # the bound forbids some
    assert np.isfinite(plus).sum() > 0  # and leaves others
    # The C++ costs forbid the same changes (the command's bound only repeats them).
    blocks = _blocks(path)
    raw_plus, raw_minus = getattr(quill.costs, cost.replace("-", "_"))(blocks, table)
    assert np.array_equal(np.isinf(prices.ac_of(raw_plus)), np.isinf(plus))
    assert np.array_equal(np.isinf(prices.ac_of(raw_minus)), np.isinf(minus))
    out = tmp_path / "s.jpg"
    status, _, err = run(capsys, "hide", path, out, "-k", "k", "--text", "hi", "--cost", cost, "-q")
    assert (status, err) == (0, "")
    changed = covers.read_cover(out).values.astype(np.int64)
    assert (changed != v).any()
    assert np.all(2 * np.abs(changed) * q <= np.maximum(reach, 2 * np.abs(v) * q))


def _blocks(path):
    import jpeglib

    return np.array(jpeglib.read_dct(str(path)).Y)
