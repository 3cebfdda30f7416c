"""The errors and warnings that quill raises, and the texts of the failures that the
Python layer detects itself (the others come from the core)."""

# Texts that more than one module of the package reports.
_MSG_MESSAGE_DTYPE = "The message must be an integer or bool array."
_MSG_PRICE_DTYPE = "The price vector must be of a real numeric type."
_MSG_PRICE_SIZE = "The price vector must have as many elements as the cover."
_MSG_HEIGHT_TYPE = "The submatrix height must be an integer."


class QuillError(ValueError):
    """A call of :func:`embed` or :func:`extract` was refused or could not be done.

    The text is the one that the Octave/MATLAB plug-ins report, without their trailing
    newline.
    """

    # Named as the package's, as users catch and see it (quill.QuillError in tracebacks).
    __module__ = "quill"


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
    if failure is not None:
        raise QuillError(_text(failure))
