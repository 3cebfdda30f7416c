"""The binary embedder and extractor: :func:`embed` and :func:`extract` of bit vectors."""

from __future__ import annotations

import warnings

import numpy as np

from . import _quill
from ._args import _UINT64_MAX, _bits, _flat, _height, _integer, _interruptible
from .errors import (
    _MSG_MESSAGE_DTYPE,
    _MSG_PRICE_DTYPE,
    _MSG_PRICE_SIZE,
    PayloadWarning,
    QuillError,
    _finish,
    _text,
)
from .memory import _budget

DEFAULT_HEIGHT = 10

_MSG_COVER_DTYPE = "The cover must be an integer or bool array."
_MSG_STEGO_DTYPE = "The stego vector must be an integer or bool array."
_MSG_LENGTH_TYPE = "The message length must be an integer."
_MSG_TIE_SEED = "The tie seed must be an integer from 0 to 2**64 - 1, or None."


def embed(
    cover, message, prices, h=DEFAULT_HEIGHT, *, return_stego=True, max_memory=None, tie_seed=None
):
    """Hide ``message`` in ``cover`` at the least total price.

    Finds the stego vector whose syndrome under the banded parity-check matrix (built
    from the cover length n, the message length m and ``h``) equals the message and
    whose changed elements have the lowest total price.

    Parameters
    ----------
    cover : array_like of integer or bool dtype
        The n cover bits, any shape, read in C order; any non-zero element is bit 1.
    message : array_like of integer or bool dtype
        The m message bits (m <= n), any shape, read in C order like ``cover``.
    prices : array_like of real dtype
        The price of changing each cover element, as many elements as ``cover``, in the
        same order. uint8 prices select the search with saturating 8-bit sums; any other
        integer, bool or floating dtype is converted to float64 and selects the search
        with single-precision sums, in which ``inf`` marks an element that must not
        change. NaN and -inf are refused.
    h : int, default 10
        Submatrix height, 1 to 31: a Python or numpy integer (bool and float are
        refused). Time grows with 2**h per element. The matrix can be made only when
        n / m rounded up is at most 2**(h - 2) (256 at h = 10): a short message in a
        long cover needs a larger h, or a cover of only part of the elements.
    return_stego : bool, default True
        When False only the cost is computed and no path store is allocated: the
        path store holds n * 2**h / 8 bytes (128 bytes per cover element at h = 10,
        128 MiB for a 1024 x 1024 cover), while the cost alone needs only a few arrays
        of 2**h state costs (17 GB at h = 31, held to the same limit as the search with
        the stego vector, see ``max_memory``). The cost is the same either way.
    max_memory : int or None, default None
        Heap budget of the call in bytes. When the path store does not fit, the search
        runs in bounded memory: it keeps the state costs at the start of every segment of
        about sqrt(32 n) elements (sqrt(8 n) for uint8 prices), then runs each segment
        again with a path store of that segment only, so it needs roughly twice one
        segment's path store (about 2 MiB at n = 2 * 10**6, h = 10) and runs the search
        about twice. The cost and the stego
        vector are the same in both modes. None chooses by itself within half the memory
        available now: the full path store when it fits, else the bounded mode. A budget below
        what the bounded mode needs is refused with "Not enough memory (N byte array could
        not be allocated).", N being the bytes it needs.
    tie_seed : int or None, default None
        How ties between equally cheap stego vectors are broken. None keeps the
        plug-ins' rule, stego bit 1 at the element where two such vectors part: where many
        prices are equal it makes more changes 0 -> 1 than 1 -> 0 (52 % of them at h = 7,
        51 % at h = 10 with all prices equal), a lean that a detector can count. An integer
        from 0 to 2**64 - 1 breaks ties by a pseudo-random bit vector drawn from it, with
        no lean: the cost and the syndrome are the same, and :func:`extract` needs nothing
        more (the seed is not needed to read the message). It costs n + m bytes more.

    Returns
    -------
    (cost, stego) : (float, numpy.ndarray)
        The total price of the changed elements, and the stego vector as uint8 0 and 1
        with the cover's shape. With ``return_stego=False``, the cost alone.

    Raises
    ------
    QuillError
        For refused arguments and failed searches, with the plug-ins' texts, e.g.
        "The message cannot be longer than the cover object.",
        "The syndrome is not in the range of the syndrome matrix." (every stego vector
        with this syndrome changes an ``inf`` element) or "Price vector limit
        exceeded." (uint8 prices too large).
    KeyboardInterrupt
        Ctrl-C (or whatever a signal handler raises) during a call from the main
        thread: the search stops within a fraction of a second and frees its memory.

    Warns
    -----
    PayloadWarning
        "The relative payload is greater than 1/2. This may result in poor embedding
        efficiency." when n < 2m, once the call has succeeded (a failed call raises
        its QuillError alone).

    Inputs that are C-contiguous and of dtype uint8, int8 or bool (bit arrays) or
    float64 or uint8 (prices) are used without a copy; float64 prices at an address that
    is not a multiple of 8 (a view at an odd byte offset) are copied.
    """
    cover_flat, shape = _bits(cover, _MSG_COVER_DTYPE, _quill.MSG_COVER_TOO_LONG)
    message_flat, _ = _bits(message, _MSG_MESSAGE_DTYPE, _quill.MSG_MESSAGE_TOO_LONG)
    p = np.asarray(prices)
    if p.dtype.kind not in "biuf":
        raise QuillError(_MSG_PRICE_DTYPE)
    if p.size != cover_flat.size:
        raise QuillError(_MSG_PRICE_SIZE)
    height = _height(h)
    budget = _budget(max_memory)
    if tie_seed is not None:
        tie_seed = _integer(tie_seed, _MSG_TIE_SEED)
        if tie_seed < 0 or tie_seed > _UINT64_MAX:
            raise QuillError(_MSG_TIE_SEED)
    if p.dtype == np.uint8:
        run = _quill.embed_byte
        prices_flat = np.ascontiguousarray(p).reshape(-1)
    else:
        run = _quill.embed_real
        prices_flat = _flat(p, np.float64)
    stego = np.empty(shape, dtype=np.uint8) if return_stego else None
    cost, failure, warned, raised = run(
        cover_flat,
        message_flat,
        prices_flat,
        height,
        stego.reshape(-1) if return_stego else None,
        _interruptible(),
        max_memory=budget,
        tie_seed=tie_seed,
    )
    _finish(failure, raised)
    if warned:
        warnings.warn(_text(_quill.MSG_PAYLOAD_WARNING), PayloadWarning, stacklevel=2)
    return (cost, stego) if return_stego else cost


def extract(stego, m, h=DEFAULT_HEIGHT):
    """Read the m message bits back from a stego vector.

    Parameters
    ----------
    stego : array_like of integer or bool dtype
        The n stego bits, any shape, read in C order; any non-zero element is bit 1.
        It must have the length of the cover it was made from.
    m : int
        The message length, 0 to n: a Python or numpy integer.
    h : int, default 10
        The submatrix height that the message was embedded with, 1 to 31.

    Returns
    -------
    numpy.ndarray
        The message, a 1-D uint8 array of m elements 0 and 1.

    Raises
    ------
    QuillError
        For refused arguments, e.g. "The message cannot be longer than the cover
        object." (m > n or m < 0).
    """
    stego_flat, _ = _bits(stego, _MSG_STEGO_DTYPE, _quill.MSG_STEGO_TOO_LONG)
    length = _integer(m, _MSG_LENGTH_TYPE)
    height = _height(h)
    if length < 0 or length > stego_flat.size:
        length = -1  # the core refuses it before it asks for the output
    message = np.empty(max(length, 0), dtype=np.uint8)
    _finish(_quill.extract(stego_flat, length, height, message))
    return message
