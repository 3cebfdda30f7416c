"""`quill`: hide a text or a file in a picture or a JPEG file with a key, read it back,
tell the capacity of a cover, and embed random messages in a whole folder of pictures.

Exit statuses: 0 done; 1 reveal found no message for the key, or batch had files that
failed (their rows in the report say why); 2 the command line is wrong; 3 the message is
over the capacity; 4 a file cannot be read or written, or its format is not supported;
5 the embedder failed or the memory ran out; 70 internal error (a fault of quill: please
report it); 130 interrupted.
"""

# Only light modules at the top: numpy, Pillow and the rest are imported inside main(),
# so that Ctrl-C while they load is reported like any other interruption.
from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

from .errors import (
    DEFAULT_MAX_PIXELS,
    EXIT_EMBED,
    EXIT_FILE,
    EXIT_INTERNAL,
    EXIT_INTERRUPTED,
    EXIT_OK,
    EXIT_TOO_LONG,
    EXIT_USAGE,
    Failure,
    count,
    is_terminal,
)

# Inputs of at least this many cover elements get a progress line on a terminal.
LARGE = 1 << 20
# The least height at which +-1 embedding can work: each of its two layers carries about
# half of the message bits, and a layer of m bits over n elements needs n / m <= 2**(h-2).
TERNARY_MIN_HEIGHT = 4
# Heights above this get a warning: time and memory per element double with each step.
WARN_HEIGHT = 14
STDIO = "-"
MSG_INTERNAL = (
    "internal error ({}); this is a fault of quill: please report it with the command "
    "that caused it (--verbose shows the details)"
)
# The identities (QuillError.code) of the embedder's failures that hide explains.
NOT_IN_RANGE = "notInRange"
CANNOT_GENERATE = "cannotGenerate"

EXAMPLES = {
    "hide": "quill hide photo.png stego.png --key - --text 'Meet me at six.'",
    "reveal": "quill reveal stego.png --key -",
    "capacity": "quill capacity photo.jpg --payload 0.1",
    "batch": "quill batch pictures stego --payload 0.1 0.2 --height 8 10 --plot plot.png",
    "evaluate": "quill evaluate stego --covers pictures --plot pe.png",
    "help": "quill help hide",
}


class Status:
    """One self-overwriting line on standard error, shown only on a terminal."""

    def __init__(self, enabled: bool):
        self.enabled = enabled and is_terminal(sys.stderr)
        self.start = time.monotonic()
        self.width = 0

    def __call__(self, phase: str) -> None:
        if self.enabled:
            text = f"quill: {phase} ({time.monotonic() - self.start:.1f} s)"
            sys.stderr.write("\r" + text.ljust(self.width))
            sys.stderr.flush()
            self.width = len(text)

    def done(self) -> None:
        if self.enabled and self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


def _height(text: str) -> int:
    from . import container

    try:
        h = int(text)
    except ValueError:
        h = 0
    if not container.MIN_HEIGHT <= h <= container.MAX_HEIGHT:
        raise argparse.ArgumentTypeError(
            f"the height must be an integer from {container.MIN_HEIGHT} to {container.MAX_HEIGHT}"
        )
    return h


def _payload(text: str) -> float:
    try:
        p = float(text)
    except ValueError:
        p = 0.0
    if not 0 < p <= 1:
        raise argparse.ArgumentTypeError(
            "the payload must be a number above 0 and at most 1 (bits per element)"
        )
    return p


def _quality(text: str) -> int:
    q = int(text) if text.isdigit() else 0
    if not 1 <= q <= 100:
        raise argparse.ArgumentTypeError("the quality must be a whole number from 1 to 100")
    return q


def _pixels(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError("the pixel limit must be a whole number above 0")
    return n


def check_heights(heights, binary: bool) -> None:
    """Refuse heights at which +-1 embedding cannot work."""
    low = [h for h in heights if h < TERNARY_MIN_HEIGHT]
    if low and not binary:
        raise Failure(
            f"+-1 embedding needs --height {TERNARY_MIN_HEIGHT} or more (h = {low[0]} cannot "
            f"split the message into its two layers); heights 2 and 3 work with --binary.",
            EXIT_USAGE,
        )


def _utf8(text: str, what: str) -> str:
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise Failure(f"{what} is not valid UTF-8.", EXIT_USAGE) from None
    return text


def _terminal_key(confirm: bool) -> str:
    import getpass

    try:
        os.close(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY))
    except OSError:
        raise Failure(
            "--key - has no terminal to ask on, and standard input carries another input.",
            EXIT_USAGE,
        ) from None
    try:
        key = getpass.getpass("key: ")
        if confirm and getpass.getpass("key again: ") != key:
            raise Failure("The keys do not match.", EXIT_USAGE)
    except EOFError:  # Ctrl-D: end the prompt's line before saying so
        try:
            with open("/dev/tty", "w") as tty:
                tty.write("\n")
        except OSError:
            pass
        raise Failure("No key was given.", EXIT_USAGE) from None
    return key


def _key(text: str, confirm: bool = False, stdin_taken: bool = False) -> bytes:
    """The key's bytes (UTF-8 of its NFC form). "-" asks for it on the terminal, twice when
    ``confirm`` (a typing error would make the message unreadable), or reads the first line
    of standard input when that is no terminal and carries nothing else."""
    import unicodedata

    if text == STDIO:
        if sys.stdin is None:  # closed
            raise Failure("No key was given.", EXIT_USAGE)
        if sys.stdin.isatty() or stdin_taken:
            text = _terminal_key(confirm)
        else:
            try:
                line = sys.stdin.buffer.readline()
            except OSError as e:
                raise Failure(f"Cannot read the key: {e.strerror or e}.", EXIT_USAGE) from None
            if not line:
                raise Failure("No key was given.", EXIT_USAGE)
            try:
                text = line.decode("utf-8").rstrip("\r\n")
            except UnicodeDecodeError:
                raise Failure("The key is not valid UTF-8.", EXIT_USAGE) from None
    text = unicodedata.normalize("NFC", _utf8(text, "The key"))
    if not text:
        raise Failure("The key must not be empty.", EXIT_USAGE)
    return text.encode("utf-8")


class _Parser(argparse.ArgumentParser):
    """argparse's parser, whose help and version on standard output fail the command when
    they cannot be written (argparse would drop the error and exit 0)."""

    def _print_message(self, message, file=None):
        if message and (file is None or file is sys.stdout):
            _print_stdout(message)
        else:
            super()._print_message(message, file)


class _Formatter(argparse.RawDescriptionHelpFormatter):
    """Descriptions and epilogs wrapped to the terminal, paragraph by paragraph; a
    paragraph with indented lines (the examples) is kept as written."""

    def _fill_text(self, text, width, indent):
        import textwrap

        out = []
        for paragraph in text.split("\n\n"):
            if any(line.startswith(" ") for line in paragraph.splitlines()):
                out.append(textwrap.indent(paragraph, indent))
            else:
                out.append(
                    textwrap.fill(
                        " ".join(paragraph.split()),
                        width,
                        initial_indent=indent,
                        subsequent_indent=indent,
                    )
                )
        return "\n\n".join(out)


def _parent() -> argparse.ArgumentParser:
    common = _Parser(add_help=False)
    common.add_argument(
        "-v", "--verbose", action="store_true", help="more details, and tracebacks of faults"
    )
    return common


def parser() -> argparse.ArgumentParser:
    from . import container, prices

    p = _Parser(
        prog="quill",
        description="Hide a text or a file in a picture or a JPEG file with a key, and read it back.",
        epilog=__doc__.split("\n\n", 1)[1] + "\nExamples:\n  " + "\n  ".join(EXAMPLES.values()),
        formatter_class=_Formatter,
    )
    from importlib.metadata import version

    from quill import forms

    p.add_argument(
        "-V",
        "--version",
        action="version",
        version=f"quill {version('quill')} (forward pass: {forms()['runs']})",
    )
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    common = [_parent()]
    key_help = (
        'the key; "-" asks for it on the terminal without echo (or reads the first line of '
        "standard input), which keeps it out of the shell's history and the process list"
    )
    covers_help = (
        "PNG, TIFF, BMP or PGM/PPM (8-bit grey or colour, 16-bit grey: every channel sample "
        "is a cover element) or JPEG (its AC coefficients are the elements)"
    )
    height_help = (
        f"submatrix height, {container.MIN_HEIGHT} to {container.MAX_HEIGHT} "
        f"({TERNARY_MIN_HEIGHT} to {container.MAX_HEIGHT} for +-1 embedding; default 10): "
        "each step up doubles the time and the memory per element and changes a little "
        f"less; a warning above {WARN_HEIGHT}"
    )
    payload_help = (
        "how much the cover may carry, in message bits per cover element (above 0, at most "
        "1; default 0.2): the capacity is BPE x (the elements that can change, less "
        f"{container.HEADER_ELEMENTS} for the header) / 8 bytes, less {container.OVERHEAD}; a "
        "higher value holds more but changes more elements, which is easier to detect"
    )

    def command(name, text, description):
        s = sub.add_parser(
            name,
            help=text,
            description=description,
            parents=common,
            epilog="Example:\n  " + EXAMPLES[name],
            formatter_class=_Formatter,
        )
        if name != "help":
            s.add_argument(
                "--max-pixels",
                type=_pixels,
                default=DEFAULT_MAX_PIXELS,
                metavar="N",
                help=f"refuse pictures of more pixels than N (default {DEFAULT_MAX_PIXELS})",
            )
        return s

    s = command(
        "hide",
        "hide a text or a file in a picture",
        "Hide a text or a file in COVER with a key; write the stego file to OUT.",
    )
    s.add_argument(
        "cover",
        type=Path,
        metavar="COVER",
        help=f'the picture to hide in, "-" for standard input: {covers_help}',
    )
    s.add_argument(
        "out",
        type=Path,
        metavar="OUT",
        help='the stego file, written in the format of COVER; "-" for standard output',
    )
    s.add_argument("-k", "--key", required=True, help=key_help + "; hide asks twice")
    what = s.add_mutually_exclusive_group(required=True)
    what.add_argument("--text", help="the text to hide")
    what.add_argument(
        "--file", type=Path, metavar="FILE", help='the file to hide, "-" for standard input'
    )
    s.add_argument(
        "--cost",
        choices=prices.COSTS,
        metavar="COST",
        help=f"the prices of the changes: {prices.listed(prices.PICTURE_COSTS)} for "
        f"pictures; {prices.listed(prices.JPEG_COSTS)} for JPEG files; si-uniward compresses a grey "
        "or RGB COVER into the JPEG file OUT (colour: YCbCr 4:4:4) at --quality Q, with the "
        "rounding of its coefficients as side information (COVER, the precover, is never "
        "written)",
    )
    s.add_argument(
        "--quality",
        type=_quality,
        metavar="Q",
        help="the JPEG quality of --cost si-uniward, 1 to 100 (libjpeg's tables)",
    )
    s.add_argument("--height", type=_height, default=10, metavar="H", help=height_help)
    s.add_argument(
        "--binary",
        action="store_true",
        help="binary (least significant bit) instead of +-1 embedding",
    )
    s.add_argument(
        "--payload",
        type=_payload,
        default=container.DEFAULT_PAYLOAD,
        metavar="BPE",
        help=payload_help,
    )
    s.add_argument("-f", "--force", action="store_true", help="replace OUT when it exists")
    s.add_argument("-q", "--quiet", action="store_true", help="print nothing on success")

    s = command(
        "reveal",
        "read the text or file hidden with a key",
        "Read the text or file hidden in STEGO with a key: a text goes to standard output, "
        "a file to --out FILE (or to standard output when that is not a terminal).",
    )
    s.add_argument(
        "stego", type=Path, metavar="STEGO", help='the stego file, "-" for standard input'
    )
    s.add_argument("-k", "--key", required=True, help=key_help)
    s.add_argument(
        "-o",
        "--out",
        type=Path,
        metavar="FILE",
        help='write the message to FILE instead of standard output ("-")',
    )
    s.add_argument("-f", "--force", action="store_true", help="replace FILE when it exists")
    s.add_argument("-q", "--quiet", action="store_true", help="no progress line")

    s = command(
        "capacity",
        "how many bytes a cover holds",
        "Print how many bytes of text or file COVER holds at a payload.",
    )
    s.add_argument(
        "cover",
        type=Path,
        metavar="COVER",
        help=f'the picture, "-" for standard input: {covers_help}',
    )
    s.add_argument(
        "--payload",
        type=_payload,
        default=container.DEFAULT_PAYLOAD,
        metavar="BPE",
        help=payload_help,
    )
    s.add_argument("-q", "--quiet", action="store_true", help="print the number of bytes alone")

    from . import batch

    batch.add_parser(command, _payload, _height, height_help)
    from . import evaluate

    evaluate.add_parser(command)

    s = command(
        "help", "show the help of quill or of a command", "Show the help of quill or of COMMAND."
    )
    s.add_argument(
        "topic",
        nargs="?",
        metavar="COMMAND",
        choices=[c for c in EXAMPLES if c != "help"],
        help="hide, reveal, capacity, batch or evaluate",
    )
    p.commands = sub.choices
    return p


# Standard input (or a pipe) is copied for the picture readers up to this many bytes per
# pixel of the pixel limit, and refused past it: more than any cover quill reads stores
# uncompressed (16-bit samples of four channels), with room for its metadata.
STDIN_BYTES_PER_PIXEL = 8
STDIN_SLACK = 16 << 20
# The first bytes of the formats quill reads (PNG, JPEG, TIFF, BMP, PGM/PPM): a copy that
# starts otherwise stops there, and the reader refuses it at once (/dev/zero, say).
PICTURE_HEADS = (b"\x89PNG", b"\xff\xd8\xff", b"II*\x00", b"MM\x00*", b"BM", b"P5", b"P6")
PICTURE_HEADS += (b"P2", b"P3", b"P1", b"P4", b"P7")
MSG_CLOSED_IN = "Cannot read standard input: it is closed."
MSG_CLOSED_OUT = "Cannot write to standard output: it is closed."


def _stdin():
    """Standard input's binary stream; a Failure when it is closed (``<&-``)."""
    if sys.stdin is None:
        raise Failure(MSG_CLOSED_IN, EXIT_FILE)
    return sys.stdin.buffer


def _stdout():
    """Standard output; a Failure when it is closed (``>&-``)."""
    if sys.stdout is None:
        raise Failure(MSG_CLOSED_OUT, EXIT_FILE)
    return sys.stdout


class _Inputs:
    """Covers that can be read only once (standard input, a pipe such as /dev/stdin),
    copied into a file of a private folder for the picture readers, which read a file more
    than once; the folder goes when the command ends, also on SIGTERM or SIGHUP."""

    def __init__(self):
        self.folder = None

    def scratch(self) -> Path:
        if self.folder is None:
            import tempfile

            from .covers import remove_on_signal

            self.folder = tempfile.TemporaryDirectory(prefix="quill-")
            remove_on_signal(self.folder.name)
        return Path(self.folder.name)

    def cover(self, path: Path, max_pixels: int):
        import stat

        from .covers import read_cover
        from .errors import limit_pixels

        limit_pixels(max_pixels)
        name = "standard input" if str(path) == STDIO else str(path)
        try:
            once = name == "standard input" or stat.S_ISFIFO(os.stat(path).st_mode)
        except OSError:
            once = False  # read_cover says what is wrong
        if not once:
            return read_cover(path)
        stored = self.scratch() / "cover"
        limit = max_pixels * STDIN_BYTES_PER_PIXEL + STDIN_SLACK
        try:
            source = _stdin() if name == "standard input" else open(path, "rb")
            try:
                with open(stored, "wb") as f:
                    copied = 0
                    while copied <= limit:
                        chunk = source.read(min(1 << 20, limit + 1 - copied))
                        if not chunk:
                            break
                        f.write(chunk)
                        copied += len(chunk)
                        if copied == len(chunk) and not chunk.startswith(PICTURE_HEADS):
                            break
            finally:
                if name != "standard input":
                    source.close()
        except OSError as e:
            raise Failure(f"Cannot read {name}: {e.strerror}.", EXIT_FILE) from None
        if copied > limit:
            raise Failure(
                f"{name} holds more than {limit} bytes, more than a picture of {max_pixels} "
                "pixels takes; --max-pixels N reads larger pictures.",
                EXIT_FILE,
            )
        try:
            return read_cover(stored)
        except Failure as e:
            raise Failure(str(e).replace(str(stored), name), e.status) from None

    def close(self) -> None:
        if self.folder is not None:
            self.folder.cleanup()


def _check_output(out: Path, inputs: list, force: bool, what: str) -> None:
    """Refuse an OUT that is one of the inputs (the same file, also through links), and an
    existing file or folder OUT without --force; a device, pipe or socket (/dev/null) is
    written into, never replaced."""
    import stat

    if str(out) == STDIO:
        return
    try:
        mode = os.stat(out).st_mode
    except OSError:
        return  # absent, or its writing will say what is wrong
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        return
    for path, name in inputs:
        try:
            same = str(path) != STDIO and os.path.samefile(path, out)
        except OSError:
            same = False
        if same:
            raise Failure(f"{out} is {name}; write {what} to another file.", EXIT_USAGE)
    if not force:
        raise Failure(f"{out} exists; use --force to replace it.", EXIT_USAGE)


def _read_data(path: Path, room: int, name: str, payload: float) -> bytes:
    """The file to hide, read up to one byte over the capacity."""
    try:
        f = _stdin() if str(path) == STDIO else open(path, "rb")
    except OSError as e:
        raise Failure(f"Cannot read {path}: {e.strerror}.", EXIT_FILE) from None
    try:
        data = f.read(room + 1)
        size = os.fstat(f.fileno()).st_size if f is not sys.stdin.buffer else 0
    except OSError as e:
        raise Failure(f"Cannot read {path}: {e.strerror}.", EXIT_FILE) from None
    finally:
        if f is not sys.stdin.buffer:
            f.close()
    if len(data) > room:
        raise _too_long(
            count(size, "byte") if size > room else f"more than {count(room, 'byte')}",
            room,
            name,
            payload,
        )
    return data


def _too_long(size: str, room: int, name: str, payload: float) -> Failure:
    return Failure(
        f"The message is {size}; {name} holds at most {count(room, 'byte')} at {payload:g} bits "
        "per element.",
        EXIT_TOO_LONG,
    )


def _memory_check(cover_size: int, length: int, h: int) -> None:
    """Warn about large heights, and refuse one whose embedding cannot fit in this
    machine's memory even in the embedder's bounded mode."""
    import math

    from . import container

    usable = cover_size - container.HEADER_ELEMENTS
    bits = 8 * (length + container.OVERHEAD)
    used = container.body_elements(usable, bits, h) if usable > 0 else 0
    # checkpoints and one segment of path bits, the state arrays, the block plan
    need = 2 * math.sqrt(32 * max(used, 1)) * 2**h / 8 + 8 * 2**h + 8 * bits
    try:
        have = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError):
        have = 0
    if have and need > have:
        raise Failure(
            f"h = {h} needs at least {need / 1e9:.1f} GB for this message, more than this "
            f"machine's {have / 1e9:.1f} GB; use a lower --height.",
            EXIT_EMBED,
        )
    if h > WARN_HEIGHT:
        print(
            f"quill: warning: h = {h} takes about {2 ** (h - 10)} times the time and memory "
            f"per element of h = 10 (and more elements for short messages); heights above "
            f"{WARN_HEIGHT} rarely pay off.",
            file=sys.stderr,
        )


def explained(e: Failure, h: int, bits_per_element: float) -> Failure:
    """The embedder's failure with what to change."""
    if e.code == NOT_IN_RANGE:
        return Failure(
            f"The message cannot be embedded at h = {h}: at {bits_per_element:.2f} bits per "
            "element the cover's forbidden changes (samples at the ends of their range) "
            "leave no way. Lower the payload (a shorter message or a larger cover) or raise "
            "--height.",
            e.status,
        )
    if e.code == CANNOT_GENERATE:
        return Failure(
            f"The message does not suit h = {h}: raise --height (each layer needs at least "
            f"1/2^(h-2) bits per element).",
            e.status,
        )
    return e


def _write_stdout(data: bytes) -> None:
    out = _stdout()
    try:
        out.flush()
        out.buffer.write(data)
        out.buffer.flush()
    except OSError as e:
        raise _stdout_failed(e) from None


def _print_stdout(text: str) -> None:
    """A line (or the help) on standard output, written at once: its failure ("> /dev/full")
    is the command's."""
    _write_stdout(text.encode(sys.stdout.encoding if sys.stdout else "utf-8", "replace"))


def _stdout_failed(e: OSError) -> Failure:
    # Point standard output at /dev/null, so that the interpreter's last flush of what is
    # still buffered adds no second error.
    try:
        if sys.stdout is sys.__stdout__:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, sys.stdout.fileno())
            os.close(null)
    except (OSError, ValueError):
        pass
    return Failure(f"Cannot write to standard output: {e.strerror or e}.", EXIT_FILE)


def _priced(a, cover, name: str):
    """The cover to embed in and its cost: the cover with the cost asked for (or its
    default), or the JPEG cover that --cost si-uniward makes of a precover."""
    from . import prices
    from .covers import JPEG_SUFFIXES, choose_cost, precover_cover

    if a.cost != prices.SIDE_INFORMED:
        if a.quality is not None:
            raise Failure(
                "--quality is the JPEG quality of --cost si-uniward; other costs keep the "
                "cover's format.",
                EXIT_USAGE,
            )
        return cover, choose_cost(cover, a.cost, name)
    if cover.format == "JPEG":
        raise Failure(
            f"--cost si-uniward compresses a picture; {name} is a JPEG file already "
            "(costs j-uniward, uerd).",
            EXIT_USAGE,
        )
    if str(a.out) != STDIO and Path(a.out).suffix.lower() not in JPEG_SUFFIXES:
        raise Failure(f"--cost si-uniward writes a JPEG file; {a.out} names none.", EXIT_USAGE)
    if a.quality is None:
        raise Failure("--cost si-uniward needs --quality Q (1 to 100).", EXIT_USAGE)
    return precover_cover(cover, a.quality, name), prices.SIDE_INFORMED


def _hide(a, inputs: _Inputs) -> int:
    from . import container
    from .covers import format_of_name

    check_heights([a.height], a.binary)
    to_stdout = str(a.out) == STDIO
    if to_stdout:
        _stdout()  # closed: refused before any work
    if to_stdout and is_terminal(sys.stdout):
        raise Failure(
            "The stego file would go to a terminal; redirect standard output to a file.",
            EXIT_USAGE,
        )
    sources = [(a.cover, "the cover")] + ([(a.file, "the file to hide")] if a.file else [])
    _check_output(a.out, sources, a.force, "the stego file")
    stdin_taken = STDIO in (str(a.cover), str(a.file))
    if str(a.cover) == STDIO and str(a.file) == STDIO:
        raise Failure("COVER and --file cannot both be standard input.", EXIT_USAGE)
    text = _utf8(a.text, "--text") if a.text is not None else None
    # Everything that can be refused is, before the key is asked for.
    cover = inputs.cover(a.cover, a.max_pixels)
    name = "standard input" if str(a.cover) == STDIO else str(a.cover)
    cover, cost = _priced(a, cover, name)
    room = container.capacity(cover.changeable, a.payload)
    if text is not None:
        kind, data = container.KIND_TEXT, text.encode("utf-8")
        if len(data) > room:
            raise _too_long(count(len(data), "byte"), room, name, a.payload)
    else:
        kind, data = container.KIND_FILE, _read_data(a.file, room, name, a.payload)
    named = None if to_stdout else format_of_name(a.out)
    if named is not None and named != cover.format:
        raise Failure(
            f"{a.out} names a {named} file; the stego file is written as {cover.format}, like the cover.",
            EXIT_USAGE,
        )
    _memory_check(cover.size, len(data), a.height)
    key = _key(a.key, confirm=True, stdin_taken=stdin_taken)
    status = Status(not a.quiet)
    status.enabled = status.enabled and cover.size >= LARGE
    try:
        stego, hidden = container.hide(
            cover, key, kind, data, a.height, not a.binary, a.payload, status, name, cost
        )
    except Failure as e:
        usable = max(1, cover.size - container.HEADER_ELEMENTS)
        raise explained(e, a.height, 8 * (len(data) + container.OVERHEAD) / usable) from None
    suffix = ".jpg" if cover.format == "JPEG" else Path(a.cover).suffix
    target = inputs.scratch() / ("stego" + suffix) if to_stdout else a.out
    status("writing " + ("standard output" if to_stdout else str(a.out)))
    if to_stdout:
        cover.save(stego, target)
        _write_stdout(target.read_bytes())
        _written()
    else:
        _placed(lambda: cover.save(stego, target), target)
    status.done()
    weak = container.weak_warning(name, hidden.changes, hidden.on_flat)
    if weak is not None and not a.quiet:
        print(weak, file=sys.stderr)
    if not a.quiet:
        method = "binary" if a.binary else "+-1"
        print(
            f"{a.out}: {count(len(data), 'byte')} hidden in {hidden.elements} of {cover.size} elements, "
            f"{hidden.changes} changed ({method} embedding, h = {a.height}, {cost})",
            file=sys.stderr if to_stdout else sys.stdout,
        )
        if a.verbose:
            print(
                f"{a.out}: distortion {hidden.distortion:.6g}, layers {hidden.layers[0]}+{hidden.layers[1]} bits",
                file=sys.stderr if to_stdout else sys.stdout,
            )
    return EXIT_OK


def _written() -> None:
    """The command's output is whole and in place: a Ctrl-C from here on would only say
    "Interrupted." about a finished command, so it is ignored (main restores it)."""
    import signal
    import threading

    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGINT, signal.SIG_IGN)


def _placed(save, target: Path) -> None:
    """``save()``, which puts ``target`` in place by a rename; a Ctrl-C that comes after the
    rename, before ``save`` returns, does not undo or deny it."""
    from .covers import is_placed

    try:
        save()
    except KeyboardInterrupt:
        if not is_placed(target):
            raise
    _written()


def _reveal(a, inputs: _Inputs) -> int:
    from . import container
    from .covers import _replace_atomically

    out = None if a.out is None or str(a.out) == STDIO else a.out
    if out is not None:
        _check_output(out, [(a.stego, "the stego file")], a.force, "the message")
    else:
        _stdout()  # closed: refused before any work
    cover = inputs.cover(a.stego, a.max_pixels)
    key = _key(a.key, stdin_taken=str(a.stego) == STDIO)
    status = Status(not a.quiet)
    status.enabled = status.enabled and cover.size >= LARGE
    details = {}
    kind, data = container.reveal(cover, key, status, details)
    status.done()
    if a.verbose:
        what = "text" if kind == container.KIND_TEXT else "file"
        cost = container.COST_NAMES.get(details["cost"], "not recorded")
        print(f"quill: a {what} of {count(len(data), 'byte')} (cost {cost})", file=sys.stderr)
    if out is not None:
        try:
            _placed(lambda: _replace_atomically(out, lambda tmp: Path(tmp).write_bytes(data)), out)
        except OSError as e:
            raise Failure(f"Cannot write {out}: {e.strerror}.", EXIT_FILE) from None
    elif kind == container.KIND_TEXT:
        _write_stdout(data if data.endswith(b"\n") else data + b"\n")
        _written()
    elif is_terminal(sys.stdout):
        raise Failure(
            f"The hidden message is a file of {count(len(data), 'byte')}; write it with --out FILE.",
            EXIT_USAGE,
        )
    else:
        _write_stdout(data)
        _written()
    return EXIT_OK


def _capacity(a, inputs: _Inputs) -> int:
    from . import container

    _stdout()  # closed: refused before any work
    cover = inputs.cover(a.cover, a.max_pixels)
    room = container.capacity(cover.changeable, a.payload)
    name = "standard input" if str(a.cover) == STDIO else a.cover
    if a.quiet:
        _print_stdout(f"{room}\n")
    else:
        _print_stdout(
            f"{name}: {count(room, 'byte')} at {a.payload:g} bits per element ({cover.size} {cover.format} cover elements)\n"
        )
    return EXIT_OK


def _run(argv, inputs: _Inputs) -> int:
    from .batch import numbers_apart
    from .embedding import quiet_payload_warning

    quiet_payload_warning()
    p = parser()
    a = p.parse_args(numbers_apart(list(sys.argv[1:] if argv is None else argv)))
    if a.command == "help":
        _print_stdout((p.commands[a.topic] if a.topic else p).format_help())
        return EXIT_OK
    if a.command == "hide":
        return _hide(a, inputs)
    if a.command == "reveal":
        return _reveal(a, inputs)
    if a.command == "capacity":
        return _capacity(a, inputs)
    if a.command == "evaluate":
        from . import evaluate

        return evaluate.run(a)
    from . import batch

    check_heights(a.height or [], a.binary)
    return batch.run(a)


def _hold_standard_files() -> None:
    """Open /dev/null on standard file descriptors that are closed (``>&-``), so that no file
    the command opens takes their number and gets what is meant for them. Python has already
    set the stream of a closed one to None, which the command checks before using it."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            try:
                null = os.open(os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY)
                if null != fd:
                    os.dup2(null, fd)
                    os.close(null)
            except OSError:
                pass


def _out_of_memory(e: BaseException) -> bool:
    """Whether ``e`` is the core's report that an allocation failed or would not fit."""
    return type(e).__name__ == "QuillError" and getattr(e, "code", None) == "outOfMemory"


def main(argv=None) -> int:
    import signal
    import warnings

    args = list(sys.argv[1:] if argv is None else argv)
    verbose = any(x in ("-v", "--verbose") for x in args)
    _hold_standard_files()
    interrupt = signal.getsignal(signal.SIGINT)
    inputs = _Inputs()
    try:
        with warnings.catch_warnings():
            # Warnings of the libraries (Pillow's about a file's metadata, say) are not the
            # command's: every outcome is one line. Those the command turns into failures
            # (the pixel limit's) are filters put in front of this one.
            warnings.simplefilter("ignore")
            status = _run(args, inputs)
        try:
            if sys.stdout is not None:
                sys.stdout.flush()
        except OSError as e:
            raise _stdout_failed(e) from None
        return status
    except Failure as e:
        try:
            if sys.stdout is not None:
                sys.stdout.flush()
        except OSError:
            pass
        print(" ".join(str(e).split()), file=sys.stderr)  # one line, whatever a library said
        return e.status
    except KeyboardInterrupt:
        print("Interrupted.", file=sys.stderr)
        return EXIT_INTERRUPTED
    except MemoryError:
        print("Not enough memory for this command.", file=sys.stderr)
        return EXIT_EMBED
    except Exception as e:
        if _out_of_memory(e):
            print(" ".join(str(e).split()), file=sys.stderr)
            return EXIT_EMBED
        if verbose:
            import traceback

            traceback.print_exc()
        what = " ".join(f"{type(e).__name__}: {e}".split()).rstrip(":")
        print("quill: " + MSG_INTERNAL.format(what), file=sys.stderr)
        return EXIT_INTERNAL
    finally:
        inputs.close()
        if interrupt is not None and signal.getsignal(signal.SIGINT) is not interrupt:
            try:
                signal.signal(signal.SIGINT, interrupt)
            except ValueError:  # not the main thread
                pass


def entry() -> None:
    sys.exit(main())
