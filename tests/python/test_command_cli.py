"""The `quill` command line: outputs that would replace inputs, one line and a documented
status for every failure, keys, standard input and output, help."""

import os
import select
import signal
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest
from PIL import Image

import quill
from helpers import textured_picture
from quill.command import batch, cli, container
from quill.command.errors import DEFAULT_MAX_PIXELS, MSG_NO_MESSAGE
from test_command import cheap_scrypt, needs_ternary, run  # noqa: F401 (a fixture)

ENV = dict(os.environ, **{container.ENV_SCRYPT: "10"})


def command():
    script = Path(sys.executable).with_name("quill")
    return [str(script)] if script.exists() else [sys.executable, "-m", "quill.command"]


def process(*argv, env=ENV, **kw):
    if "stdout" not in kw and "stderr" not in kw:
        kw["capture_output"] = True
    return subprocess.run(command() + [str(a) for a in argv], env=env, **kw)


@pytest.fixture
def cover(tmp_path):
    path = tmp_path / "cover.png"
    Image.fromarray(textured_picture(120, 160, seed=1)).save(path)
    return path


@pytest.fixture
def stego(tmp_path, cover, capsys):
    path = tmp_path / "stego.png"
    assert run(capsys, "hide", cover, path, "-k", "k", "--text", "hello", "--binary")[0] == 0
    return path


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_header(width, height):
    """A PNG that claims width x height 8-bit grey samples and holds no data."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", b"") + _chunk(b"IEND", b"")
    )


def test_an_output_that_is_an_input_is_refused_and_one_that_exists_needs_force(
    tmp_path, cover, stego, capsys
):
    before = {p: p.read_bytes() for p in (cover, stego)}
    (tmp_path / "link.png").symlink_to(cover)
    os.link(cover, tmp_path / "hard.png")
    (tmp_path / "notes.txt").write_text("notes")
    refused = "is the cover; write the stego file to another file.\n"
    for argv, said in [
        (["hide", cover, cover, "--text", "t"], f"{cover} {refused}"),
        (["hide", cover, cover, "--text", "t", "--force"], f"{cover} {refused}"),
        (
            ["hide", cover, tmp_path / "link.png", "--text", "t"],
            f"{tmp_path / 'link.png'} {refused}",
        ),
        (["hide", tmp_path / "hard.png", cover, "--text", "t", "-f"], f"{cover} {refused}"),
        (
            ["hide", cover, tmp_path / "notes.txt", "--file", tmp_path / "notes.txt", "-f"],
            f"{tmp_path / 'notes.txt'} is the file to hide; write the stego file to another file.\n",
        ),
        (
            ["reveal", stego, "--out", stego, "-f"],
            f"{stego} is the stego file; write the message to another file.\n",
        ),
        (["hide", cover, stego, "--text", "t"], f"{stego} exists; use --force to replace it.\n"),
        (["reveal", stego, "-o", cover], f"{cover} exists; use --force to replace it.\n"),
    ]:
        assert run(capsys, *argv, "--key", "other") == (2, "", said)
    assert {p: p.read_bytes() for p in before} == before
    assert (tmp_path / "notes.txt").read_text() == "notes"
    # --force replaces a file that is no input
    assert run(capsys, "reveal", stego, "-k", "k", "-o", tmp_path / "notes.txt", "-f") == (
        0,
        "",
        "",
    )
    assert (tmp_path / "notes.txt").read_text() == "hello"
    assert run(capsys, "hide", cover, stego, "-k", "k2", "--text", "again", "-fq") == (0, "", "")
    assert run(capsys, "reveal", stego, "-k", "k2") == (0, "again\n", "")


def test_broken_and_crafted_pictures_fail_in_one_line(tmp_path, stego, capsys):
    good = stego.read_bytes()
    files = {
        "claims.png": png_header(20000, 20000),
        "wide.png": png_header(2**31 - 1, 1),
        "claims.bmp": b"BM"
        + struct.pack("<IHHI", 0, 0, 0, 54)
        + struct.pack("<IiiHHIIiiII", 40, 30000, 30000, 1, 24, 0, 0, 0, 0, 0, 0),
        "claims.pgm": b"P5\n30000 30000\n255\n" + bytes(100),
        "ihdr.png": good[:11] + bytes([good[11] ^ 1]) + good[12:],  # IHDR length 12
        "idat.png": good[:35] + bytes([good[35] ^ 32]) + good[36:],  # IDAT length + 8 KiB
        "empty.png": png_header(300, 200),
        "lie.png": b"\x89PNG\r\n\x1a\n" + bytes(40),
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    size = {"claims.png": 400000000, "wide.png": 2**31 - 1, "claims.bmp": 900000000}
    size["claims.pgm"] = 900000000
    for name in files:
        path = tmp_path / name
        for argv in [
            ["capacity", path],
            ["reveal", path, "-k", "k"],
            ["hide", path, tmp_path / "out.png", "-k", "k", "--text", "t"],
        ]:
            status, out, err = run(capsys, *argv)
            assert (status, out) == (4, "") and err.count("\n") == 1, (name, argv, err)
            if name in size:
                assert err == (
                    f"{path} has {size[name]} pixels, more than the limit of "
                    f"{DEFAULT_MAX_PIXELS}; --max-pixels N reads larger pictures.\n"
                )
            else:
                assert err.startswith(f"{path} is not a picture") or err.startswith(
                    f"Cannot read {path}: "
                )
    assert not (tmp_path / "out.png").exists()
    # --max-pixels both ways: a picture below the default limit is refused above N, and
    # a claim that it lets through is read and found empty
    status, _, err = run(capsys, "capacity", tmp_path / "empty.png", "--max-pixels", "50000")
    assert (status, err) == (
        4,
        f"{tmp_path / 'empty.png'} has 60000 pixels, more than the limit of 50000; "
        "--max-pixels N reads larger pictures.\n",
    )
    status, _, err = run(capsys, "capacity", tmp_path / "empty.png", "--max-pixels", "60000")
    assert status == 4 and err.startswith(
        f"Cannot read {tmp_path / 'empty.png'}: the file is truncated or damaged."
    )


def test_failures_have_one_line_and_their_status(tmp_path, cover, stego, capsys, monkeypatch):
    room = container.capacity(120 * 160)
    for argv, status, said in [
        (
            ["hide", cover, "o.png", "-k", "k", "--text", "caf\udce9"],
            2,
            "--text is not valid UTF-8.\n",
        ),
        (
            ["hide", cover, "o.png", "-k", "\udcff", "--text", "t"],
            2,
            "The key is not valid UTF-8.\n",
        ),
        (
            ["hide", cover, tmp_path / "o.png", "-k", "k", "--file", "/dev/zero"],
            3,
            f"The message is more than {room} bytes; {cover} holds at most {room} bytes at 0.2 "
            "bits per element.\n",
        ),
        (["hide", cover, "o.png", "-k", "k", "--text", "t", "--height", "3"], 2, None),
        # refused before the key is read (here, reading standard input would fail)
        (
            ["hide", cover, "o.png", "-k", "-", "--text", "x" * (room + 1)],
            3,
            f"The message is {room + 1} bytes; {cover} holds at most {room} bytes at 0.2 "
            "bits per element.\n",
        ),
        (
            ["hide", cover, "o.png", "-k", "-", "--file", tmp_path / "none"],
            4,
            f"Cannot read {tmp_path / 'none'}: No such file or directory.\n",
        ),
        (["batch", tmp_path, tmp_path / "b", "--payload", "0.1", "--height", "2"], 2, None),
    ]:
        assert run(capsys, *argv) == (status, "", said or run(capsys, *argv)[2])
    assert run(capsys, "hide", cover, "o.png", "-k", "k", "--text", "t", "--height", "2")[2] == (
        "+-1 embedding needs --height 4 or more (h = 2 cannot split the message into its two "
        "layers); heights 2 and 3 work with --binary.\n"
    )
    # a fault of quill itself: its own status, one line, the traceback only with --verbose
    monkeypatch.setattr(container, "capacity", lambda *a: 1 / 0)
    internal = (
        "quill: internal error (ZeroDivisionError: division by zero); this is a fault of quill: "
        "please report it with the command that caused it (--verbose shows the details)\n"
    )
    assert run(capsys, "capacity", cover) == (70, "", internal)
    status, _, err = run(capsys, "capacity", cover, "-v")
    assert status == 70 and err.startswith("Traceback") and err.endswith(internal)


def test_failures_of_the_process(tmp_path, stego):
    # a message that cannot go to standard output
    with open("/dev/full", "w") as full:
        done = process("reveal", stego, "-k", "k", stdout=full, stderr=subprocess.PIPE)
    assert (done.returncode, done.stderr) == (
        4,
        b"Cannot write to standard output: No space left on device.\n",
    )
    # a key line that is not UTF-8, and no key line at all
    for given, said in [
        (b"\xff\xfe\n", b"The key is not valid UTF-8.\n"),
        (b"", b"No key was given.\n"),
    ]:
        done = process("reveal", stego, "--key", "-", input=given)
        assert (done.returncode, done.stdout, done.stderr) == (2, b"", said)


def test_closed_standard_streams(tmp_path, cover):
    # 2>&- and >&- leave the stream None in Python: hide and reveal still do their work
    out = tmp_path / "closed.png"
    done = process(
        "hide",
        cover,
        out,
        "-k",
        "k",
        "--text",
        "hi",
        stderr=subprocess.DEVNULL,
        close_fds=True,
        preexec_fn=lambda: os.close(2),
    )
    assert done.returncode == 0 and out.exists()
    done = process("reveal", out, "-k", "k", stdout=subprocess.PIPE, preexec_fn=lambda: os.close(2))
    assert (done.returncode, done.stdout) == (0, b"hi\n")


@pytest.mark.parametrize("module", ["numpy", "PIL"])
def test_ctrl_c_while_the_command_loads(tmp_path, stego, module):
    # SIGINT arrives while the module is imported: before the command's own code runs
    # (numpy, for the package) or inside it (Pillow, which the command loads itself).
    (tmp_path / "sitecustomize.py").write_text(
        "import os, signal, sys\n"
        "class Interrupt:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == os.environ['INTERRUPT_AT']:\n"
        "            os.kill(os.getpid(), signal.SIGINT)\n"
        "sys.meta_path.insert(0, Interrupt())\n"
    )
    env = dict(ENV, PYTHONPATH=str(tmp_path), INTERRUPT_AT=module)
    done = process("capacity", stego, env=env, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (130, "", "Interrupted.\n")


def on_terminal(argv, answers, env=ENV):
    """Run the command on a terminal of its own, typing each answer after its prompt;
    its status and everything it wrote there."""
    import pty

    pid, fd = pty.fork()
    if pid == 0:  # the child
        os.execve(command()[0], command() + [str(a) for a in argv], env)
    said, answers = b"", list(answers)
    while True:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        said += chunk
        if answers and said.endswith(b": "):  # a prompt, written once its echo is off
            os.write(fd, answers.pop(0))
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), said.decode().replace("\r\n", "\n")


@needs_ternary
def test_keys_on_the_terminal(tmp_path, cover):
    out = tmp_path / "stego.png"
    hide = ["hide", cover, out, "--key", "-", "--text", "typed", "-q"]
    # hide asks twice; a difference, or Ctrl-D, stops it
    assert on_terminal(hide, [b"one\n", b"two\n"]) == (
        2,
        "key: \nkey again: \nThe keys do not match.\n",
    )
    assert on_terminal(hide, [b"\x04"]) == (2, "key: \nNo key was given.\n")
    assert not out.exists()
    # the key typed in its decomposed form opens what the composed form hid
    assert on_terminal(hide, ["café\n".encode(), "café\n".encode()]) == (0, "key: \nkey again: \n")
    nfd = "cafe\u0301"
    assert on_terminal(["reveal", out, "-k", "-"], [(nfd + "\n").encode()]) == (0, "key: \ntyped\n")
    assert process("reveal", out, "-k", nfd, text=True).stdout == "typed\n"
    assert process("reveal", out, "-k", "cafe", text=True).stderr == MSG_NO_MESSAGE + "\n"


@needs_ternary
def test_standard_input_and_output(tmp_path, cover):
    data = bytes(range(256))
    # cover from standard input, stego to standard output, file from standard input
    done = process("hide", "-", "-", "-k", "k", "--text", "piped", input=cover.read_bytes())
    assert done.returncode == 0 and done.stderr.startswith(b"-: 5 bytes hidden in ")
    (tmp_path / "s.png").write_bytes(done.stdout)
    assert Image.open(tmp_path / "s.png").format == "PNG"
    for path in ["-", "/dev/stdin"]:  # a pipe is read once, whatever its name
        got = process("reveal", path, "-k", "k", input=done.stdout)
        assert (got.returncode, got.stdout, got.stderr) == (0, b"piped\n", b"")
    done = process("hide", cover, tmp_path / "f.png", "-k", "k", "--file", "-", "-q", input=data)
    assert (done.returncode, done.stderr) == (0, b"")
    assert process("reveal", tmp_path / "f.png", "-k", "k", "-o", "-").stdout == data
    for argv, said in [
        (["capacity", "-"], b"standard input is not a picture that quill can read.\n"),
        (
            ["hide", "-", "o.png", "-k", "k", "--file", "-"],
            b"COVER and --file cannot both be standard input.\n",
        ),
    ]:
        done = process(*argv, input=b"\x89PNG\r\n\x1a\n" + bytes(30))
        assert (done.stdout, done.stderr) == (b"", said)


def test_help_short_flags_and_options_before_positionals(tmp_path, capsys):
    status, out, _ = run(capsys, "help")
    assert status == 0 and "70 internal error" in out and cli.EXAMPLES["batch"] in out
    for name in ["hide", "reveal", "capacity", "batch"]:
        status, out, _ = run(capsys, "help", name)
        text = " ".join(out.split())
        assert status == 0 and text.startswith(f"usage: quill {name} ")
        assert " ".join(cli.EXAMPLES[name].split()) in text
        # every positional argument is described
        positionals = text.split("positional arguments:")[1].split("options:")[0]
        assert all(len(p.split()) > 3 for p in positionals.split(" ", 1)[1:])
    out = run(capsys, "help", "hide")[1]
    for flag in ["-k KEY, --key KEY", "-f, --force", "-v, --verbose", "--max-pixels N"]:
        assert flag in out
    assert "doubles the time and the memory" in " ".join(out.split())
    assert "-o FILE, --out FILE" in run(capsys, "help", "reveal")[1]
    forms = quill.forms()["runs"]
    assert process("-V", text=True).stdout == f"quill {quill.__version__} (forward pass: {forms})\n"
    argv = ["batch", "--payload", "0.1", "0.2", "--height", "8", "in", "out", "--seed", "3"]
    a = cli.parser().parse_args(batch.numbers_apart(argv))
    assert (a.payload, a.height, a.source, a.target, a.seed) == (
        [0.1, 0.2],
        [8],
        Path("in"),
        Path("out"),
        3,
    )


def test_large_heights_warn_and_those_that_cannot_fit_are_refused(
    tmp_path, cover, capsys, monkeypatch
):
    out = tmp_path / "o.png"
    status, _, err = run(
        capsys, "hide", cover, out, "-k", "k", "--text", "x", "--height", 15, "--binary"
    )
    assert status == 0 and err == (
        "quill: warning: h = 15 takes about 32 times the time and memory per element of h = 10 "
        "(and more elements for short messages); heights above 14 rarely pay off.\n"
    )
    # a machine of 64 MiB: h = 20 needs more, h = 10 does not
    pages = {"SC_PHYS_PAGES": 16384, "SC_PAGE_SIZE": 4096}
    monkeypatch.setattr(os, "sysconf", lambda name: pages[name])
    status, _, err = run(capsys, "hide", cover, out, "-fk", "k", "--text", "x", "--height", 20)
    assert (status, err) == (
        5,
        "h = 20 needs at least 0.2 GB for this message, more than this machine's 0.1 GB; "
        "use a lower --height.\n",
    )
    assert run(capsys, "hide", cover, out, "-fqk", "k", "--text", "x") == (0, "", "")


def test_help_says_the_capacity_that_capacity_prints(tmp_path, capsys):
    import re

    Image.fromarray(textured_picture(512, 512, seed=2)).save(tmp_path / "c.png")
    text = " ".join(run(capsys, "help", "hide")[1].split())
    found = re.search(
        r"BPE x \(the elements that can change, less (\d+) for the header\) / 8 bytes, less (\d+);",
        text,
    )
    assert found, text
    header, overhead = map(int, found.groups())
    status, out, _ = run(capsys, "capacity", tmp_path / "c.png", "-q")
    assert (status, int(out)) == (0, int(0.2 * (512 * 512 - header)) // 8 - overhead) == (0, 6434)


def test_messages_speak_of_one_byte_and_kinds_of_picture(tmp_path, cover, capsys):
    said = run(capsys, "hide", cover, "o.png", "-k", "k", "--text", "a", "--payload", "0.001")
    assert said == (
        3,
        "",
        f"The message is 1 byte; {cover} holds at most 0 bytes at 0.001 bits per element.\n",
    )
    picture = Image.fromarray(textured_picture(40, 40))
    for mode, kind in [("P", "a palette picture"), ("1", "a 1-bit (black and white) picture")]:
        picture.convert(mode).save(tmp_path / f"{mode}.png")
        status, _, err = run(capsys, "capacity", tmp_path / f"{mode}.png")
        assert (status, err) == (
            4,
            f"{tmp_path / f'{mode}.png'} is {kind}; quill hides in 8-bit grey or colour and "
            "16-bit grey pictures.\n",
        )


@pytest.mark.parametrize("columns", ["60", "100"])
def test_help_is_wrapped_to_the_terminal(columns):
    env = dict(ENV, COLUMNS=columns)
    for topic in [[], ["hide"], ["reveal"], ["capacity"], ["batch"]]:
        out = process("help", *topic, env=env, text=True).stdout
        # every line but the examples, which stay as they are typed
        lines = [line for line in out.splitlines() if not line.startswith("  quill ")]
        assert max(map(len, lines)) <= int(columns), (topic, out)
    out = process("help", "reveal", env=env, text=True).stdout
    assert "a text goes to standard output, a file to --out FILE" in " ".join(out.split())


def test_devices_are_written_into_and_a_folder_that_refuses_new_files_is_named(
    tmp_path, cover, capsys
):
    # /dev/null exists but is written into, not replaced: no --force needed
    assert run(capsys, "hide", cover, os.devnull, "-k", "k", "--text", "t", "-q") == (0, "", "")
    if not os.path.isfile("/proc/version"):
        pytest.skip("no /proc/version")
    status, _, err = run(capsys, "hide", cover, "/proc/version", "-k", "k", "--text", "t", "-f")
    assert status == 4 and err.startswith(
        "Cannot write /proc/version: no new file can be made beside it in /proc ("
    )
