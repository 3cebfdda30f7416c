"""JPEG files read and written through libjpeg's coefficient path (the extension
``quill._jpeg``), as jpegtran transcodes them: no pixel is decoded.

``read`` gives a file's quantised coefficients (per component, blocks × 8 × 8 in natural
order, the layout of jpeglib's arrays), its quantisation tables, frame, scan script,
APPn and COM segments and the bytes after its end. ``write`` codes changed coefficients
with the cover's structure: its markers copied in order, its scan script (a progressive
file stays progressive, successive approximation included), restart interval, sampling
factors and table slots; the standard Huffman tables stay when the cover has only those
and is sequential, otherwise libjpeg makes the optimal tables for the new coefficients.
Every warning of libjpeg about the data refuses the file (Damaged); arithmetic-coded,
lossless, hierarchical and 12-bit files are Unsupported.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .. import _jpeg

OK, DAMAGED, UNSUPPORTED, NO_MEMORY, TOO_MANY_PIXELS = range(5)
JCS_GRAYSCALE = 1


class Damaged(Exception):
    """The file is not a whole JPEG file (libjpeg failed or warned)."""


class Unsupported(Exception):
    """A JPEG file of a kind that is not written (arithmetic, lossless, 12-bit...)."""


class TooManyPixels(Exception):
    """The frame has more pixels than the limit; nothing was allocated for them."""

    def __init__(self, pixels: int):
        super().__init__(f"Image size ({pixels} pixels) exceeds the limit")
        self.pixels = pixels


def _standard(bits, first, all_symbols=None):
    """A standard table: code counts per length, and its symbols (the longest codes take
    the remaining symbols in increasing order)."""
    values = list(first)
    if all_symbols is not None:
        values += sorted(set(all_symbols) - set(first))
    return bytes(bits), bytes(values)


_AC_SYMBOLS = [0x00, 0xF0] + [(r << 4) | s for r in range(16) for s in range(1, 11)]
# The example tables of the JPEG standard, which libjpeg writes when it does not optimise.
STANDARD_TABLES = {
    _standard([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], range(12)),
    _standard([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], range(12)),
    _standard(
        [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D],
        bytes.fromhex(
            "0102030004110512213141061351610722711432" "8191a1082342b1c11552d1f02433627282"
        ),
        _AC_SYMBOLS,
    ),
    _standard(
        [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77],
        bytes.fromhex(
            "0001020311040521310612415107617113223281"
            "08144291a1b1c109233352f0156272d10a162434"
            "e125f1"
        ),
        _AC_SYMBOLS,
    ),
}


@dataclass
class JpegFile:
    """What ``read`` gives: the frame (width, height, libjpeg's colour space, progressive,
    restart interval, and the MCU rows per interval when the interval is that many rows of
    each scan, else 0), each component (id, h, v, quantisation slot, DC and AC Huffman
    slots), the quantisation tables of slots 0..3 (natural order, zero for an undefined
    slot), the Huffman tables [(kind 0 DC / 1 AC, slot, counts per length, symbols)], the
    scan script [(component indices, Ss, Se, Ah, Al)], the APPn and COM segments in order
    [(marker, payload)], the bytes after EOI, and the coefficients of each component."""

    frame: tuple
    components: list
    tables: np.ndarray
    huffman: list
    scans: list
    markers: list
    trailer: bytes
    coefficients: list

    @property
    def height(self) -> int:
        return self.frame[1]

    @property
    def width(self) -> int:
        return self.frame[0]

    @property
    def progressive(self) -> bool:
        return self.frame[3]

    @property
    def blocks(self) -> list:
        """(rows, columns) of blocks of each component."""
        return [c.shape[:2] for c in self.coefficients]

    def table(self, component: int) -> np.ndarray:
        """The quantisation table of a component."""
        return self.tables[self.components[component][3]]

    @property
    def standard_tables(self) -> bool:
        """Whether every Huffman table of the file is a standard one."""
        return all((bits, values) in STANDARD_TABLES for _, _, bits, values in self.huffman)


def read(data: bytes, max_pixels: int = 0) -> JpegFile:
    """The parts of a JPEG file; a frame of more than ``max_pixels`` pixels (when it is
    positive) raises TooManyPixels, and a file whose data is too short for what its
    headers claim is Damaged, both before the coefficients are allocated. MemoryError
    when they do not fit."""
    got = _jpeg.read(bytes(data), int(max_pixels))
    outcome = got[0]
    if outcome == OK:
        return JpegFile(*got[1:])
    if outcome == TOO_MANY_PIXELS:
        raise TooManyPixels(got[1])
    if outcome == NO_MEMORY:
        raise MemoryError("not enough memory for the JPEG coefficients")
    raise Unsupported if outcome == UNSUPPORTED else Damaged


def _coded(outcome: int, data):
    if outcome == OK:
        return data
    if outcome == NO_MEMORY:
        raise MemoryError("not enough memory to write the JPEG file")
    raise ValueError("libjpeg could not write these coefficients")


def _blocks(coefficients) -> list:
    return [np.ascontiguousarray(c, dtype=np.int16) for c in coefficients]


def write(cover: JpegFile, coefficients: list) -> bytes:
    """The file: ``cover``'s structure around ``coefficients`` (one array of blocks × 8 × 8
    per component, shaped as the cover's)."""
    arrays = _blocks(coefficients)
    if [a.shape for a in arrays] != [c.shape for c in cover.coefficients]:
        raise ValueError("the coefficients do not fit the frame")
    optimize = cover.progressive or not cover.standard_tables
    outcome, data = _jpeg.write(
        cover.frame,
        cover.components,
        cover.tables,
        [] if optimize else cover.huffman,
        cover.scans,
        cover.markers,
        cover.trailer,
        arrays,
        optimize,
        False,
    )
    return _coded(outcome, data)


def write_grey(blocks, table, height: int, width: int) -> bytes:
    """A new baseline grey JPEG file (libjpeg's JFIF header, standard Huffman tables) of
    ``height`` × ``width`` pixels with the coefficients ``blocks`` and the table ``table``."""
    (arrays,) = _blocks([blocks])
    tables = np.zeros((4, 8, 8), dtype=np.uint16)
    tables[0] = table
    outcome, data = _jpeg.write(
        (int(width), int(height), JCS_GRAYSCALE, False, 0, 0),
        [(1, 1, 1, 0, 0, 0)],
        tables,
        [],
        [],
        [],
        b"",
        [arrays],
        False,
        True,
    )
    return _coded(outcome, data)
