"""The `quill` command: hide, reveal and capacity on pictures and JPEG files made here."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import quill
from helpers import textured_picture
from quill.command import cli, container, covers, embedding, order, prices
from quill.command.errors import MSG_NO_MESSAGE

NO_MESSAGE = MSG_NO_MESSAGE + "\n"
NOT_IN_RANGE = "The syndrome is not in the range of the syndrome matrix."
# hide embeds with +-1 by default, which the ternary functions of the package provide
needs_ternary = pytest.mark.skipif(
    not hasattr(quill, "embed_ternary"), reason="quill lacks quill.embed_ternary"
)
TEXT = "Meet me at the old mill at six. Bring the map — and the lamp. ✓"


@pytest.fixture(autouse=True)
def cheap_scrypt(monkeypatch):
    monkeypatch.setenv(container.ENV_SCRYPT, "10")


def run(capsys, *argv):
    status = cli.main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def save_jpeg(path, samples, quality=85):
    Image.fromarray(samples).save(path, quality=quality)


# name, maker: each writes a cover picture into a folder and returns its path
COVERS = {
    "grey.png": lambda d: Image.fromarray(textured_picture(120, 160, seed=1)).save(d / "grey.png"),
    "colour.png": lambda d: Image.fromarray(textured_picture(96, 128, 3, seed=2)).save(
        d / "colour.png"
    ),
    "rgba.tif": lambda d: Image.fromarray(textured_picture(64, 96, 4, seed=6)).save(d / "rgba.tif"),
    "deep.png": lambda d: Image.fromarray(textured_picture(120, 160, seed=3, top=65535)).save(
        d / "deep.png"
    ),
    "grey.pgm": lambda d: Image.fromarray(textured_picture(120, 160, seed=4)).save(d / "grey.pgm"),
    "deep.pgm": lambda d: Image.fromarray(textured_picture(120, 160, seed=7, top=65535)).save(
        d / "deep.pgm"
    ),
    "colour.bmp": lambda d: Image.fromarray(textured_picture(96, 128, 3, seed=8)).save(
        d / "colour.bmp"
    ),
    "grey.jpg": lambda d: save_jpeg(d / "grey.jpg", textured_picture(160, 200, seed=5)),
    "colour.jpg": lambda d: save_jpeg(d / "colour.jpg", textured_picture(160, 200, 3, seed=9), 90),
}


def make(folder, name):
    COVERS[name](folder)
    return folder / name


def samples(path):
    """The cover elements of a file, as the command reads them."""
    return covers.read_cover(path).values


@pytest.mark.parametrize("name", sorted(COVERS))
@pytest.mark.parametrize("method", [pytest.param("+-1", marks=needs_ternary), "binary"])
def test_hide_reveal_round_trip_text_and_file(tmp_path, capsys, name, method):
    cover = make(tmp_path, name)
    out = tmp_path / ("stego" + cover.suffix)
    extra = ["--binary"] if method == "binary" else []
    status, said, err = run(
        capsys, "hide", cover, out, "--key", "river stone", "--text", TEXT, *extra
    )
    assert (status, err) == (0, "")
    assert said.startswith(f"{out}: {len(TEXT.encode())} bytes hidden in ")
    assert run(capsys, "reveal", out, "--key", "river stone") == (0, TEXT + "\n", "")

    # The written file is of the cover's format and layout; only elements changed, by +-1.
    with Image.open(cover) as a, Image.open(out) as b:
        assert (b.format, b.mode, b.size) == (a.format, a.mode, a.size)
    x, y = samples(cover), samples(out)
    assert x.shape == y.shape and 0 < np.count_nonzero(x != y) < x.size // 20
    assert np.abs(x - y).max() == 1
    # +1 and -1 alike (prices are the same both ways away from the range ends)
    ups, downs = np.count_nonzero(y - x == 1), np.count_nonzero(y - x == -1)
    assert min(ups, downs) > 0.2 * (ups + downs)
    if cover.suffix == ".jpg":
        import jpeglib

        a, b = jpeglib.read_dct(str(cover)), jpeglib.read_dct(str(out))
        assert np.array_equal(a.qt, b.qt)
        for c in ["Y", "Cb", "Cr"] if a.has_chrominance else ["Y"]:
            assert np.array_equal(getattr(a, c)[:, :, 0, 0], getattr(b, c)[:, :, 0, 0])
    else:
        pixels = np.array(Image.open(cover)).astype(np.int64)
        top = 65535 if pixels.max() > 255 else 255
        stego = np.array(Image.open(out)).astype(np.int64)
        assert stego.min() >= 0 and stego.max() <= top

    # A file of any bytes, written back with --out.
    data = bytes(range(0, 256, 2)) + b"\x00\r\nend\xff"
    (tmp_path / "secret.bin").write_bytes(data)
    status, _, _ = run(
        capsys, "hide", cover, out, "-k", "k2", "--file", tmp_path / "secret.bin", "-f", *extra
    )
    assert status == 0
    assert run(capsys, "reveal", out, "--key", "k2", "--out", tmp_path / "back.bin") == (0, "", "")
    assert (tmp_path / "back.bin").read_bytes() == data


@needs_ternary
@pytest.mark.parametrize("name", ["grey.png", "colour.jpg"])
def test_wrong_key_and_untouched_cover_give_no_message(tmp_path, capsys, name):
    cover = make(tmp_path, name)
    out = tmp_path / ("stego" + cover.suffix)
    assert run(capsys, "hide", cover, out, "--key", "right", "--text", "x" * 40)[0] == 0
    target = tmp_path / "revealed.txt"
    for path, key in [
        (out, "wrong"),
        (out, "Right"),
        (out, "right "),
        (cover, "right"),
        (cover, "other"),
    ]:
        assert run(capsys, "reveal", path, "--key", key, "--out", target) == (1, "", NO_MESSAGE)
        assert not target.exists()


@needs_ternary
def test_changed_body_element_gives_no_message(tmp_path, capsys):
    # Changing one element that carries the body changes the extracted ciphertext; the
    # tag must refuse it rather than hand out altered text.
    cover = make(tmp_path, "grey.png")
    out = tmp_path / "stego.png"
    assert run(capsys, "hide", cover, out, "--key", "k", "--text", TEXT)[0] == 0
    values = samples(out)
    keys = container.cover_keys(b"k", covers.read_cover(out).dims)
    body = order.keyed_order(values.size, keys.order_seed, container.HEADER_ELEMENTS + 50)
    for index in body[container.HEADER_ELEMENTS :: 7]:
        pixels = np.array(Image.open(out))
        flat = pixels.reshape(-1)
        flat[index] ^= 1
        Image.fromarray(pixels).save(tmp_path / "altered.png")
        assert run(capsys, "reveal", tmp_path / "altered.png", "--key", "k") == (1, "", NO_MESSAGE)


@needs_ternary
def test_capacity_is_printed_and_enforced(tmp_path, capsys):
    cover = make(tmp_path, "grey.png")
    n = 120 * 160
    room = (int(0.2 * (n - container.HEADER_ELEMENTS))) // 8 - container.OVERHEAD
    assert run(capsys, "capacity", cover) == (
        0,
        f"{cover}: {room} bytes at 0.2 bits per element ({n} PNG cover elements)\n",
        "",
    )
    assert run(capsys, "capacity", cover, "--payload", "0.05", "--quiet")[1] == (
        f"{(int(0.05 * (n - container.HEADER_ELEMENTS))) // 8 - container.OVERHEAD}\n"
    )

    out = tmp_path / "stego.png"
    assert run(capsys, "hide", cover, out, "--key", "k", "--text", "a" * room)[0] == 0
    assert run(capsys, "reveal", out, "--key", "k")[1] == "a" * room + "\n"
    out.unlink()
    status, said, err = run(capsys, "hide", cover, out, "--key", "k", "--text", "a" * (room + 1))
    assert (status, said) == (3, "")
    assert (
        err
        == f"The message is {room + 1} bytes; {cover} holds at most {room} bytes at 0.2 bits per element.\n"
    )
    assert not out.exists()
    # A cover smaller than the header holds nothing.
    Image.fromarray(textured_picture(40, 40)).save(tmp_path / "tiny.png")
    assert run(capsys, "capacity", tmp_path / "tiny.png", "-q")[1] == "0\n"
    assert run(capsys, "hide", tmp_path / "tiny.png", out, "--key", "k", "--text", "a")[0] == 3
    assert run(capsys, "reveal", tmp_path / "tiny.png", "--key", "k") == (1, "", NO_MESSAGE)


@needs_ternary
@pytest.mark.parametrize("height", [4, 7, 12])
def test_height_travels_in_the_header(tmp_path, capsys, height):
    cover = make(tmp_path, "grey.png")
    out = tmp_path / "stego.png"
    for text in ["short", "long " * 60]:
        assert (
            run(capsys, "hide", cover, out, "-fk", "k", "--text", text, "--height", height)[0] == 0
        )
        assert run(capsys, "reveal", out, "--key", "k")[1] == text + "\n"


@needs_ternary
@pytest.mark.parametrize("failures", [1, container.BODY_TRIES])
def test_a_body_without_a_path_is_encrypted_again(tmp_path, capsys, monkeypatch, failures):
    # Forbidden changes can leave a particular ciphertext no path (about 1 in 20 at h = 4
    # here): a fresh salt gives other bits, and only BODY_TRIES such failures end hide.
    from quill.command import embedding

    cover = make(tmp_path, "grey.png")
    out = tmp_path / "stego.png"
    real, seen = embedding.embed, []

    def failing(values, plus, minus, bits, h, seed, ternary):
        if h == 7:  # the body; the header goes at its own height
            seen.append(bits.copy())
            if len(seen) <= failures:
                raise container.Failure(NOT_IN_RANGE, 5, "notInRange")
        return real(values, plus, minus, bits, h, seed, ternary)

    monkeypatch.setattr(embedding, "embed", failing)
    status, _, err = run(capsys, "hide", cover, out, "--key", "k", "--text", TEXT, "--height", 7)
    if failures < container.BODY_TRIES:
        assert status == 0, err
        assert not np.array_equal(seen[0], seen[1])  # another salt, other bits
        assert run(capsys, "reveal", out, "--key", "k")[1] == TEXT + "\n"
    else:
        # the embedder's failure, with what to change
        assert status == 5 and err.startswith("The message cannot be embedded at h = 7: ")
        assert err.endswith(
            "Lower the payload (a shorter message or a larger cover) or raise --height.\n"
        )
        assert len(seen) == container.BODY_TRIES


@needs_ternary
def test_the_key_cost_is_part_of_the_format(tmp_path, capsys, monkeypatch):
    cover = make(tmp_path, "grey.png")
    out = tmp_path / "stego.png"
    monkeypatch.delenv(container.ENV_SCRYPT)  # the default cost
    assert run(capsys, "hide", cover, out, "--key", "k", "--text", "default cost")[0] == 0
    assert run(capsys, "reveal", out, "--key", "k")[1] == "default cost\n"
    monkeypatch.setenv(container.ENV_SCRYPT, "10")
    assert run(capsys, "reveal", out, "--key", "k") == (1, "", NO_MESSAGE)
    monkeypatch.setenv(container.ENV_SCRYPT, "many")
    assert run(capsys, "reveal", out, "--key", "k") == (
        2,
        "",
        f"{container.ENV_SCRYPT} must be an integer from 1 to 24.\n",
    )


def test_refusals_and_their_exit_statuses(tmp_path, capsys, monkeypatch):
    cover = make(tmp_path, "grey.png")
    out = tmp_path / "stego.png"
    # unreadable or unsupported inputs
    (tmp_path / "noise.png").write_bytes(b"not a picture")
    assert run(capsys, "hide", tmp_path / "noise.png", out, "--key", "k", "--text", "t")[0] == 4
    # pictures that Pillow would give at another depth or in part, and palette pictures
    deep = textured_picture(20, 30, 3, top=65535).astype(">u2")
    (tmp_path / "deep.ppm").write_bytes(b"P6\n30 20\n65535\n" + deep.tobytes())
    (tmp_path / "ten.pgm").write_bytes(b"P5\n30 20\n1023\n" + (deep[:, :, 0] >> 6).tobytes())
    frames = [Image.fromarray(textured_picture(80, 80, seed=i)) for i in range(3)]
    frames[0].save(tmp_path / "pages.tif", save_all=True, append_images=frames[1:])
    Image.fromarray(textured_picture(80, 80)).convert("P").save(tmp_path / "palette.png")
    depth = "has samples of a depth that quill cannot write back; quill hides in 8-bit grey or"
    for name, said in [
        ("deep.ppm", depth),
        ("ten.pgm", depth),
        ("palette.png", "is a palette picture;"),
        ("pages.tif", "holds 3 pictures; quill hides in single pictures."),
    ]:
        status, _, err = run(capsys, "capacity", tmp_path / name)
        assert status == 4 and err.startswith(f"{tmp_path / name} {said}")
    assert run(capsys, "hide", tmp_path / "missing.png", out, "--key", "k", "--text", "t")[0] == 4
    assert run(capsys, "hide", cover, out, "--key", "k", "--file", tmp_path / "missing.bin")[0] == 4
    assert run(capsys, "hide", cover, out, "--key", "", "--text", "t") == (
        2,
        "",
        "The key must not be empty.\n",
    )
    # the output is written in the cover's format, and a name for another one is refused
    for name, said in [("o.jpg", "JPEG"), ("o.gif", "GIF"), ("o.pgm", "PGM/PPM")]:
        assert run(capsys, "hide", cover, tmp_path / name, "--key", "k", "--text", "t") == (
            2,
            "",
            f"{tmp_path / name} names a {said} file; the stego file is written as PNG, like the cover.\n",
        )
    assert (
        run(
            capsys, "hide", cover, tmp_path / "stego", "--key", "k", "--text", "t", "-q", "--binary"
        )[0]
        == 0
    )
    assert Image.open(tmp_path / "stego").format == "PNG"
    # JPEG files need no jpeglib: quill reads them through its own libjpeg module
    cover_jpeg = make(tmp_path, "grey.jpg")
    monkeypatch.setitem(sys.modules, "jpeglib", None)
    status, said, err = run(capsys, "capacity", cover_jpeg)
    assert (status, err) == (0, "") and "JPEG cover elements" in said
    assert not list(tmp_path.glob(".*.tmp"))
    # argparse's own refusals
    for argv in [
        ["hide", cover, out, "--key", "k"],
        ["hide", cover, out, "--key", "k", "--text", "t", "--height", "1"],
        ["capacity", cover, "--payload", "0"],
        ["reveal", out],
    ]:
        with pytest.raises(SystemExit) as e:
            cli.main([str(a) for a in argv])
        assert e.value.code == 2
    capsys.readouterr()


@needs_ternary
def test_console_script_reads_the_key_from_input(tmp_path):
    cover = make(tmp_path, "grey.png")
    script = Path(sys.executable).with_name("quill")
    command = [str(script)] if script.exists() else [sys.executable, "-m", "quill.command"]
    env = dict(os.environ, **{container.ENV_SCRYPT: "10"})
    done = subprocess.run(
        command
        + ["hide", str(cover), str(tmp_path / "s.png"), "--key", "-", "--text", "piped", "--quiet"],
        input="key from a pipe\n",
        env=env,
        capture_output=True,
        text=True,
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    done = subprocess.run(
        command + ["reveal", str(tmp_path / "s.png"), "--key", "-"],
        input="key from a pipe\n",
        env=env,
        capture_output=True,
        text=True,
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, "piped\n", "")
    done = subprocess.run(
        command + ["reveal", str(tmp_path / "s.png"), "--key", "key"],
        env=env,
        capture_output=True,
        text=True,
    )
    assert (done.returncode, done.stdout, done.stderr) == (1, "", NO_MESSAGE)
    # A hidden file goes to standard output as its bytes when that is not a terminal.
    data = bytes(range(256))[::3] + b"\r\n\x00"
    (tmp_path / "data.bin").write_bytes(data)
    hide = [
        "hide",
        str(cover),
        str(tmp_path / "f.png"),
        "--key",
        "k",
        "--file",
        str(tmp_path / "data.bin"),
    ]
    assert subprocess.run(command + hide, env=env, capture_output=True).returncode == 0
    done = subprocess.run(
        command + ["reveal", str(tmp_path / "f.png"), "--key", "k"], env=env, capture_output=True
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, data, b"")


def test_keyed_order_prefixes_are_the_whole_order():
    for n, seed in [(1, 0), (2, 5), (1000, 2**64 - 1), (70001, 123456789)]:
        whole = order.keyed_order(n, seed)
        assert np.array_equal(np.sort(whole), np.arange(n))
        # prefixes below n / 8 come from a bound on the keys
        for count in {0, 1, n // 20, n // 3, n - 1, n}:
            assert np.array_equal(order.keyed_order(n, seed, count), whole[:count])
    assert not np.array_equal(order.keyed_order(1000, 1), order.keyed_order(1000, 2))
    # SplitMix64's published first output for the seed 0
    assert (
        int(order.splitmix64(np.array([0x9E3779B97F4A7C15], dtype=np.uint64))[0])
        == 0xE220A8397B1DCDAF
    )


@pytest.mark.parametrize("h", [7, 10])
@pytest.mark.parametrize("ternary", [True, False], ids=["+-1", "binary"])
def test_ties_lean_to_neither_side(h, ternary):
    # Equal prices everywhere: +1 is half of the +-1 changes, 0 -> 1 half of the binary
    # mode's bit flips, within 4 standard deviations over 10^5 changes or more.
    n = 1_300_000
    rng = np.random.default_rng(h)
    values = rng.integers(1, 255, n).astype(np.int32)
    bits = rng.integers(0, 2, n // 2, dtype=np.uint8)
    ones = np.ones(n)
    done = embedding.embed(values, ones, ones, bits, h, 2024, ternary)
    changed = done.stego != values
    up = done.stego > values if ternary else changed & (values % 2 == 0)
    total = int(np.count_nonzero(changed))
    assert total >= 10**5
    assert abs(int(np.count_nonzero(up)) - total / 2) < 4 * np.sqrt(total / 4)
    back = embedding.extract(done.stego, done.layers, h, 2024, ternary)
    np.testing.assert_array_equal(back, bits)


def _hill_by_definition(x):
    def mean(a, k):
        r = k // 2
        p = np.pad(a, r, mode="symmetric")
        return sum(
            p[i : i + a.shape[0], j : j + a.shape[1]] for i in range(k) for j in range(k)
        ) / (k * k)

    kernel = [[-1, 2, -1], [2, -4, 2], [-1, 2, -1]]
    p = np.pad(x.astype(float), 1, mode="symmetric")
    residual = sum(
        kernel[i][j] * p[i : i + x.shape[0], j : j + x.shape[1]] for i in range(3) for j in range(3)
    )
    return mean(1 / (mean(np.abs(residual), 3) + 1e-10), 15)


def test_hill_prices_follow_the_definition():
    x = textured_picture(23, 31, seed=3)  # smaller than the 15 x 15 window in no axis
    plus, minus = prices.picture_prices(x, 255)
    rho = _hill_by_definition(x)
    finite = np.isfinite(plus)
    np.testing.assert_allclose(plus[finite], rho[finite], rtol=1e-9)
    assert np.array_equal(~finite, x == 255) and np.array_equal(np.isinf(minus), x == 0)
    if hasattr(quill, "hill"):
        hp, hm = quill.hill(x)
        np.testing.assert_allclose(np.asarray(hp), plus, rtol=1e-9)
        np.testing.assert_allclose(np.asarray(hm), minus, rtol=1e-9)
    colour = textured_picture(20, 24, 3, seed=4)
    plus, _ = prices.picture_prices(colour, 255)
    for c in range(3):
        p = plus[:, :, c]
        np.testing.assert_allclose(
            p[np.isfinite(p)], _hill_by_definition(colour[:, :, c])[np.isfinite(p)], rtol=1e-9
        )


@needs_ternary
def test_progress_line_on_a_terminal_for_large_pictures(tmp_path):
    import pty

    Image.fromarray(textured_picture(1024, 1024, seed=11)).save(tmp_path / "large.png")
    Image.fromarray(textured_picture(120, 160, seed=11)).save(tmp_path / "small.png")
    env = dict(os.environ, **{container.ENV_SCRYPT: "10"})

    def on_terminal(*argv):
        leader, follower = pty.openpty()
        try:
            done = subprocess.run(
                [sys.executable, "-m", "quill.command", *map(str, argv)],
                stdout=subprocess.PIPE,
                stderr=follower,
                env=env,
                text=True,
            )
            os.close(follower)
            follower = None
            said = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal is closed once everything is read
                    break
                if not chunk:
                    break
                said += chunk
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        return done.returncode, done.stdout, said.decode()

    status, out, err = on_terminal(
        "hide", tmp_path / "large.png", tmp_path / "s.png", "--key", "k", "--text", "big"
    )
    assert status == 0 and out.startswith(f"{tmp_path / 's.png'}: 3 bytes hidden in ")
    phases = [p.split(" (")[0] for p in err.split("\r") if p.strip()]
    assert phases == [
        "quill: stretching the key",
        "quill: pricing the cover",
        "quill: embedding the message",
        "quill: embedding the header",
        f"quill: writing {tmp_path / 's.png'}",
    ]
    assert err.endswith("\r")  # the line is cleared at the end
    status, out, err = on_terminal("reveal", tmp_path / "s.png", "--key", "k")
    assert (status, out) == (0, "big\n") and "quill: reading the message" in err
    assert on_terminal("reveal", tmp_path / "s.png", "--key", "k", "--quiet") == (0, "big\n", "")
    # small pictures and --quiet: no progress line
    assert on_terminal(
        "hide", tmp_path / "small.png", tmp_path / "t.png", "--key", "k", "--text", "x", "-q"
    ) == (0, "", "")
    (tmp_path / "t.png").unlink()
    assert (
        on_terminal(
            "hide", tmp_path / "small.png", tmp_path / "t.png", "--key", "k", "--text", "x"
        )[2]
        == ""
    )
