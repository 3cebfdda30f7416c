"""Cover files: the integer cover elements of a picture or a JPEG file, their prices, and
the lossless writing of the changed elements.

A lossless picture (PNG, TIFF, BMP, PGM/PPM; grey or colour, 8 or 16 bits) gives every
channel sample as an element. A JPEG file gives the quantised AC coefficients of every
component, read and written through jpeglib without decoding the pixels; DC coefficients
are not cover elements.
"""

from __future__ import annotations

import os
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np

from . import prices
from .errors import EXIT_FILE, Failure, cover_errors, unreadable

PICTURE_SUFFIXES = {".png", ".tif", ".tiff", ".bmp", ".pgm", ".ppm", ".pnm"}
JPEG_SUFFIXES = {".jpg", ".jpeg", ".jpe", ".jfif"}
SUFFIXES = PICTURE_SUFFIXES | JPEG_SUFFIXES

MSG_NEED_JPEG = "JPEG files need jpeglib: pip install 'quill[jpeg]'"

# Pillow modes whose samples are read and written as they are, and the largest sample.
_MODES = {"L": 255, "LA": 255, "RGB": 255, "RGBA": 255, "I;16": 65535}
_FORMATS = {"PNG": "PNG", "TIFF": "TIFF", "BMP": "BMP", "PPM": "PGM/PPM"}
_TIFF_LOSSLESS = {"raw", "tiff_lzw", "tiff_deflate", "tiff_adobe_deflate", "packbits"}
_AC = np.ones((8, 8), dtype=bool)
_AC[0, 0] = False


@dataclass
class Cover:
    """The cover elements of one file.

    ``values`` are the elements as int32 in a fixed order; ``dims`` describes their layout
    (it salts the keyed order); ``price`` gives the (plus, minus) prices of the elements in
    that order; ``save`` writes a file whose elements are the given values.
    """

    format: str
    dims: str
    values: np.ndarray
    price: Callable[[], tuple[np.ndarray, np.ndarray]] = field(repr=False)
    save: Callable[[np.ndarray, Path], None] = field(repr=False)

    @property
    def size(self) -> int:
        return int(self.values.size)


def format_of_name(path: Path) -> str | None:
    """The format that a file name's suffix stands for, in the names of Cover.format
    ("GIF", "WEBP", ... for formats quill does not write), or None for a suffix that
    names no picture format."""
    suffix = Path(path).suffix.lower()
    if suffix in JPEG_SUFFIXES:
        return "JPEG"
    from PIL import Image

    fmt = Image.registered_extensions().get(suffix)
    return _FORMATS.get(fmt, fmt)


def is_jpeg(path: Path) -> bool:
    with open(path, "rb") as f:
        return f.read(3) == b"\xff\xd8\xff"


def read_cover(path) -> Cover:
    path = Path(path)
    try:
        jpeg = is_jpeg(path)
    except OSError as e:
        raise Failure(f"Cannot read {path}: {e.strerror}.", EXIT_FILE) from None
    try:
        return _read_jpeg(path) if jpeg else _read_picture(path)
    except cover_errors() as e:  # a broken or crafted file, whatever its library raised
        raise unreadable(path, e) from None


def _replace_atomically(path: Path, write: Callable[[str], None]) -> None:
    """Write through ``write(temporary name)`` in the target's folder, then rename, so that
    ``path`` is either absent, the old file or the whole new one."""
    path = Path(path)
    fd, tmp = tempfile.mkstemp(dir=path.parent or ".", prefix="." + path.name + ".", suffix=".tmp")
    os.close(fd)
    try:
        write(tmp)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _read_picture(path: Path) -> Cover:
    from PIL import Image, UnidentifiedImageError

    try:
        with Image.open(path) as im:
            fmt, mode, info = im.format, im.mode, dict(im.info)
            frames = getattr(im, "n_frames", 1)
            depth = _file_depth(path, im)
            samples = np.array(im)
    except UnidentifiedImageError:
        raise Failure(f"{path} is not a picture that quill can read.", EXIT_FILE) from None
    except OSError as e:
        raise Failure(f"Cannot read {path}: {e}.", EXIT_FILE) from None
    if fmt not in _FORMATS:
        raise Failure(
            f"{path} is a {fmt} file; quill reads PNG, TIFF, BMP, PGM/PPM and JPEG.", EXIT_FILE
        )
    if (
        mode == "I"
        and fmt == "PPM"
        and samples.size
        and 0 <= samples.min() <= samples.max() <= 65535
    ):
        mode, samples = "I;16", samples.astype(np.uint16)  # a 16-bit PGM
    if mode == "I;16":
        samples = samples.astype(np.uint16)
    if mode not in _MODES or samples.dtype not in (np.uint8, np.uint16):
        raise Failure(
            f"{path} has {mode} samples; quill hides in 8-bit grey or colour and 16-bit grey pictures.",
            EXIT_FILE,
        )
    if frames != 1:
        raise Failure(f"{path} holds {frames} pictures; quill hides in single pictures.", EXIT_FILE)
    # Pillow reads some layouts at another bit depth (16-bit colour as 8 bits, a PGM of
    # maxval 1023 scaled to 16 bits); writing them back would change the file's depth.
    if depth != (16 if mode == "I;16" else 8):
        raise Failure(
            f"{path} has samples of a depth that quill cannot write back; quill hides in "
            "8-bit grey or colour and 16-bit grey pictures.",
            EXIT_FILE,
        )
    shape, dtype, top = samples.shape, samples.dtype, _MODES[mode]
    options = {}
    if fmt == "PNG":  # what the picture looks like beyond its samples
        options.update({k: info[k] for k in ("icc_profile", "transparency", "dpi") if k in info})
    if fmt == "TIFF":
        options["compression"] = (
            info.get("compression") if info.get("compression") in _TIFF_LOSSLESS else "raw"
        )

    def price():
        plus, minus = prices.picture_prices(samples, top)
        return plus.reshape(-1), minus.reshape(-1)

    def save(values, target):
        out = np.asarray(values).reshape(shape).astype(dtype)

        def write(tmp):
            Image.fromarray(out).save(tmp, format=fmt, **options)
            with Image.open(tmp) as back:
                again = np.array(back)
            if again.shape != out.shape or not np.array_equal(again.astype(dtype), out):
                raise Failure(
                    f"Cannot write this picture losslessly as {_FORMATS[fmt]}.", EXIT_FILE
                )

        try:
            _replace_atomically(target, write)
        except OSError as e:
            raise Failure(f"Cannot write {target}: {e}.", EXIT_FILE) from None

    dims = f"picture {'x'.join(map(str, shape))} {dtype.itemsize * 8}-bit"
    return Cover(_FORMATS[fmt], dims, samples.reshape(-1).astype(np.int32), price, save)


def _file_depth(path: Path, im) -> int:
    """Bits per sample as the file stores them (0 when it is none of 8 and 16)."""
    if im.format == "PNG":
        with open(path, "rb") as f:
            head = f.read(26)
        return head[24] if len(head) == 26 else 0
    if im.format == "TIFF":
        bits = im.tag_v2.get(258, (1,))
        bits = bits if isinstance(bits, tuple) else (bits,)
        return bits[0] if len(set(bits)) == 1 else 0
    if im.format == "PPM":
        with open(path, "rb") as f:
            tokens = []
            for line in f.read(1024).split(b"\n"):
                tokens += line.split(b"#")[0].split()
                if len(tokens) >= 4:
                    break
        if tokens[:1] in ([b"P5"], [b"P6"]) and len(tokens) >= 4 and tokens[3].isdigit():
            return {255: 8, 65535: 16}.get(int(tokens[3]), 0)
        return 0
    return 8 if im.mode in ("L", "LA", "RGB", "RGBA") else 0


def _jpeglib():
    try:
        import jpeglib
    except ImportError:
        raise Failure(MSG_NEED_JPEG, EXIT_FILE) from None
    return jpeglib


def _read_jpeg(path: Path) -> Cover:
    jpeglib = _jpeglib()
    try:
        jpeg = jpeglib.read_dct(str(path))
        components = [jpeg.Y] + ([jpeg.Cb, jpeg.Cr] if jpeg.has_chrominance else [])
        tables = [jpeg.qt[jpeg.quant_tbl_no[i]] for i in range(len(components))]
    except Exception as e:  # jpeglib raises a variety of errors for broken files
        raise Failure(f"Cannot read the JPEG file {path}: {e}.", EXIT_FILE) from None
    components = [np.array(c) for c in components]
    values = np.concatenate([c[:, :, _AC].reshape(-1) for c in components]).astype(np.int32)

    def price():
        parts = [prices.jpeg_prices(c, t) for c, t in zip(components, tables)]
        plus = np.concatenate([p[:, :, _AC].reshape(-1) for p, _ in parts])
        minus = np.concatenate([m[:, :, _AC].reshape(-1) for _, m in parts])
        return plus, minus

    def save(new_values, target):
        new_values = np.asarray(new_values)
        if new_values.size and np.abs(new_values).max() > prices.JPEG_AC_LIMIT:
            raise Failure("A changed JPEG coefficient left the coefficient range.", EXIT_FILE)
        changed, start = [], 0
        for c in components:
            d = c.copy()
            count = d[:, :, _AC].size
            d[:, :, _AC] = new_values[start : start + count].reshape(d.shape[:2] + (63,))
            start += count
            changed.append(d)
        jpeg.Y = changed[0]
        if len(changed) == 3:
            jpeg.Cb, jpeg.Cr = changed[1], changed[2]

        def write(tmp):
            jpeg.write_dct(tmp)
            back = jpeglib.read_dct(tmp)
            again = [back.Y] + ([back.Cb, back.Cr] if back.has_chrominance else [])
            if not all(np.array_equal(a, b) for a, b in zip(again, changed)) or not np.array_equal(
                back.qt, jpeg.qt
            ):
                raise Failure("Cannot write the JPEG coefficients unchanged.", EXIT_FILE)

        try:
            _replace_atomically(target, write)
        except OSError as e:
            raise Failure(f"Cannot write {target}: {e}.", EXIT_FILE) from None

    dims = "jpeg " + " ".join("x".join(map(str, c.shape[:2])) for c in components)
    return Cover("JPEG", dims, values, price, save)
