"""Failures of the command, each with its exit status."""

from __future__ import annotations

# Exit statuses of `quill`.
EXIT_OK = 0
EXIT_NO_MESSAGE = 1  # reveal: nothing hidden for this key; batch: some files failed
EXIT_USAGE = 2  # the command line is wrong (argparse uses 2 as well)
EXIT_TOO_LONG = 3  # hide: the message is over the capacity
EXIT_FILE = 4  # a file cannot be read or written, or its format is not supported
EXIT_EMBED = 5  # the embedder failed
EXIT_INTERRUPTED = 130  # Ctrl-C

MSG_NO_MESSAGE = "No hidden message for this key."


class Failure(Exception):
    """A failure that the command reports with its text and exit status."""

    def __init__(self, text: str, status: int):
        super().__init__(text)
        self.status = status
