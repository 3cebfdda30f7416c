# The extension's private calls; use quill.embed and quill.extract.
import numpy as np
import numpy.typing as npt

MSG_COVER_TOO_LONG: str
MSG_MESSAGE_TOO_LONG: str
MSG_STEGO_TOO_LONG: str
MSG_PAYLOAD_WARNING: str
MSG_COVER_OUT_OF_BOUNDS: str
MSG_DISTORTION_TARGET: str
MSG_PAYLOAD_VALUE: str
MSG_LAYERS_VALUE: str
MSG_SIGMA: str
MSG_COEFFICIENT_SHAPE: str
MSG_PRECOVER_SHAPE: str
MSG_TABLE_SHAPE: str
MSG_TABLE_VALUE: str

def release_cached_memory() -> None: ...
def forms_in_use() -> str: ...
def forms_available() -> str: ...
def embed_real(
    cover: npt.NDArray[np.uint8],
    message: npt.NDArray[np.uint8],
    prices: npt.NDArray[np.float64],
    h: int,
    stego: npt.NDArray[np.uint8] | None,
    interruptible: bool,
    max_memory: int = 0,
    tie_seed: int | None = None,
) -> tuple[float, str | None, bool, BaseException | None]: ...
def embed_byte(
    cover: npt.NDArray[np.uint8],
    message: npt.NDArray[np.uint8],
    prices: npt.NDArray[np.uint8],
    h: int,
    stego: npt.NDArray[np.uint8] | None,
    interruptible: bool,
    max_memory: int = 0,
    tie_seed: int | None = None,
) -> tuple[float, str | None, bool, BaseException | None]: ...
def extract(
    stego: npt.NDArray[np.uint8], m: int, h: int, message: npt.NDArray[np.uint8]
) -> str | None: ...

# The +-1 embedder's private calls; use quill.embed_ternary and the others.
def embed_ternary(
    cover: npt.NDArray[np.int64],
    message: npt.NDArray[np.uint8],
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    lower: int,
    upper: int,
    h: int,
    keyed: bool,
    seed: int,
    distortion_limited: bool,
    target: float,
    stego: npt.NDArray[np.int64],
    interruptible: bool,
    max_memory: int = 0,
) -> tuple[str | None, float, float, float, int, int, int, int, BaseException | None]: ...
def extract_ternary(
    stego: npt.NDArray[np.int64],
    m1: int,
    m2: int,
    h: int,
    keyed: bool,
    seed: int,
    message: npt.NDArray[np.uint8],
) -> str | None: ...
def simulate_ternary(
    cover: npt.NDArray[np.int64],
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    lower: int,
    upper: int,
    m: float,
    seed: int,
    stego: npt.NDArray[np.int64],
) -> tuple[str | None, float]: ...
def ternary_bound(
    plus: npt.NDArray[np.float64], minus: npt.NDArray[np.float64], m: float
) -> tuple[str | None, float]: ...
def binary_bound(prices: npt.NDArray[np.float64], m: float) -> tuple[str | None, float]: ...
def hill(pixels: npt.NDArray[np.uint8], rho: npt.NDArray[np.float64]) -> str | None: ...
def picture_cost(
    name: int,
    pixels: npt.NDArray[np.uint8],
    parameter: float,
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    interruptible: bool,
) -> tuple[str | None, BaseException | None]: ...
def jpeg_cost(
    name: int,
    coefficients: npt.NDArray[np.int16],
    table: npt.NDArray[np.uint16],
    parameter: float,
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    interruptible: bool,
) -> tuple[str | None, BaseException | None]: ...
def si_uniward(
    precover: npt.NDArray[np.uint8],
    table: npt.NDArray[np.uint16],
    coefficients: npt.NDArray[np.int16],
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    interruptible: bool,
) -> tuple[str | None, BaseException | None]: ...
def nzac(coefficients: npt.NDArray[np.int16]) -> int: ...
