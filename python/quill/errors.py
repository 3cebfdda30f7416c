"""The errors and warnings that quill raises, and the texts of the failures that the
Python layer detects itself (the others come from the core)."""

from __future__ import annotations

# Texts that more than one module of the package reports.
_MSG_MESSAGE_DTYPE = "The message must be an integer or bool array."
_MSG_PRICE_DTYPE = "The price vector must be of a real numeric type."
_MSG_PRICE_SIZE = "The price vector must have as many elements as the cover."
_MSG_HEIGHT_TYPE = "The submatrix height must be an integer."


class QuillError(ValueError):
    """A call of :func:`embed` or :func:`extract` was refused or could not be done.

    The text is the one that the Octave/MATLAB plug-ins report, without their trailing
    newline. ``code`` names what failed, whatever the text says: the stable name of the
    core's identity ("notInRange", "cannotGenerate", "outOfMemory", "interrupted", ...; the
    plug-ins' identifier is "quill:" and the name), or None for a refusal of the Python
    layer's own.
    """

    # Named as the package's, as users catch and see it (quill.QuillError in tracebacks).
    __module__ = "quill"

    def __init__(self, text: str, code: str | None = None):
        super().__init__(text)
        self.code = code

    def __reduce__(self):  # the code survives pickling (batch workers are processes)
        return type(self), (str(self), self.code)


class PayloadWarning(UserWarning):
    """The message is more than half as long as the cover (n < 2m)."""

    __module__ = "quill"


def _text(text: str) -> str:
    return text[:-1] if text.endswith("\n") else text


def _finish(failure, raised=None) -> None:
    """Raise what a call of the extension reported: the exception of a callback or signal
    handler, else its failure text as a QuillError."""
    if raised is not None:
        raise raised
    if isinstance(failure, tuple):  # a core failure: (text, code)
        raise QuillError(_text(failure[0]), failure[1])
    if failure is not None:
        raise QuillError(_text(failure))
