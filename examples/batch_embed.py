"""Hide one text in every image of a folder, in parallel, and check that it reads back.

    python examples/batch_embed.py IN_DIR OUT_DIR [--text TEXT] [--key K] [--height H]
                                   [--workers N]

Each image is read with Pillow as 8-bit grey; the least significant bits of its pixels
are the cover. A short text cannot use every pixel: the cover may hold at most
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
from PIL import Image

import quill

SUFFIXES = {".png", ".bmp", ".tif", ".tiff", ".pgm", ".ppm"}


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


def hide(source, target, message, key, h):
    pixels = np.array(Image.open(source).convert("L"))
    where = cover_pixels(pixels.shape, message.size, key, h)
    flat = pixels.reshape(-1)
    cover = flat[where] & 1
    cost, stego = quill.embed(cover, message, prices_of(pixels).reshape(-1)[where], h)
    flat[where] = (flat[where] & 0xFE) | stego
    Image.fromarray(pixels).save(target)
    return int(np.count_nonzero(stego != cover)), cost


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

    sources = sorted(p for p in args.in_dir.iterdir() if p.suffix.lower() in SUFFIXES)
    if not sources:
        parser.error(f"no images in {args.in_dir}")
    args.out_dir.mkdir(parents=True, exist_ok=True)
    targets = [args.out_dir / (p.stem + ".png") for p in sources]
    message = text_bits(args.text)

    with ThreadPoolExecutor(max_workers=args.workers) as pool:
        hidden = list(
            pool.map(lambda st: hide(*st, message, args.key, args.height), zip(sources, targets))
        )
        texts = list(
            pool.map(lambda t: read_back(t, message.size, args.key, args.height), targets)
        )

    failures = 0
    for source, (changed, cost), text in zip(sources, hidden, texts):
        ok = text == args.text
        failures += not ok
        print(f"{source.name}: {changed} pixels changed, cost {cost:.2f}, "
              f"{'read back' if ok else 'READ BACK WRONG'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
