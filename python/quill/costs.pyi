from typing import NamedTuple

import numpy as np
import numpy.typing as npt

__all__ = [
    "hill",
    "s_uniward",
    "wow",
    "mipod",
    "j_uniward",
    "uerd",
    "si_uniward",
    "nzac",
    "Cost",
    "COSTS",
    "cost",
    "names",
    "price_picture",
    "price_jpeg",
    "price_precover",
]

_Prices = tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]
_Priced = tuple[npt.NDArray[np.int16], npt.NDArray[np.float64], npt.NDArray[np.float64]]

class Cost(NamedTuple):
    name: str
    domain: str
    option: str | None
    default: float
    outputs: int
    file_code: int

COSTS: tuple[Cost, ...]

def cost(name: str) -> Cost: ...
def names(domain: str) -> tuple[str, ...]: ...
def price_picture(name: str, picture: npt.ArrayLike, option: float | None = None) -> _Prices: ...
def price_jpeg(
    name: str, coefficients: npt.ArrayLike, table: npt.ArrayLike, option: float | None = None
) -> _Prices: ...
def price_precover(
    name: str, precover: npt.ArrayLike, table: npt.ArrayLike, option: float | None = None
) -> _Priced: ...
def hill(picture: npt.ArrayLike) -> _Prices: ...
def s_uniward(picture: npt.ArrayLike, sigma: float = 1.0) -> _Prices: ...
def wow(picture: npt.ArrayLike) -> _Prices: ...
def mipod(picture: npt.ArrayLike, payload: float) -> _Prices: ...
def j_uniward(coefficients: npt.ArrayLike, table: npt.ArrayLike, sigma: float = ...) -> _Prices: ...
def uerd(coefficients: npt.ArrayLike, table: npt.ArrayLike) -> _Prices: ...
def si_uniward(precover: npt.ArrayLike, table: npt.ArrayLike) -> _Priced: ...
def nzac(coefficients: npt.ArrayLike) -> int: ...

# Shared with quill.features: the coefficient blocks (and whether they came as a plane) and
# the quantisation table, read and checked as the JPEG cost functions read them.
def _blocks(coefficients: npt.ArrayLike) -> tuple[npt.NDArray[np.int16], bool]: ...
def _table(table: npt.ArrayLike) -> npt.NDArray[np.uint16]: ...
