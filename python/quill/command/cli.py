"""`quill`: hide a text or a file in a picture or a JPEG file with a key, read it back,
tell the capacity of a cover, and embed random messages in a whole folder of pictures.

Exit statuses: 0 done; 1 reveal found no message for the key, or batch had files that
failed (their rows in the report say why); 2 the command line is wrong; 3 the message is
over the capacity; 4 a file cannot be read or written, or its format is not supported;
5 the embedder failed; 130 interrupted.
"""

from __future__ import annotations

import argparse
import getpass
import sys
import time
from pathlib import Path

from . import container
from .covers import _replace_atomically, format_of_name, read_cover
from .embedding import quiet_payload_warning
from .errors import EXIT_FILE, EXIT_INTERRUPTED, EXIT_OK, EXIT_USAGE, Failure

# Inputs of at least this many cover elements get a progress line on a terminal.
LARGE = 1 << 20


class Status:
    """One self-overwriting line on standard error, shown only on a terminal."""

    def __init__(self, enabled: bool):
        self.enabled = enabled and sys.stderr.isatty()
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


def _key(text: str) -> bytes:
    """The key's bytes; "-" asks for it (without echo on a terminal) or reads a line of input."""
    if text == "-":
        text = (
            getpass.getpass("key: ") if sys.stdin.isatty() else sys.stdin.readline().rstrip("\r\n")
        )
    if not text:
        raise Failure("The key must not be empty.", EXIT_USAGE)
    return text.encode("utf-8")


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="quill",
        description="Hide a text or a file in a picture or a JPEG file with a key, and read it back.",
        epilog=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    from importlib.metadata import version

    from quill import forms

    p.add_argument("--version", action="version",
                   version=f"quill {version('quill')} (forward pass: {forms()['runs']})")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    key_help = 'the key; "-" asks for it, or reads it from the first line of the input'

    s = sub.add_parser("hide", help="hide a text or a file in a picture")
    s.add_argument("cover", type=Path, metavar="COVER")
    s.add_argument(
        "out", type=Path, metavar="OUT", help="the stego file, written in the format of COVER"
    )
    s.add_argument("--key", required=True, help=key_help)
    what = s.add_mutually_exclusive_group(required=True)
    what.add_argument("--text", help="the text to hide")
    what.add_argument("--file", type=Path, help="the file to hide")
    s.add_argument(
        "--height", type=_height, default=10, metavar="H", help="submatrix height (default 10)"
    )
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
        help="largest relative payload, bits per cover element (default 0.2)",
    )
    s.add_argument("--quiet", "-q", action="store_true", help="print nothing on success")

    s = sub.add_parser("reveal", help="read the text or file hidden with a key")
    s.add_argument("stego", type=Path, metavar="STEGO")
    s.add_argument("--key", required=True, help=key_help)
    s.add_argument(
        "--out",
        type=Path,
        metavar="FILE",
        help="write the message to FILE instead of standard output",
    )
    s.add_argument("--quiet", "-q", action="store_true", help="no progress line")

    s = sub.add_parser("capacity", help="how many bytes a cover holds")
    s.add_argument("cover", type=Path, metavar="COVER")
    s.add_argument(
        "--payload",
        type=_payload,
        default=container.DEFAULT_PAYLOAD,
        metavar="BPE",
        help="relative payload, bits per cover element (default 0.2)",
    )
    s.add_argument("--quiet", "-q", action="store_true", help="print the number of bytes alone")

    from . import batch

    batch.add_parser(sub, _payload, _height)
    return p


def _hide(a) -> int:
    status = Status(not a.quiet)
    key = _key(a.key)
    if a.text is not None:
        kind, data = container.KIND_TEXT, a.text.encode("utf-8")
    else:
        try:
            data = a.file.read_bytes()
        except OSError as e:
            raise Failure(f"Cannot read {a.file}: {e.strerror}.", EXIT_FILE) from None
        kind = container.KIND_FILE
    cover = read_cover(a.cover)
    named = format_of_name(a.out)
    if named is not None and named != cover.format:
        raise Failure(
            f"{a.out} names a {named} file; the stego file is written as {cover.format}, like the cover.",
            EXIT_USAGE,
        )
    status.enabled = status.enabled and cover.size >= LARGE
    stego, hidden = container.hide(
        cover, key, kind, data, a.height, not a.binary, a.payload, status, str(a.cover)
    )
    status("writing " + str(a.out))
    cover.save(stego, a.out)
    status.done()
    if not a.quiet:
        method = "binary" if a.binary else "+-1"
        print(
            f"{a.out}: {len(data)} bytes hidden in {hidden.elements} of {cover.size} elements, "
            f"{hidden.changes} changed ({method} embedding, h = {a.height})"
        )
    return EXIT_OK


def _reveal(a) -> int:
    status = Status(not a.quiet)
    key = _key(a.key)
    cover = read_cover(a.stego)
    status.enabled = status.enabled and cover.size >= LARGE
    kind, data = container.reveal(cover, key, status)
    status.done()
    if a.out is not None:
        try:
            _replace_atomically(a.out, lambda tmp: Path(tmp).write_bytes(data))
        except OSError as e:
            raise Failure(f"Cannot write {a.out}: {e.strerror}.", EXIT_FILE) from None
    elif kind == container.KIND_TEXT:
        text = data.decode("utf-8")
        sys.stdout.write(text if text.endswith("\n") else text + "\n")
    elif sys.stdout.isatty():
        raise Failure(
            f"The hidden message is a file of {len(data)} bytes; write it with --out FILE.",
            EXIT_USAGE,
        )
    else:
        sys.stdout.buffer.write(data)
    return EXIT_OK


def _capacity(a) -> int:
    cover = read_cover(a.cover)
    room = container.capacity(cover.size, a.payload)
    if a.quiet:
        print(room)
    else:
        print(
            f"{a.cover}: {room} bytes at {a.payload:g} bits per element ({cover.size} {cover.format} cover elements)"
        )
    return EXIT_OK


def main(argv=None) -> int:
    quiet_payload_warning()
    a = parser().parse_args(argv)
    try:
        if a.command == "hide":
            return _hide(a)
        if a.command == "reveal":
            return _reveal(a)
        if a.command == "capacity":
            return _capacity(a)
        from . import batch

        return batch.run(a)
    except Failure as e:
        sys.stdout.flush()
        print(e, file=sys.stderr)
        return e.status
    except KeyboardInterrupt:
        print("Interrupted.", file=sys.stderr)
        return EXIT_INTERRUPTED


def entry() -> None:
    sys.exit(main())
