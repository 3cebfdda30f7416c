from typing import Literal, overload

import numpy as np
import numpy.typing as npt

__all__ = ["embed", "extract", "QuillError", "PayloadWarning", "DEFAULT_HEIGHT"]
__version__: str

DEFAULT_HEIGHT: int

_Bits = npt.ArrayLike  # integer or bool elements; any non-zero element is bit 1
_Prices = npt.ArrayLike  # uint8 (8-bit search) or another real dtype (float64 search)
_Int = int | np.integer  # bool and float are refused

class QuillError(ValueError): ...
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
) -> float | tuple[float, npt.NDArray[np.uint8]]: ...
def extract(stego: _Bits, m: _Int, h: _Int = 10) -> npt.NDArray[np.uint8]: ...
