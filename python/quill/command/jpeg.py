"""JPEG files read and written through libjpeg's coefficient path (the extension
``quill._jpeg``), as jpegtran transcodes them: no pixel is decoded.

``read`` gives a file's quantised coefficients (per component, blocks × 8 × 8 in natural
order, the layout of jpeglib's arrays), its quantisation tables, frame, scan script,
APPn and COM segments and the bytes after its end. ``write`` codes changed coefficients
with the cover's structure: its markers copied in order, its scan script (a progressive
file stays progressive, successive approximation included), restart interval, sampling
factors and table slots; the standard Huffman tables stay when the cover has only those
and is sequential, otherwise libjpeg makes the optimal tables for the new coefficients.
Every warning of libjpeg about the data refuses the file (Damaged), as do data too short
for the first scan that the frame announces, coefficients that the DCT of 8-bit samples
cannot give and coefficients outside every scan's band; arithmetic-coded, lossless,
hierarchical and 12-bit files, files of more than 4 components and scan scripts that
libjpeg would not write back are Unsupported.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .. import _jpeg

OK, DAMAGED, UNSUPPORTED, NO_MEMORY, TOO_MANY_PIXELS = range(5)
JCS_GRAYSCALE, JCS_YCBCR = 1, 3


class Damaged(Exception):
    """The file is not a whole JPEG file (libjpeg failed or warned)."""


class Unsupported(Exception):
    """A JPEG file of a kind that is not written (arithmetic, lossless, 12-bit...)."""


class TooManyPixels(Exception):
    """The frame has more pixels than the limit; nothing was allocated for them."""

    def __init__(self, pixels: int):
        super().__init__(f"Image size ({pixels} pixels) exceeds the limit")
        self.pixels = pixels


@dataclass
class JpegFile:
    """What ``read`` gives: the frame (width, height, libjpeg's colour space, progressive,
    restart interval, and the MCU rows per interval when the interval is that many rows of
    each scan, else 0), each component (id, h, v, quantisation slot, DC and AC Huffman
    slots), the quantisation tables of slots 0..3 (natural order, zero for an undefined
    slot), the Huffman tables [(kind 0 DC / 1 AC, slot, counts per length, symbols)], the
    scan script [(component indices, Ss, Se, Ah, Al)], the APPn and COM segments in order
    [(marker, payload)], the bytes after EOI, the coefficients of each component, and
    whether every Huffman table is one of libjpeg's standard ones (which code every
    symbol)."""

    frame: tuple
    components: list
    tables: np.ndarray
    huffman: list
    scans: list
    markers: list
    trailer: bytes
    coefficients: list
    standard: bool = False

    @property
    def height(self) -> int:
        return self.frame[1]

    @property
    def width(self) -> int:
        return self.frame[0]

    @property
    def progressive(self) -> bool:
        return self.frame[3]

    def table(self, component: int) -> np.ndarray:
        """The quantisation table of a component."""
        return self.tables[self.components[component][3]]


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
    optimize = cover.progressive or not cover.standard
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


def write_new(blocks: list, tables: list, height: int, width: int) -> bytes:
    """A new baseline JPEG file (libjpeg's JFIF header, standard Huffman tables) of
    ``height`` × ``width`` pixels: grey with one component, or YCbCr 4:4:4 with three (Cb
    and Cr on the second table and Huffman slot), with the coefficients ``blocks`` (one
    array per component) and the quantisation tables ``tables`` (one per slot: the first
    for grey or Y, the second for Cb and Cr)."""
    arrays = _blocks(blocks)
    slots = np.zeros((4, 8, 8), dtype=np.uint16)
    for i, table in enumerate(tables[:2]):
        slots[i] = table
    if len(arrays) == 1:
        space, components = JCS_GRAYSCALE, [(1, 1, 1, 0, 0, 0)]
    else:
        space = JCS_YCBCR
        components = [(1, 1, 1, 0, 0, 0), (2, 1, 1, 1, 1, 1), (3, 1, 1, 1, 1, 1)]
    outcome, data = _jpeg.write(
        (int(width), int(height), space, False, 0, 0),
        components,
        slots,
        [],
        [],
        [],
        b"",
        arrays,
        False,
        True,
    )
    return _coded(outcome, data)
