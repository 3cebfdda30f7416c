# The extension's private calls; use quill.embed and quill.extract.
import numpy as np
import numpy.typing as npt

MSG_COVER_TOO_LONG: str
MSG_MESSAGE_TOO_LONG: str
MSG_STEGO_TOO_LONG: str
MSG_PAYLOAD_WARNING: str

def embed_real(
    cover: npt.NDArray[np.uint8],
    message: npt.NDArray[np.uint8],
    prices: npt.NDArray[np.float64],
    h: int,
    stego: npt.NDArray[np.uint8] | None,
    interruptible: bool,
    max_memory: int = 0,
) -> tuple[float, str | None, bool, BaseException | None]: ...
def embed_byte(
    cover: npt.NDArray[np.uint8],
    message: npt.NDArray[np.uint8],
    prices: npt.NDArray[np.uint8],
    h: int,
    stego: npt.NDArray[np.uint8] | None,
    interruptible: bool,
    max_memory: int = 0,
) -> tuple[float, str | None, bool, BaseException | None]: ...
def extract(
    stego: npt.NDArray[np.uint8], m: int, h: int, message: npt.NDArray[np.uint8]
) -> str | None: ...
