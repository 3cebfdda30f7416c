# The JPEG extension's private calls; use quill.command.jpeg (read, write, write_grey).
from typing import Any

import numpy as np
import numpy.typing as npt

libjpeg_version: int

def read(data: bytes, max_pixels: int) -> tuple[Any, ...]: ...
def write(
    frame: tuple[int, int, int, bool, int, int],
    components: list[tuple[int, int, int, int, int, int]],
    tables: npt.NDArray[np.uint16],
    huffman: list[tuple[int, int, bytes, bytes]],
    scans: list[tuple[tuple[int, ...], int, int, int, int]],
    markers: list[tuple[int, bytes]],
    trailer: bytes,
    arrays: list[npt.NDArray[np.int16]],
    optimize: bool,
    jfif: bool,
) -> tuple[int, bytes | None]: ...
