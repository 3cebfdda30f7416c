"""Hide one text in every image of a folder, in parallel, and check that it reads back.

    python examples/batch_embed.py IN_DIR OUT_DIR [--text TEXT] [--key K] [--height H]
                                   [--workers N]

Every file in IN_DIR that Pillow reads (PNG, JPEG, BMP, TIFF, GIF, WebP, PPM and the
rest; the first frame of an animation) is read as 8-bit grey, and the least significant
bits of its pixels are the cover; every other file is skipped with one line that says
why. A short text cannot use every pixel: the cover may hold at most
2**(h - 2) times as many elements as the message (256 at h = 10), so the cover is that
many pixels, chosen by a permutation that the key seeds and that sender and receiver
share. Changing a pixel costs less where the picture is busy (a large local Laplacian),
so the changes hide in texture. quill.embed releases the GIL, so the threads of the pool run on
all cores. The stego images are written to OUT_DIR as PNG (lossless: a lossy format
would destroy the message), then read back and extracted.
"""

import argparse
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image, UnidentifiedImageError

import quill


def text_bits(text):
    return np.unpackbits(np.frombuffer(text.encode("utf-8"), dtype=np.uint8))


def bits_text(bits):
    return np.packbits(bits).tobytes().decode("utf-8")


def prices_of(pixels):
    """Price of flipping each pixel's LSB: low in textured areas, high in flat ones."""
    p = pixels.astype(np.float64)
    laplacian = 4 * p - (
        np.roll(p, 1, 0) + np.roll(p, -1, 0) + np.roll(p, 1, 1) + np.roll(p, -1, 1)
    )
    return 1.0 / (1.0 + np.abs(laplacian))


def cover_pixels(shape, length, key, h):
    """The flat indices of the pixels that carry the message, in cover order."""
    size = int(np.prod(shape))
    return np.random.default_rng(key).permutation(size)[: min(size, length * 2 ** (h - 2))]


class Skip(Exception):
    """A file that cannot carry the text; the message says why."""


def read_grey(path):
    """The picture as a writable 2-D uint8 array."""
    try:
        with Image.open(path) as image:
            return np.array(image.convert("L"))
    except UnidentifiedImageError:
        raise Skip("not a picture that Pillow reads") from None
    except (OSError, Image.DecompressionBombError) as error:
        raise Skip(f"Pillow cannot read it: {error}") from None


def hide(source, target, message, key, h):
    """(pixels changed, cost) of hiding the message in source, written to target."""
    pixels = read_grey(source)
    if pixels.size < message.size:
        raise Skip(f"{pixels.size} pixels, fewer than the {message.size} message bits")
    where = cover_pixels(pixels.shape, message.size, key, h)
    flat = pixels.reshape(-1)
    cover = flat[where] & 1
    cost, stego = quill.embed(cover, message, prices_of(pixels).reshape(-1)[where], h)
    flat[where] = (flat[where] & 0xFE) | stego
    Image.fromarray(pixels).save(target)
    return int(np.count_nonzero(stego != cover)), cost


def try_hide(job, message, key, h):
    """(hide's result, None), or (None, the reason it could not)."""
    try:
        return hide(*job, message, key, h), None
    except Skip as error:
        return None, str(error)
    except quill.QuillError as error:
        return None, f"quill: {error}"


def read_back(target, length, key, h):
    pixels = np.asarray(Image.open(target))
    where = cover_pixels(pixels.shape, length, key, h)
    return bits_text(quill.extract(pixels.reshape(-1)[where] & 1, length, h))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir", type=Path)
    parser.add_argument("out_dir", type=Path)
    parser.add_argument("--text", default="Meet me at the old mill at midnight.")
    parser.add_argument("--key", type=int, default=2024)
    parser.add_argument("--height", type=int, default=10)
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    args = parser.parse_args(argv)

    if not args.in_dir.is_dir():
        parser.error(f"no folder {args.in_dir}")
    args.out_dir.mkdir(parents=True, exist_ok=True)
    message = text_bits(args.text)

    # Every file is tried: the pictures are read in the workers, one per thread at a time.
    skipped = {}
    sources, targets, owner = [], [], {}
    for path in sorted(args.in_dir.iterdir()):
        target = args.out_dir / (path.stem + ".png")
        if not path.is_file():
            skipped[path] = "not a file"
        elif target.name in owner:
            skipped[path] = f"its stego picture {target.name} is that of {owner[target.name]}"
        else:
            owner[target.name] = path.name
            sources.append(path)
            targets.append(target)

    with ThreadPoolExecutor(max_workers=args.workers) as pool:
        tried = list(
            pool.map(
                lambda job: try_hide(job, message, args.key, args.height), zip(sources, targets)
            )
        )
        done = [(s, t, r) for s, t, (r, why) in zip(sources, targets, tried) if r is not None]
        skipped.update((s, why) for s, (r, why) in zip(sources, tried) if r is None)
        texts = list(pool.map(lambda d: read_back(d[1], message.size, args.key, args.height), done))

    for path in sorted(skipped):
        print(f"{path.name}: skipped, {skipped[path]}")
    failures = 0
    for (source, _, (changed, cost)), text in zip(done, texts):
        ok = text == args.text
        failures += not ok
        print(
            f"{source.name}: {changed} pixels changed, cost {cost:.2f}, "
            f"{'read back' if ok else 'READ BACK WRONG'}"
        )
    if not done:
        print(f"no picture in {args.in_dir} could carry the text")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
