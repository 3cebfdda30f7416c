"""Cover files: the integer cover elements of a picture or a JPEG file, their prices, and
the lossless writing of the changed elements.

A lossless picture (PNG, TIFF, BMP, PGM/PPM; grey or colour, 8 or 16 bits) gives every
channel sample as an element. A JPEG file gives the quantised AC coefficients of every
component, read and written through libjpeg (quill._jpeg) without decoding the pixels; DC
coefficients are not cover elements.
"""

from __future__ import annotations

import errno
import os
import secrets
import shutil
import signal
import stat
import sys
import tempfile
import threading
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np

from . import jpeg, prices
from .errors import EXIT_FILE, EXIT_USAGE, MSG_DAMAGED, Failure, cover_errors, unreadable

PICTURE_SUFFIXES = {".png", ".tif", ".tiff", ".bmp", ".pgm", ".ppm", ".pnm"}
JPEG_SUFFIXES = {".jpg", ".jpeg", ".jpe", ".jfif"}
SUFFIXES = PICTURE_SUFFIXES | JPEG_SUFFIXES

# Pillow modes whose samples are read and written as they are, and the largest sample.
_MODES = {"L": 255, "LA": 255, "RGB": 255, "RGBA": 255, "I;16": 65535}
# What the other Pillow modes are, in the words of a message.
_MODE_NAMES = {
    "1": "a 1-bit (black and white) picture",
    "P": "a palette picture",
    "PA": "a palette picture with alpha",
    "CMYK": "a CMYK picture",
    "YCbCr": "a YCbCr picture",
    "LAB": "a Lab picture",
    "HSV": "an HSV picture",
    "I": "a picture of 32-bit integer samples",
    "F": "a picture of floating-point samples",
    "La": "a grey picture with premultiplied alpha",
    "RGBa": "a colour picture with premultiplied alpha",
}
_FORMATS = {"PNG": "PNG", "TIFF": "TIFF", "BMP": "BMP", "PPM": "PGM/PPM"}
# Ancillary PNG chunks copied as they are: texts (tEXt, zTXt, iTXt in the file's order),
# chromaticities, gamma, significant bits, sRGB intent, coding-independent code points,
# modification time and background colour.
_PNG_KEPT = {b"tEXt", b"zTXt", b"iTXt", b"cHRM", b"gAMA", b"sBIT", b"sRGB", b"cICP"}
_PNG_KEPT |= {b"tIME", b"bKGD"}
# TIFF tags copied: document name, description, make, model, resolution and
# its unit, page name, software, date and time, artist, host computer, copyright.
_TIFF_TAGS = (269, 270, 271, 272, 282, 283, 285, 296, 305, 306, 315, 316, 33432)
_TIFF_LOSSLESS = {"raw", "tiff_lzw", "tiff_deflate", "tiff_adobe_deflate", "packbits"}


@dataclass
class Cover:
    """The cover elements of one file.

    ``values`` are the elements as int32 in a fixed order; ``dims`` describes their layout
    (it salts the keyed order); ``price(where=None, cost=None, payload=None)`` gives the
    (plus, minus) prices of the elements in that order, or of those at the indices ``where``
    alone (the same prices), under ``cost`` (one of ``costs``, the first by default; MiPOD
    for ``payload`` bits per element);
    ``save`` writes a file whose elements are the given values; ``flat(where)`` tells which
    elements at ``where`` lie in flat areas, where a change is easiest to see; ``changeable``
    counts the elements outside constant channels (whose changes all cost +inf).
    """

    format: str
    dims: str
    values: np.ndarray
    price: Callable[..., tuple[np.ndarray, np.ndarray]] = field(repr=False)
    save: Callable[[np.ndarray, Path], None] = field(repr=False)
    flat: Callable[[np.ndarray], np.ndarray] = field(repr=False)
    changeable: int
    costs: tuple = prices.PICTURE_COSTS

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


# Temporary files being written, and private folders (a copy of standard input), removed
# when SIGTERM or SIGHUP ends the process.
_TEMPORARIES: set[str] = set()
_FOLDERS: set[str] = set()
_SIGNALS = ("SIGTERM", "SIGHUP")
_guarded = False
# The last rename's target (real path) and the (device, inode) of the file renamed there.
_renamed: tuple[str, tuple[int, int]] | None = None


def _end_on_signal(signum, frame):
    for tmp in tuple(_TEMPORARIES):  # a copy made at once, while worker threads may add more
        try:
            os.unlink(tmp)
        except OSError:
            pass
    for folder in tuple(_FOLDERS):
        shutil.rmtree(folder, ignore_errors=True)
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)  # end with the signal's own status


def _guard_signals() -> None:
    """Remove the temporary files on SIGTERM and SIGHUP (once, from the main thread, which
    is the only one that may set handlers), unless the signal is ignored or handled."""
    global _guarded
    if _guarded or threading.current_thread() is not threading.main_thread():
        return
    _guarded = True
    for name in _SIGNALS:
        number = getattr(signal, name, None)
        if number is not None and signal.getsignal(number) is signal.SIG_DFL:
            signal.signal(number, _end_on_signal)


def remove_on_signal(folder: str) -> None:
    """Remove ``folder`` and what it holds if SIGTERM or SIGHUP ends the process."""
    _guard_signals()
    _FOLDERS.add(folder)


def is_placed(path: Path) -> bool:
    """Whether the last rename of _replace_atomically to ``path`` is done: the file there
    is the one that was renamed (also when an exception came right after the rename)."""
    real = os.path.realpath(path)
    try:
        st = os.stat(real)
    except OSError:
        return False
    return _renamed == (real, (st.st_dev, st.st_ino))


def _replace_atomically(path: Path, write: Callable[[str], None]) -> None:
    """Write through ``write(temporary name)`` in the target's folder, then rename, so that
    ``path`` is either absent, the old file or the whole new one; the new file has the old
    one's mode, or the umask's for a new one. A link stays and the file it names is
    replaced; a device, pipe or socket (/dev/null, /dev/stdout) is written into once the
    whole file is written elsewhere, never replaced. OSError carries the target's name."""
    path, name = Path(path), str(path)
    _guard_signals()
    try:
        mode = os.stat(path).st_mode
    except OSError:
        mode = None
    try:
        if mode is not None and stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR))
        if mode is not None and not stat.S_ISREG(mode):
            with tempfile.TemporaryDirectory(prefix="quill-") as folder:
                _write_temporary(Path(folder), write, None, path, rename=False)
            return
        if mode is not None:
            path = Path(os.path.realpath(path))
        _write_temporary(path.parent, write, mode, path, rename=True)
    except OSError as e:
        if e.errno is None:
            raise
        raise OSError(e.errno, e.strerror, name) from None


def _write_temporary(folder: Path, write, mode, path: Path, rename: bool) -> None:
    """``write`` into a new temporary file in ``folder`` (with ``mode`` when it is not
    None), then rename it to ``path``, or copy it into ``path``."""
    global _renamed
    while True:
        tmp = str(folder / f".{path.name}.{secrets.token_hex(4)}.tmp")
        try:
            # created with the umask's mode, as a new file would be
            os.close(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            break
        except FileExistsError:
            continue
        except OSError as e:
            if mode is None or not rename:
                raise
            # the file is there, its folder is what refuses (a read-only or virtual one)
            raise OSError(
                e.errno, f"no new file can be made beside it in {folder} ({e.strerror})"
            ) from None
    _TEMPORARIES.add(tmp)
    try:
        if mode is not None:
            os.chmod(tmp, stat.S_IMODE(mode))
        write(tmp)
        if rename:
            st = os.stat(tmp)
            _renamed = (os.path.realpath(path), (st.st_dev, st.st_ino))
            os.replace(tmp, path)
        else:
            with open(tmp, "rb") as source, open(path, "wb") as target:
                shutil.copyfileobj(source, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    finally:
        _TEMPORARIES.discard(tmp)


def write_file(path: Path, write: Callable[[str], None]) -> None:
    """_replace_atomically, with an OSError reported as a Failure naming ``path``."""
    try:
        _replace_atomically(path, write)
    except OSError as e:
        raise Failure(f"Cannot write {path}: {e.strerror or e}.", EXIT_FILE) from None


def _read_picture(path: Path) -> Cover:
    from PIL import Image, UnidentifiedImageError

    try:
        with Image.open(path) as im:
            fmt, mode, info = im.format, im.mode, dict(im.info)
            frames = getattr(im, "n_frames", 1)
            depth = _file_depth(path, im)
            tags = dict(im.tag_v2) if fmt == "TIFF" else {}
            if fmt == "PNG" and not _png_intact(path):
                raise Failure(f"Cannot read {path}: {MSG_DAMAGED}.", EXIT_FILE)
            if fmt == "TIFF":
                samples = _tiff_samples(im, path)
            else:
                samples = np.array(im)
    except UnidentifiedImageError:
        raise Failure(f"{path} is not a picture that quill can read.", EXIT_FILE) from None
    except OSError as e:
        # an error of the file system names itself; any other (Pillow's "image file is
        # truncated", a broken chunk) is the file's, said as for JPEG files
        raise Failure(
            f"Cannot read {path}: {e.strerror if e.errno else MSG_DAMAGED}.", EXIT_FILE
        ) from None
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
            f"{path} is {_MODE_NAMES.get(mode, 'a picture of samples of another kind')}; "
            "quill hides in 8-bit grey or colour and 16-bit grey pictures.",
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
    if fmt == "PNG":  # what the picture looks like beyond its samples, and its texts
        options.update({k: info[k] for k in ("icc_profile", "transparency", "dpi") if k in info})
        options.update(_png_chunks(path))
        # zlib's run-length strategy: on the filtered rows of a photograph about as small as
        # the default strategy, in a seventh of the time.
        options["compress_type"] = 3
    if fmt == "TIFF":
        options["compression"] = (
            info.get("compression") if info.get("compression") in _TIFF_LOSSLESS else "raw"
        )
        options.update({k: info[k] for k in ("icc_profile",) if k in info})
        options["tiffinfo"] = {t: tags[t] for t in _TIFF_TAGS if t in tags}

    def price(where=None, cost=None, payload=None):
        plus, minus = prices.picture_prices(samples, top, where, cost or "hill", payload)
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

        write_file(target, write)

    dims = f"picture {'x'.join(map(str, shape))} {dtype.itemsize * 8}-bit"
    constant = prices.constant_channels(samples)
    changeable = samples.size // constant.size * int((~constant).sum())
    return Cover(
        _FORMATS[fmt],
        dims,
        samples.reshape(-1).astype(np.int32),
        price,
        save,
        lambda where: prices.picture_flat(samples, where),
        changeable,
        # the wavelet costs and MiPOD are defined on 8-bit samples
        prices.PICTURE_COSTS if dtype == np.uint8 else ("hill",),
    )


# Adam7's passes: first column and row, column and row steps.
_ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2))
_ADAM7 += ((0, 1, 1, 2),)
_PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def _png_row_bytes(header: bytes) -> int:
    """The bytes of filtered rows that IHDR's size, depth, colour type and interlace take."""
    cols, rows = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    bits = header[8] * _PNG_CHANNELS.get(header[9], 0)
    passes = _ADAM7 if header[12] == 1 else ((0, 0, 1, 1),)
    total = 0
    for x0, y0, dx, dy in passes:
        w, h = max(0, -(-(cols - x0) // dx)), max(0, -(-(rows - y0) // dy))
        if w and h:
            total += h * (1 + -(-(w * bits) // 8))
    return total


def _png_intact(path: Path) -> bool:
    """Whether a PNG file holds what its header claims: every chunk whole and its CRC right,
    up to IEND, and one zlib stream in the IDAT chunks, ended (zlib checks its Adler-32) and
    exactly as long as IHDR's rows take. Pillow stops inflating once the picture is full,
    checking neither, and leaves black the rows that a stream ended early lacks."""
    import zlib

    with open(path, "rb") as f:
        data = f.read()
    header, need, produced, at = None, 0, 0, 8
    inflate = zlib.decompressobj()
    while True:
        if at + 12 > len(data):
            return False  # no IEND
        length = int.from_bytes(data[at : at + 4], "big")
        end = at + 12 + length
        if length >= 1 << 31 or end > len(data):
            return False
        cid = data[at + 4 : at + 8]
        if zlib.crc32(data[at + 4 : end - 4]) != int.from_bytes(data[end - 4 : end], "big"):
            return False
        if cid == b"IHDR" and header is None and length == 13:
            header = data[at + 8 : end - 4]
            need = _png_row_bytes(header)
        elif cid == b"IDAT":
            if header is None or inflate.eof:
                return False  # data before the header, or after the stream's end
            try:
                rest = data[at + 8 : end - 4]
                while rest:  # counted, not kept
                    produced += len(inflate.decompress(rest, 1 << 20))
                    rest = inflate.unconsumed_tail
                    if produced > need:
                        return False
            except zlib.error:  # a broken stream, or "incorrect data check"
                return False
        elif cid == b"IEND":
            break
        at = end
    return header is not None and inflate.eof and not inflate.unused_data and produced == need


def _png_chunks(path: Path) -> dict:
    """The PNG chunks that Pillow does not write from a picture's samples and that it can
    copy as they are (texts, colour space, time, background), with the file's Exif data,
    as options of Image.save."""
    from PIL import PngImagePlugin

    with open(path, "rb") as f:
        data = f.read()
    kept, exif, at = PngImagePlugin.PngInfo(), None, 8
    while at + 8 <= len(data):
        length = int.from_bytes(data[at : at + 4], "big")
        cid, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + length]
        if cid in _PNG_KEPT:
            kept.add(cid, body)
        elif cid == b"eXIf":
            exif = body
        elif cid == b"IEND":
            break
        at += 12 + length
    options = {"pnginfo": kept}
    if exif is not None:
        options["exif"] = exif
    return options


# File descriptor 2 is redirected while libtiff decodes, one thread at a time.
_STDERR = threading.Lock()


def _tiff_samples(im, path: Path) -> np.ndarray:
    """The samples of a TIFF picture. libtiff, which decodes compressed ones, prints its
    errors and warnings on the standard error file: they are kept from it; an error (a
    broken LZW or Deflate stream, data that ends early) refuses the file as damaged, a
    warning (an unknown tag, say) is dropped."""
    with _STDERR, tempfile.TemporaryFile() as said:
        if sys.stderr is not None:
            sys.stderr.flush()
        saved = os.dup(2)
        os.dup2(said.fileno(), 2)
        try:
            samples = np.array(im)
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        said.seek(0)
        lines = said.read().decode("utf-8", "replace").splitlines()
    if any(line.strip() and "Warning" not in line for line in lines):
        raise Failure(f"Cannot read {path}: {MSG_DAMAGED}.", EXIT_FILE)
    return samples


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


def _read_jpeg(path: Path) -> Cover:
    from PIL import Image

    damaged = Failure(f"Cannot read {path}: {MSG_DAMAGED}.", EXIT_FILE)
    try:
        data = path.read_bytes()
    except OSError as e:
        raise Failure(f"Cannot read {path}: {e.strerror}.", EXIT_FILE) from None
    # what Pillow refuses for pictures, before the JPEG library allocates the coefficients
    try:
        cover = jpeg.read(data, Image.MAX_IMAGE_PIXELS or 0)
    except jpeg.TooManyPixels as e:
        raise Image.DecompressionBombError(str(e)) from None
    except jpeg.Damaged:
        raise damaged from None
    except jpeg.Unsupported:
        raise Failure(
            f"{path} is a JPEG file of a kind that quill cannot write; quill writes "
            "Huffman-coded JPEG files (baseline, extended or progressive) of 8-bit samples.",
            EXIT_FILE,
        ) from None
    del data
    every = cover.coefficients
    components = every[:3]  # the cover elements: all but the black of CMYK files
    tables = [cover.table(i) for i in range(len(components))]
    if any(not t.all() for t in tables):  # a step of 0, which no cost prices
        raise Failure(f"Cannot read {path}: a quantisation table has a step of 0.", EXIT_FILE)
    values = _ac_values(components)

    def price(where=None, cost=None, payload=None):
        return prices.jpeg_cover_prices(components, tables, where, cost or "j-uniward")

    def save(new_values, target):
        changed = _with_ac(components, new_values) + every[len(components) :]
        _write_jpeg(target, jpeg.write(cover, changed), changed)

    dims = "jpeg " + " ".join("x".join(map(str, c.shape[:2])) for c in components)

    def flat(where):
        return prices.jpeg_cover_flat(components, where)

    changeable = sum(63 * len(rows) for rows in map(prices.ac_rows, components) if rows.any())
    return Cover("JPEG", dims, values, price, save, flat, changeable, prices.JPEG_COSTS)


def _ac_values(components: list) -> np.ndarray:
    """The AC coefficients of every component in turn, as int32 (the cover elements)."""
    values = np.empty(sum(63 * c.shape[0] * c.shape[1] for c in components), dtype=np.int32)
    start = 0
    for c in components:
        rows = prices.ac_rows(c)
        values[start : start + rows.size].reshape(-1, 63)[...] = rows
        start += rows.size
    return values


def _with_ac(components: list, new_values) -> list:
    """Copies of the components' blocks with the AC coefficients ``new_values`` (all the
    components' in turn); a value past the coefficient range is refused."""
    new_values = np.asarray(new_values)
    limit = prices.JPEG_AC_LIMIT
    if new_values.size and (new_values.max() > limit or new_values.min() < -limit):
        raise Failure("A changed JPEG coefficient left the coefficient range.", EXIT_FILE)
    changed, start = [], 0
    for c in components:
        d = c.copy()
        rows = prices.ac_rows(d)
        rows[...] = new_values[start : start + rows.size].reshape(-1, 63)
        start += rows.size
        changed.append(d)
    return changed


def _write_jpeg(target: Path, data: bytes, coefficients: list) -> None:
    """Write a JPEG file, read back and compared with the coefficients it must hold."""

    def write(tmp):
        Path(tmp).write_bytes(data)
        try:
            again = jpeg.read(Path(tmp).read_bytes()).coefficients
        except (jpeg.Damaged, jpeg.Unsupported):
            again = None
        if (
            again is None
            or len(again) != len(coefficients)
            or not all(np.array_equal(a, b) for a, b in zip(again, coefficients))
        ):
            raise Failure("Cannot write the JPEG coefficients unchanged.", EXIT_FILE)

    write_file(target, write)


def choose_cost(cover: Cover, cost: str | None, name: str) -> str:
    """The cost that prices ``cover``: ``cost``, or the cover's default when None. A cost of
    another kind of cover is refused."""
    if cost is None:
        return cover.costs[0]
    if cost in cover.costs:
        return cost
    if cost == prices.SIDE_INFORMED:
        text = (
            f"--cost {cost} compresses a picture into a JPEG file: quill hide "
            "PRECOVER.png OUT.jpg --quality Q --cost si-uniward."
        )
    elif cover.format == "JPEG":
        text = f"--cost {cost} prices pictures; {name} is a JPEG file (costs j-uniward, uerd)."
    elif cost in prices.PICTURE_COSTS:
        text = f"--cost {cost} prices 8-bit pictures; {name} has 16-bit samples (cost hill)."
    else:
        text = (
            f"--cost {cost} prices JPEG files; {name} is a {cover.format} picture "
            f"(costs {', '.join(prices.PICTURE_COSTS)})."
        )
    raise Failure(text, EXIT_USAGE)


def precover_planes(precover: Cover, name: str) -> list[np.ndarray]:
    """The 8-bit planes that the compression of ``precover`` quantises: the grey plane, or
    for an RGB picture its Y, Cb and Cr planes (Pillow's JFIF conversion), all full size
    (4:4:4 sampling: no chroma plane is downsampled)."""
    size = [int(v) for v in precover.dims.split()[1].split("x")]
    if not precover.dims.endswith(" 8-bit") or len(size) not in (2, 3) or size[2:] not in ([], [3]):
        raise Failure(
            f"--cost si-uniward compresses 8-bit grey or RGB pictures; {name} has "
            f"{'16-bit samples' if len(size) == 2 else 'an alpha channel'}.",
            EXIT_USAGE,
        )
    samples = precover.values.reshape(size).astype(np.uint8)
    if len(size) == 2:
        return [samples]
    from PIL import Image

    ycc = np.array(Image.fromarray(samples, "RGB").convert("YCbCr"))
    return [np.ascontiguousarray(ycc[:, :, c]) for c in range(3)]


def precover_cover(precover: Cover, quality: int, name: str) -> Cover:
    """The JPEG cover that compressing the 8-bit grey or RGB picture ``precover`` at
    ``quality`` gives, each component (``precover_planes``) priced by SI-UNIWARD from its
    own plane and table (libjpeg's luminance table at ``quality`` for Y, its chrominance
    table for Cb and Cr), with the rounding of its coefficients as side information. As for
    any JPEG cover, the elements are the AC coefficients of every component in turn, and
    one message is spread over all of them. ``save`` writes a JPEG file of the picture's size
    (grey, or YCbCr 4:4:4) with the changed coefficients. The precover itself is never
    written."""
    from .. import costs

    planes = precover_planes(precover, name)
    rows, cols = planes[0].shape
    tables = [prices.quality_table(quality)] + [prices.chrominance_table(quality)] * (
        len(planes) - 1
    )
    components, plus, minus = [], [], []
    for plane, table in zip(planes, tables):
        blocks, p, m = costs.si_uniward(plane, table)
        components.append(blocks)
        plus.append(p)
        minus.append(m)
    values = _ac_values(components)
    starts = np.cumsum([0] + [63 * b.shape[0] * b.shape[1] for b in components])

    def price(where=None, cost=None, payload=None):
        if where is None:
            both = [
                prices.ac_prices(*c, None, t) for c, t in zip(zip(components, plus, minus), tables)
            ]
            return np.concatenate([p for p, _ in both]), np.concatenate([m for _, m in both])
        where = np.asarray(where, dtype=np.int64)
        out_plus, out_minus = np.empty(where.size), np.empty(where.size)
        for i, c in enumerate(zip(components, plus, minus)):
            on = np.flatnonzero((where >= starts[i]) & (where < starts[i + 1]))
            if on.size:
                out_plus[on], out_minus[on] = prices.ac_prices(*c, where[on] - starts[i], tables[i])
        return out_plus, out_minus

    def save(new_values, target):
        changed = _with_ac(components, new_values)
        _write_jpeg(target, jpeg.write_new(changed, tables, rows, cols), changed)

    changeable = sum(63 * b.shape[0] * b.shape[1] for b in components if prices.ac_of(b).any())
    return Cover(
        "JPEG",
        "jpeg " + " ".join("x".join(map(str, b.shape[:2])) for b in components),
        values,
        price,
        save,
        lambda where: prices.jpeg_cover_flat(components, where),
        changeable,
        (prices.SIDE_INFORMED,),
    )


def compressed_name(file: str) -> str:
    """The relative name of the JPEG file made from the precover ``file``."""
    return Path(file).with_suffix(".jpg").as_posix()


def cover_name(file: str, quality: int) -> str:
    """Where a batch keeps the cover JPEG file of precover ``file`` at ``quality``, relative
    to its OUT_DIR: covers/q<quality>/, under the precover's relative path."""
    return f"covers/q{quality}/{compressed_name(file)}"


def compressed_cover(path: Path, quality: int, name: str, cover_path: Path | None) -> Cover:
    """The side-informed JPEG cover of the precover file ``path`` at ``quality``, as
    `quill hide --cost si-uniward` makes it; its unchanged coefficients are written to
    ``cover_path`` (the same file that hide would write had it changed none) unless None."""
    precover = read_cover(path)
    if precover.format == "JPEG":
        raise Failure(
            f"--cost si-uniward compresses a picture; {name} is a JPEG file already "
            "(costs j-uniward, uerd).",
            EXIT_USAGE,
        )
    cover = precover_cover(precover, quality, name)
    if cover_path is not None:
        Path(cover_path).parent.mkdir(parents=True, exist_ok=True)
        cover.save(cover.values, cover_path)
    return cover


def side_informed_qualities(costs, qualities) -> list[int] | None:
    """The qualities at which a batch compresses its precovers: those of --quality, which
    --cost si-uniward needs and only it takes; None without si-uniward."""
    if prices.SIDE_INFORMED not in costs:
        if qualities:
            raise Failure(
                "--quality is the JPEG quality of --cost si-uniward; other costs keep the "
                "cover's format.",
                EXIT_USAGE,
            )
        return None
    if not qualities:
        raise Failure("--cost si-uniward needs --quality Q (1 to 100).", EXIT_USAGE)
    return list(dict.fromkeys(qualities))


def check_compressed_names(jobs) -> None:
    """Refuses two precovers whose JPEG files would have one name (a.png and a.tif)."""
    seen = {}
    for job in jobs:
        if job.quality is None:
            continue
        other = seen.setdefault(job.out, job.file)
        if other != job.file:
            raise Failure(
                f"{other} and {job.file} would both be compressed into {job.out}; rename one.",
                EXIT_USAGE,
            )
