"""Write a folder of deterministic synthetic photographs to try `quill batch` on.

    python examples/make_pictures.py OUT_DIR [--count N] [--size PIXELS]

Each picture mixes smooth shading at several scales, textured regions of varying strength
and a clipped highlight, so that it has flat, busy and saturated areas like a photograph.
Every third picture is colour, every fourth is a JPEG (quality 90); the others are PNG.
"""

import argparse
from pathlib import Path

import numpy as np
from PIL import Image
from scipy import ndimage


def picture(seed, size, channels):
    rng = np.random.default_rng(seed)
    shade = sum(ndimage.gaussian_filter(rng.normal(0, 1, (size, size)), s) * s for s in (4, 16, 48))
    shade = (shade - shade.mean()) / (shade.std() + 1e-12)
    strength = ndimage.gaussian_filter(rng.uniform(0, 1, (size, size)), size / 8)
    strength = (strength - strength.min()) / (np.ptp(strength) + 1e-12)
    planes = []
    for c in range(channels):
        detail = ndimage.gaussian_filter(rng.normal(0, 1, (size, size)), 0.8)
        planes.append(128 + 40 * shade + 45 * strength**2 * detail / detail.std() + 12 * c)
    x = np.stack(planes, axis=2) if channels > 1 else planes[0]
    y, xx = np.mgrid[0:size, 0:size]
    glare = ((y - size * 0.25) ** 2 + (xx - size * 0.7) ** 2) < (size * 0.08) ** 2
    x[glare] = 255
    return np.clip(np.rint(x), 0, 255).astype(np.uint8)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out", type=Path)
    p.add_argument("--count", type=int, default=8)
    p.add_argument("--size", type=int, default=256)
    a = p.parse_args()
    a.out.mkdir(parents=True, exist_ok=True)
    for i in range(a.count):
        channels = 3 if i % 3 == 2 else 1
        im = Image.fromarray(picture(i, a.size, channels))
        if i % 4 == 3:
            im.save(a.out / f"photo{i:02}.jpg", quality=90)
        else:
            im.save(a.out / f"photo{i:02}.png")


if __name__ == "__main__":
    main()
