from dataclasses import dataclass
from typing import Literal, overload

import numpy as np
import numpy.typing as npt

from . import costs as costs
from . import ensemble as ensemble
from . import features as features

__all__ = [
    "embed",
    "extract",
    "release_cached_memory",
    "forms",
    "QuillError",
    "PayloadWarning",
    "DEFAULT_HEIGHT",
    "embed_ternary",
    "extract_ternary",
    "simulate_ternary",
    "ternary_bound",
    "binary_bound",
    "hill",
    "costs",
    "features",
    "ensemble",
    "TernaryResult",
    "SimulateResult",
]
__version__: str

DEFAULT_HEIGHT: int

_Bits = npt.ArrayLike  # integer or bool elements; any non-zero element is bit 1
_Prices = npt.ArrayLike  # uint8 (8-bit search) or another real dtype (float64 search)
_Int = int | np.integer  # bool and float are refused

class QuillError(ValueError):
    code: str | None
    def __init__(self, text: str, code: str | None = None) -> None: ...

class PayloadWarning(UserWarning): ...

@overload
def embed(
    cover: _Bits,
    message: _Bits,
    prices: _Prices,
    h: _Int = 10,
    *,
    return_stego: Literal[True] = True,
    max_memory: _Int | None = None,
    tie_seed: _Int | None = None,
) -> tuple[float, npt.NDArray[np.uint8]]: ...
@overload
def embed(
    cover: _Bits,
    message: _Bits,
    prices: _Prices,
    h: _Int = 10,
    *,
    return_stego: Literal[False],
    max_memory: _Int | None = None,
    tie_seed: _Int | None = None,
) -> float: ...
@overload
def embed(
    cover: _Bits,
    message: _Bits,
    prices: _Prices,
    h: _Int = 10,
    *,
    return_stego: bool,
    max_memory: _Int | None = None,
    tie_seed: _Int | None = None,
) -> float | tuple[float, npt.NDArray[np.uint8]]: ...
def extract(stego: _Bits, m: _Int, h: _Int = 10) -> npt.NDArray[np.uint8]: ...
def release_cached_memory() -> None: ...
def forms() -> dict[str, str | tuple[str, ...]]: ...

# The +-1 embedder.
_Values = npt.ArrayLike  # integer dtype, or floats holding integers
_Real = float | int | np.floating | np.integer

@dataclass(frozen=True)
class TernaryResult:
    stego: np.ndarray
    distortion: float
    layers: tuple[int, int]
    embedded: int
    expected_distortion: float
    lambda_: float
    changes: int

def embed_ternary(
    cover: _Values,
    message: _Bits,
    prices_plus: _Prices,
    prices_minus: _Prices,
    h: _Int = 10,
    *,
    seed: _Int | None = 0,
    distortion: _Real | None = None,
    bounds: tuple[_Int, _Int] | None = None,
    max_memory: _Int | None = None,
) -> TernaryResult: ...

class SimulateResult(tuple[np.ndarray, float]):
    def __new__(
        cls,
        stego: np.ndarray,
        distortion: float,
        expected_distortion: float,
        lambda_: float,
        changes: int,
    ) -> SimulateResult: ...
    @property
    def stego(self) -> np.ndarray: ...
    @property
    def distortion(self) -> float: ...
    expected_distortion: float
    lambda_: float
    changes: int

def extract_ternary(
    stego: _Values, layers: tuple[_Int, _Int], h: _Int = 10, *, seed: _Int | None = 0
) -> npt.NDArray[np.uint8]: ...
def simulate_ternary(
    cover: _Values,
    prices_plus: _Prices,
    prices_minus: _Prices,
    m: _Real,
    *,
    seed: _Int = 0,
    bounds: tuple[_Int, _Int] | None = None,
) -> SimulateResult: ...
def ternary_bound(prices_plus: _Prices, prices_minus: _Prices, m: _Real) -> float: ...
def binary_bound(prices: _Prices, m: _Real) -> float: ...
def hill(image: npt.ArrayLike) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
