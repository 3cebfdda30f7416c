"""Failures of the command, each with its exit status."""

from __future__ import annotations

import re
import struct
import warnings

# Exit statuses of `quill`.
EXIT_OK = 0
EXIT_NO_MESSAGE = 1  # reveal: nothing hidden for this key; batch: some files failed
EXIT_USAGE = 2  # the command line is wrong (argparse uses 2 as well)
EXIT_TOO_LONG = 3  # hide: the message is over the capacity
EXIT_FILE = 4  # a file cannot be read or written, or its format is not supported
EXIT_EMBED = 5  # the embedder failed, or the memory ran out
EXIT_INTERNAL = 70  # a fault of quill itself
EXIT_INTERRUPTED = 130  # Ctrl-C

MSG_NO_MESSAGE = "No hidden message for this key."
MSG_DAMAGED = "the file is truncated or damaged"

# Pictures of more pixels than this are refused unless --max-pixels allows them.
DEFAULT_MAX_PIXELS = 150_000_000


class Failure(Exception):
    """A failure that the command reports with its text and exit status; ``code`` is the
    identity of the core's failure it reports (QuillError.code), or None."""

    def __init__(self, text: str, status: int, code: str | None = None):
        super().__init__(text)
        self.status = status
        self.code = code

    def __reduce__(self):  # batch workers are processes
        return type(self), (str(self), self.status, self.code)


def is_terminal(stream) -> bool:
    """Whether a standard stream is a terminal; False when it is closed (``2>&-`` leaves
    ``sys.stderr`` None)."""
    return stream is not None and stream.isatty()


def limit_pixels(limit: int) -> None:
    """Refuse pictures of more than ``limit`` pixels when they are opened (in this process)."""
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = limit
    # Pillow only warns between the limit and twice the limit: refuse those too (the filter
    # is added once, as batch calls this in every job, on many threads).
    bomb = Image.DecompressionBombWarning
    if not any(f[0] == "error" and f[2] is bomb for f in warnings.filters):
        warnings.simplefilter("error", bomb)


def cover_errors() -> tuple:
    """What the picture and JPEG libraries raise for a broken or crafted file (besides
    OSError): read_cover turns these into Failure through unreadable()."""
    from PIL import Image

    return (
        OSError,
        ValueError,
        SyntaxError,
        EOFError,
        OverflowError,
        MemoryError,
        IndexError,
        KeyError,
        ZeroDivisionError,
        struct.error,
        Image.DecompressionBombError,
        Image.DecompressionBombWarning,
    )


def unreadable(path, e: BaseException) -> Failure:
    """The one-line failure for a cover that raised ``e`` while it was read."""
    from PIL import Image

    if isinstance(e, (Image.DecompressionBombError, Image.DecompressionBombWarning)):
        found = re.search(r"\((\d+) pixels\)", str(e))
        size = f"{int(found.group(1))} pixels" if found else "too many pixels"
        return Failure(
            f"{path} has {size}, more than the limit of {Image.MAX_IMAGE_PIXELS}; "
            "--max-pixels N reads larger pictures.",
            EXIT_FILE,
        )
    if isinstance(e, MemoryError):  # the memory's failure, not the file's
        return Failure(f"Cannot read {path}: not enough memory for its samples.", EXIT_EMBED)
    if isinstance(e, OSError) and e.strerror:
        return Failure(f"Cannot read {path}: {e.strerror}.", EXIT_FILE)
    return Failure(f"Cannot read {path}: {MSG_DAMAGED}.", EXIT_FILE)


def count(n: int, word: str) -> str:
    """n and the word, plural unless n is 1: "1 byte", "6434 bytes"."""
    return f"{n} {word}" if n == 1 else f"{n} {word}s"
