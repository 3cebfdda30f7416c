"""The hidden container: key stretching, the keyed order, the header and the encrypted body.

Layout, for a cover of n elements and a key K (the UTF-8 bytes of the key in Unicode NFC
form, which for an ASCII key are its bytes as typed):

- scrypt(K, "quill order 1" + the cover's layout) gives the seed of a keyed order of the n
  elements, the seed of the +-1 embedder's own order, and a 16-byte header mask.
- The first HEADER_ELEMENTS elements of the keyed order carry the 32-byte header, embedded
  in their least significant bits at h = HEADER_HEIGHT: 16 bytes of fields XOR the mask,
  then a random 16-byte salt. The fields (big-endian) are the version (1), the method
  (0 binary, 1 +-1), h, the cost that priced the changes (see COST_CODES; 0 in files
  made before the cost was recorded), the number of elements that carry the body, the
  body's length in bytes and the number of body bits in plane 1 (+-1 embedding; 0
  otherwise).
- scrypt(K, "quill body 1" + salt) gives a ChaCha20-Poly1305 key, unique to this message,
  under which the body is the encryption of a kind byte (0 text, 1 file) and the data, with
  the version, method, h, length and salt as associated data, followed by the cost when
  it is not 0 (so that the files made before it was recorded still open).
- The next elements of the keyed order carry the body, as few as give the embedder room
  to work (about 2**(h-4) per body bit); the rest of the cover is left as it was.

The receiver recomputes the order from the key and the cover's layout, reads the header,
bounds each field by what the cover can hold, and lets the authentication tag decide: a
wrong key or a file with nothing hidden gives MSG_NO_MESSAGE, never unauthenticated data.
"""

from __future__ import annotations

import hashlib
import math
import os
import struct
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Callable

import numpy as np
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

import quill

from . import embedding
from .covers import Cover
from .errors import (
    EXIT_EMBED,
    EXIT_NO_MESSAGE,
    EXIT_TOO_LONG,
    EXIT_USAGE,
    MSG_NO_MESSAGE,
    Failure,
    count,
)
from .order import keyed_order

VERSION = 1
HEADER_BYTES = 32
HEADER_BITS = 8 * HEADER_BYTES
HEADER_HEIGHT = 10
HEADER_ELEMENTS = 16 * HEADER_BITS
_FIELDS = struct.Struct(">BBBBIII")
SALT_BYTES = 16
TAG_BYTES = 16
OVERHEAD = TAG_BYTES + 1  # the tag and the kind byte
KIND_TEXT, KIND_FILE = 0, 1
MIN_HEIGHT, MAX_HEIGHT = 2, 20
DEFAULT_PAYLOAD = 0.2
# The header's cost byte: each cost's file code in the core's table (quill.costs.COSTS). 0: a
# file made before the cost was recorded (HILL for pictures, an older block-energy price for
# JPEG files).
COST_CODES = {c.name: c.file_code for c in quill.costs.COSTS}
COST_NAMES = {code: name for name, code in COST_CODES.items()}

# scrypt's cost: N = 2**16, r = 8 (64 MiB, a fraction of a second). QUILL_SCRYPT_LOG2N
# overrides log2 N for tests; sender and receiver must then use the same value.
SCRYPT_LOG2N = 16
SCRYPT_R, SCRYPT_P = 8, 1
ENV_SCRYPT = "QUILL_SCRYPT_LOG2N"
_NONCE = bytes(12)


def _scrypt_log2n() -> int:
    text = os.environ.get(ENV_SCRYPT)
    if text is None:
        return SCRYPT_LOG2N
    if not text.isdigit() or not 1 <= int(text) <= 24:
        raise Failure(f"{ENV_SCRYPT} must be an integer from 1 to 24.", EXIT_USAGE)
    return int(text)


def stretch(key: bytes, salt: bytes, length: int) -> bytes:
    n = 2 ** _scrypt_log2n()
    return hashlib.scrypt(
        key, salt=salt, n=n, r=SCRYPT_R, p=SCRYPT_P, maxmem=256 * n * SCRYPT_R + 2**24, dklen=length
    )


@dataclass
class CoverKeys:
    order_seed: int
    embed_seed: int
    mask: bytes


def cover_keys(key: bytes, dims: str) -> CoverKeys:
    d = stretch(key, b"quill order 1\0" + dims.encode(), 32)
    return CoverKeys(int.from_bytes(d[:8], "little"), int.from_bytes(d[8:16], "little"), d[16:32])


def body_key(key: bytes, salt: bytes) -> bytes:
    return stretch(key, b"quill body 1\0" + salt, 32)


def capacity(n: int, payload: float = DEFAULT_PAYLOAD) -> int:
    """Bytes of text or file that a cover of n elements holds at ``payload`` bits per element
    (counted over the elements that the header leaves)."""
    return max(0, _room(n, payload) - OVERHEAD)


def _room(n: int, payload: float) -> int:
    """Bytes of body (the message with its overhead) that n elements hold at ``payload``."""
    usable = n - HEADER_ELEMENTS
    return math.floor(payload * usable) // 8 if usable > 0 else 0


def body_elements(usable: int, body_bits: int, h: int) -> int:
    return embedding.prefix_length(usable, body_bits, h)


def _associated(method: int, h: int, length: int, salt: bytes, cost: int) -> bytes:
    head = struct.pack(">BBBI", VERSION, method, h, length) + salt
    return head + bytes([cost]) if cost else head


def _xor(a: bytes, b: bytes) -> bytes:
    return bytes(x ^ y for x, y in zip(a, b))


def _bits(data: bytes) -> np.ndarray:
    return np.unpackbits(np.frombuffer(data, dtype=np.uint8))


def _bytes(bits: np.ndarray) -> bytes:
    return np.packbits(np.asarray(bits, dtype=np.uint8)).tobytes()


@dataclass
class Hidden:
    elements: int  # cover elements that carry the header and the body
    changes: int
    distortion: float
    layers: tuple[int, int]
    on_flat: int = 0  # changes in flat areas of the cover
    cost: str = ""


# When more than this share of the changes fall in flat areas, the cover is named weak.
WEAK_SHARE = 0.1


def weak_share(changes: int, on_flat: int) -> float | None:
    """The share of the changes that fell in flat areas, when it makes the cover weak."""
    return on_flat / changes if changes and on_flat > WEAK_SHARE * changes else None


def weak_warning(name: str, changes: int, on_flat: int) -> str | None:
    """The warning for a weak cover, or None."""
    share = weak_share(changes, on_flat)
    if share is None:
        return None
    return (
        f"Warning: {on_flat} of the {changes} changes ({100 * share:.0f} %) fall in flat areas "
        f"of {name}, where a change is the easiest to see: it has too little texture for "
        "this message."
    )


def _quiet(_phase: str) -> None:
    pass


# Embeddings of the body, each under a fresh salt, before hide gives up on a failure that
# depends on the message bits.
BODY_TRIES = 8


def hide(
    cover: Cover,
    key: bytes,
    kind: int,
    data: bytes,
    h: int = 10,
    ternary: bool = True,
    payload: float = DEFAULT_PAYLOAD,
    progress: Callable[[str], None] = _quiet,
    name: str = "the cover",
    cost: str | None = None,
    code: int | None = None,
) -> tuple[np.ndarray, Hidden]:
    """The stego elements of ``cover`` carrying ``data`` (in the narrowest integer type that
    holds them all: uint8 for an 8-bit picture), and what the embedding did. ``cost``
    prices the cover (its default when None); the header records it as ``code`` (its
    code by default; 0 writes a file as versions before the cost byte did)."""
    cost = cost or cover.costs[0]
    code = COST_CODES[cost] if code is None else code
    n = cover.size
    room = capacity(cover.changeable, payload)
    if len(data) + OVERHEAD > _room(cover.changeable, payload):  # even an empty one
        raise Failure(
            f"The message is {count(len(data), 'byte')}; {name} holds at most "
            f"{count(room, 'byte')} at {payload:g} bits per element.",
            EXIT_TOO_LONG,
        )
    method = 1 if ternary else 0
    length = len(data) + OVERHEAD

    def encrypted() -> tuple[bytes, np.ndarray]:
        salt = os.urandom(SALT_BYTES)
        body = ChaCha20Poly1305(body_key(key, salt)).encrypt(
            _NONCE, bytes([kind]) + data, _associated(method, h, length, salt, code)
        )
        return salt, _bits(body)

    # The message's key is stretched on a thread of its own (scrypt lets go of the GIL)
    # while the cover's key, the order and the prices are worked out.
    progress("stretching the key")
    with ThreadPoolExecutor(1) as pool:
        first = pool.submit(encrypted)
        keys = cover_keys(key, cover.dims)
        usable = n - HEADER_ELEMENTS
        want = body_elements(usable, 8 * length, h)
        order = keyed_order(n, keys.order_seed, HEADER_ELEMENTS + want)
        # Only the elements that may carry the header or the body are priced.
        progress("pricing the cover")
        # MiPOD's payload: the bits over the elements that carry them.
        density = (HEADER_BITS + 8 * length) / (HEADER_ELEMENTS + want)
        plus, minus = cover.price(order, cost, density)
        salt, body_bits = first.result()

    # Each +-1 layer may use at most 2**(h-2) elements per bit; when a layer gets too
    # few bits for the elements, half as many elements are tried, down to one per bit
    # (embedding.in_prefix, as in batch). Any other failure depends on the bits
    # (forbidden changes leave these bits no path, more likely at small h): the body is
    # encrypted again under a fresh salt, which the header carries, and embedded again, a
    # few times at the most.
    progress("embedding the message")
    tries = BODY_TRIES

    def embed_at(used: int) -> embedding.Embedded:
        nonlocal salt, body_bits, tries
        body = slice(HEADER_ELEMENTS, HEADER_ELEMENTS + used)
        while True:
            try:
                return embedding.embed(
                    cover.values[order[body]],
                    plus[body],
                    minus[body],
                    body_bits,
                    h,
                    keys.embed_seed,
                    ternary,
                )
            except Failure as e:
                if e.code == embedding.CANNOT_GENERATE:
                    raise
                tries -= 1
                if tries == 0:
                    raise
                salt, body_bits = encrypted()

    done, used = embedding.in_prefix(embed_at, want, body_bits.size)

    progress("embedding the header")
    fields = _FIELDS.pack(VERSION, method, h, code, used, length, done.layers[0])
    header = _xor(fields, keys.mask) + salt
    where = order[:HEADER_ELEMENTS]
    head = embedding.embed(
        cover.values[where],
        plus[:HEADER_ELEMENTS],
        minus[:HEADER_ELEMENTS],
        _bits(header),
        HEADER_HEIGHT,
        keys.embed_seed ^ 1,
        False,
    )
    moved = order[: HEADER_ELEMENTS + used]
    changes = np.concatenate([head.stego, done.stego])
    stego = cover.values.astype(_narrowest(cover.values, changes))
    stego[moved] = changes
    changed = moved[changes != cover.values[moved]]
    return stego, Hidden(
        HEADER_ELEMENTS + used,
        done.changes + head.changes,
        done.distortion + head.distortion,
        done.layers,
        int(cover.flat(changed).sum()),
        cost,
    )


def _narrowest(values: np.ndarray, changes: np.ndarray) -> np.dtype:
    """The narrowest integer type that holds the values and the changed values."""
    both = [a for a in (values, changes) if a.size]
    lo = min((int(a.min()) for a in both), default=0)
    hi = max((int(a.max()) for a in both), default=0)
    for kind in (np.uint8, np.int8, np.uint16, np.int16, np.int32):
        if np.iinfo(kind).min <= lo and hi <= np.iinfo(kind).max:
            return np.dtype(kind)
    return np.dtype(np.int64)


def _layers_fit(used: int, layers: tuple[int, int], h: int) -> bool:
    return all(m == 0 or -(-used // m) <= 2 ** (h - 2) for m in layers) and any(layers)


def reveal(
    cover: Cover, key: bytes, progress: Callable[[str], None] = _quiet, details: dict | None = None
) -> tuple[int, bytes]:
    """The kind and data hidden in ``cover`` under ``key``; Failure(MSG_NO_MESSAGE) when
    the key opens nothing. ``details`` gets the recorded cost's code under "cost"."""
    n = cover.size
    nothing = Failure(MSG_NO_MESSAGE, EXIT_NO_MESSAGE)
    if n < HEADER_ELEMENTS + 8 * OVERHEAD:
        raise nothing
    progress("stretching the key")
    keys = cover_keys(key, cover.dims)
    progress("reading the header")
    head = keyed_order(n, keys.order_seed, HEADER_ELEMENTS)
    header = _bytes(quill.extract(cover.values[head] & 1, HEADER_BITS, HEADER_HEIGHT))
    version, method, h, code, used, length, plane1 = _FIELDS.unpack(_xor(header[:16], keys.mask))
    salt = header[16:]
    body_bits = 8 * length
    layers = (plane1, body_bits - plane1) if method == 1 else (0, body_bits)
    if (
        version != VERSION
        or method not in (0, 1)
        or (code != 0 and code not in COST_NAMES)
        or not MIN_HEIGHT <= h <= MAX_HEIGHT
        or length < OVERHEAD
        or not body_bits <= used <= n - HEADER_ELEMENTS
        or plane1 > body_bits
        or (method == 0 and plane1 != 0)
        or not _layers_fit(used, layers, h)
    ):
        raise nothing
    progress("reading the message")
    where = keyed_order(n, keys.order_seed, HEADER_ELEMENTS + used)[HEADER_ELEMENTS:]
    try:
        bits = embedding.extract(cover.values[where], layers, h, keys.embed_seed, method == 1)
    except (quill.QuillError, Failure):
        raise nothing from None
    try:
        plain = ChaCha20Poly1305(body_key(key, salt)).decrypt(
            _NONCE, _bytes(bits), _associated(method, h, length, salt, code)
        )
    except InvalidTag:
        raise nothing from None
    if plain[0] not in (KIND_TEXT, KIND_FILE):
        raise Failure("The hidden message has a kind this version does not know.", EXIT_EMBED)
    if details is not None:
        details["cost"] = code
    return plain[0], plain[1:]
