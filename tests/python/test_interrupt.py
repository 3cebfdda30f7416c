"""Ctrl-C during a long embed: KeyboardInterrupt soon after the signal, and the next call works."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quill
from quill import _quill

# The child says "started" and runs the call again and again until it is interrupted (for
# at most a minute), so that the signal, sent 0.3 s later, comes while a call runs however
# fast the machine is. Each call lasts about a second or more on the fastest form: the
# cost alone at h = 17, or the stego vector at h = 16, whose path store (3.2 GB, little of
# it touched when the signal comes) the interrupt frees; or the cost of a small cover at
# h = 26, where each sweep is 2^26 states (512 MB of state arrays) and is polled within.
# SIGINT is given its default handler, since a shell may start the test with SIGINT
# ignored. The cost functions run on a 12-megapixel picture (half a second or more).
CHILD = r"""
import signal, sys, time
import numpy as np
import quill

signal.signal(signal.SIGINT, signal.default_int_handler)
n = 400000
rng = np.random.default_rng(1)
cover = rng.integers(0, 2, n, dtype=np.uint8)
message = rng.integers(0, 2, n // 2, dtype=np.uint8)
prices = np.ones(n) if sys.argv[1] == "real" else np.ones(n, dtype=np.uint8)
values = rng.integers(1, 255, n).astype(np.uint8)
stego = sys.argv[2] == "stego"


picture = rng.integers(0, 256, (3000, 4000)).astype(np.uint8)
table = np.full((8, 8), 8)


def call():
    if sys.argv[1] == "costs":  # a cost function, polled between rows of blocks or pixels
        getattr(quill.costs, sys.argv[2])(*((picture, table) if sys.argv[2] == "si_uniward"
                                           else (picture,)))
    elif sys.argv[1] == "ternary":
        quill.embed_ternary(values, message, np.ones(n), np.ones(n), 16)
    elif sys.argv[2] == "h26":
        quill.embed(cover[:1000], message[:10], prices[:1000], 26, return_stego=False)
    else:
        quill.embed(cover, message, prices, 16 if stego else 17, return_stego=stego)


calls = 0
print("started", flush=True)
try:
    end = time.monotonic() + 60
    while time.monotonic() < end:
        call()
        calls += 1
    print("finished", calls, flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
cost, stego = quill.embed(cover[:2000], message[:1000], prices[:2000], 10)
print("usable", bool((quill.extract(stego, 1000) == message[:1000]).all()), flush=True)
"""


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize(
    "prices, output",
    [
        ("real", "cost"),
        ("real", "stego"),
        ("byte", "cost"),
        ("byte", "stego"),
        ("ternary", "stego"),
        ("real", "h26"),
        ("byte", "h26"),
        ("costs", "s_uniward"),
        ("costs", "si_uniward"),
    ],
)
def test_sigint_ends_a_long_embed(prices, output):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, prices, output],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        first = child.stdout.readline()
        latency = time.monotonic() - sent
        second = child.stdout.readline()
        child.wait(timeout=60)
        errors = child.stderr.read()
    finally:
        child.kill()
    assert first == "interrupted\n", errors
    # Generous bounds: a few milliseconds are measured at h = 26.
    assert latency < (0.5 if output == "h26" else 2.0), latency
    assert second == "usable True\n", errors
    assert child.returncode == 0


def test_only_the_main_thread_polls(monkeypatch):
    # Other threads never receive signals: their calls are not polled (no GIL taken).
    seen = []
    real = _quill.embed_real

    def spy(*args, **kwargs):  # kwargs: the memory budget
        seen.append(args[-1])
        return real(*args, **kwargs)

    monkeypatch.setattr(_quill, "embed_real", spy)
    cover, message, prices = np.zeros(100, np.uint8), np.ones(10, np.uint8), np.ones(100)
    quill.embed(cover, message, prices)
    worker = threading.Thread(target=quill.embed, args=(cover, message, prices))
    worker.start()
    worker.join()
    assert seen == [True, False]
