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
MSG_FEATURE_BLOCKS: str

# None, a refusal of the binding (its text) or a failed core call (text, identity name).
_Failure = str | tuple[str, str] | None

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
) -> tuple[float, _Failure, bool, BaseException | None]: ...
def embed_byte(
    cover: npt.NDArray[np.uint8],
    message: npt.NDArray[np.uint8],
    prices: npt.NDArray[np.uint8],
    h: int,
    stego: npt.NDArray[np.uint8] | None,
    interruptible: bool,
    max_memory: int = 0,
    tie_seed: int | None = None,
) -> tuple[float, _Failure, bool, BaseException | None]: ...
def extract(
    stego: npt.NDArray[np.uint8], m: int, h: int, message: npt.NDArray[np.uint8]
) -> _Failure: ...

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
) -> tuple[_Failure, float, float, float, int, int, int, int, BaseException | None]: ...
def extract_ternary(
    stego: npt.NDArray[np.int64],
    m1: int,
    m2: int,
    h: int,
    keyed: bool,
    seed: int,
    message: npt.NDArray[np.uint8],
) -> _Failure: ...
def simulate_ternary(
    cover: npt.NDArray[np.int64],
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    lower: int,
    upper: int,
    m: float,
    seed: int,
    stego: npt.NDArray[np.int64],
) -> tuple[_Failure, float, float, float, int]: ...
def ternary_bound(
    plus: npt.NDArray[np.float64], minus: npt.NDArray[np.float64], m: float
) -> tuple[_Failure, float]: ...
def binary_bound(prices: npt.NDArray[np.float64], m: float) -> tuple[_Failure, float]: ...
def hill(pixels: npt.NDArray[np.uint8], rho: npt.NDArray[np.float64]) -> _Failure: ...
def cost_table() -> list[tuple[str, str, str | None, float, int, int]]: ...
def picture_cost(
    name: str,
    pixels: npt.NDArray[np.uint8],
    option: float,
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    interruptible: bool,
) -> tuple[_Failure, BaseException | None]: ...
def jpeg_cost(
    name: str,
    coefficients: npt.NDArray[np.int16],
    table: npt.NDArray[np.uint16],
    option: float,
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    interruptible: bool,
) -> tuple[_Failure, BaseException | None]: ...
def precover_cost(
    name: str,
    precover: npt.NDArray[np.uint8],
    table: npt.NDArray[np.uint16],
    option: float,
    coefficients: npt.NDArray[np.int16],
    plus: npt.NDArray[np.float64],
    minus: npt.NDArray[np.float64],
    interruptible: bool,
) -> tuple[_Failure, BaseException | None]: ...
def nzac(coefficients: npt.NDArray[np.int16]) -> int: ...
def dctr(
    coefficients: npt.NDArray[np.int16],
    table: npt.NDArray[np.uint16],
    q: float,
    features: npt.NDArray[np.float64],
    counts: npt.NDArray[np.int64],
    form: str,
    interruptible: bool,
) -> tuple[_Failure, BaseException | None]: ...
def dctr_step(quality: int) -> float: ...
def jpeg_quality(table: npt.NDArray[np.uint16]) -> int: ...
def features_form() -> str: ...
