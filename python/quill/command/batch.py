"""`quill batch`: embed a random message in every picture of a folder tree.

Each file's message and keyed order come from the batch seed and the file's relative path
alone, so a file gives the same stego file whichever worker runs it, in whichever order,
in worker processes, on threads or on a Dask cluster. Stego files go under the same
relative paths (under ``p<payload>-h<height>/`` when several payloads or heights are asked
for); with --cost si-uniward every picture is a precover, compressed at each --quality into
a JPEG cover (kept under ``covers/q<quality>/``, see covers.compressed_cover), and its stego
file is a JPEG file under ``q<quality>-p<payload>-h<height>/`` when several are asked for;
the report ``report.csv`` gets one row per file as soon as it is done, with what it takes to
read the message back and the stego file's size and SHA-256, so that a rerun skips every
file whose row is complete and whose stego file matches it, and redoes the rest. A rerun
that would replace files made with other settings needs --force.
"""

from __future__ import annotations

import csv
import hashlib
import io
import math
import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import quill

from . import container, covers, embedding, prices
from .covers import SUFFIXES, _replace_atomically, choose_cost, read_cover
from .errors import (
    EXIT_EMBED,
    EXIT_FILE,
    EXIT_NO_MESSAGE,
    EXIT_OK,
    EXIT_USAGE,
    Failure,
    is_terminal,
    limit_pixels,
)
from .order import keyed_order

REPORT = "report.csv"
COLUMNS = [
    "file",
    "stego",
    "size",
    "sha256",
    "method",
    "payload",
    "unit",
    "cost",
    "quality",
    "height",
    "seed",
    "order_seed",
    "elements",
    "used",
    "bits",
    "message_sha256",
    "layers",
    "changes",
    "distortion",
    "bound",
    "distortion/bound",
    "weak",
    "seconds",
    "error",
]
MSG_NEED_DASK = "--scheduler and --local-cluster need Dask: pip install 'quill[dask]'"


@dataclass(frozen=True)
class Job:
    """One file at one payload and height."""

    file: str  # relative path, with "/" separators
    payload: float
    height: int
    out: str  # relative path of the stego file
    quality: int | None = None  # si-uniward's: the precover is compressed at this quality

    @property
    def cover(self) -> str | None:
        """Relative path of the cover JPEG file that si-uniward writes."""
        return None if self.quality is None else covers.cover_name(self.file, self.quality)


@dataclass(frozen=True)
class Settings:
    source: str
    target: str
    ternary: bool
    simulate: bool
    seed: int
    max_pixels: int | None = None
    costs: tuple = ()  # the costs asked for, at most one per kind of cover
    unit: str = "bpe"
    max_memory: int | None = None  # each worker's budget for the embedder (None: its own)

    @property
    def method(self) -> str:
        return ("ternary" if self.ternary else "binary") + ("-simulated" if self.simulate else "")


def add_parser(command, payload_type, height_type, height_help):
    s = command(
        "batch",
        "embed random messages in every picture of a folder tree",
        "Embed a random message of the given payload in every picture under IN_DIR, write\n"
        "the stego files under OUT_DIR and a report OUT_DIR/report.csv. Options may come\n"
        "before or after IN_DIR and OUT_DIR.",
    )
    s.add_argument(
        "source",
        type=Path,
        metavar="IN_DIR",
        help="the folder of covers: every PNG, TIFF, BMP, PGM/PPM and JPEG file under it",
    )
    s.add_argument(
        "target",
        type=Path,
        metavar="OUT_DIR",
        help="the folder of the stego files (under the same relative paths) and report.csv",
    )
    s.add_argument(
        "--payload",
        type=payload_type,
        nargs="+",
        action="extend",
        required=True,
        metavar="BPE",
        help="how much of each cover the random message takes, in message bits per cover "
        "element (above 0, at most 1); several payloads or heights put the stego files "
        "under p<payload>-h<height>/",
    )
    s.add_argument(
        "--height",
        type=height_type,
        nargs="+",
        action="extend",
        metavar="H",
        help=height_help.replace("submatrix height,", "submatrix height(s),", 1),
    )
    s.add_argument(
        "--binary",
        action="store_true",
        help="binary (least significant bit) instead of +-1 embedding",
    )
    s.add_argument(
        "--simulate",
        action="store_true",
        help="draw the changes with the simulator instead of embedding",
    )
    s.add_argument(
        "--cost",
        nargs="+",
        action="extend",
        choices=prices.COSTS,
        metavar="COST",
        help=f"the prices: {prices.listed(prices.PICTURE_COSTS)} for pictures, "
        f"{prices.listed(prices.JPEG_COSTS)} for JPEG files; one of each kind at most; si-uniward compresses "
        "every picture (the precover) at each --quality into a JPEG cover, kept under "
        "OUT_DIR/covers/q<quality>/, and hides in that with the rounding as side information",
    )
    from .cli import _quality

    s.add_argument(
        "--quality",
        type=_quality,
        nargs="+",
        action="extend",
        metavar="Q",
        help="the JPEG qualities of --cost si-uniward, 1 to 100 (libjpeg's tables); several "
        "put the stego files under q<quality>-p<payload>-h<height>/",
    )
    s.add_argument(
        "--unit",
        choices=UNITS,
        default="bpe",
        help="the unit of --payload: bpe, bits per cover element that can change (default); "
        "bpp, bits per pixel of each channel (pictures); bpnzac, bits per non-zero AC "
        "coefficient of the cover, counted over all its components (JPEG files)",
    )
    s.add_argument("--seed", type=int, default=0, metavar="S", help="batch seed (default 0)")
    s.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="worker processes (default: one per core that the batch may run on); their "
        "embedders share half the memory available when the batch starts",
    )
    s.add_argument("--threads", action="store_true", help="the workers are threads of this process")
    where = s.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler")
    where.add_argument(
        "--local-cluster",
        type=int,
        metavar="N",
        help="run on a local Dask cluster of N worker processes",
    )
    s.add_argument(
        "--plot", type=Path, metavar="FILE.png", help="plot distortion / bound over the report"
    )
    s.add_argument(
        "-f",
        "--force",
        action="store_true",
        help="replace the stego files that OUT_DIR holds from a batch of other settings",
    )
    s.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")


# Options of batch that take a list of numbers.
_LISTS = ("--payload", "--height", "--quality")
UNITS = ("bpe", "bpp", "bpnzac")


def numbers_apart(argv: list[str]) -> list[str]:
    """``batch`` arguments with each value of a list option attached to its option
    (``--payload=0.1 --payload=0.2``), so that the positionals may follow the list."""
    command = next((i for i, x in enumerate(argv) if not x.startswith("-")), None)
    if command is None or argv[command] != "batch":
        return argv
    out, i = argv[: command + 1], command + 1
    while i < len(argv):
        x = argv[i]
        i += 1
        if x == "--":
            out += argv[i - 1 :]
            break
        if x not in _LISTS:
            out.append(x)
            continue
        values = 0
        while i < len(argv) and _number(argv[i]):
            out.append(f"{x}={argv[i]}")
            i += 1
            values += 1
        if not values:
            out.append(x)  # argparse says what is missing
    return out


def _number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def _file_seed(seed: int, file: str) -> bytes:
    return hashlib.sha256(f"quill batch\0{seed}\0{file}".encode()).digest()


def message_bits(seed: int, file: str, m: int) -> np.ndarray:
    """The batch message of a file: the first m bits of SHAKE-256 of its seed."""
    stream = hashlib.shake_256(b"message\0" + _file_seed(seed, file)).digest((m + 7) // 8)
    return np.unpackbits(np.frombuffer(stream, dtype=np.uint8))[:m]


def message_digest(bits: np.ndarray) -> str:
    """SHA-256 of a message's bits packed into bytes, first bit in the top bit."""
    return hashlib.sha256(np.packbits(np.asarray(bits, dtype=np.uint8)).tobytes()).hexdigest()


def order_seed(seed: int, file: str) -> int:
    return int.from_bytes(_file_seed(seed, file)[:8], "little")


def file_digest(path: Path) -> tuple[int, str]:
    """The size and SHA-256 of a file."""
    digest, size = hashlib.sha256(), 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
            size += len(chunk)
    return size, digest.hexdigest()


def carriers(n: int, used: int, seed: int, ternary: bool):
    """The elements that carry the message of a file of n elements (what indexes its
    values): +-1 embedding over the whole cover takes it in its own order (the embedder
    has a keyed order of its own); otherwise the first ``used`` of the keyed order."""
    return slice(None) if ternary and used == n else keyed_order(n, seed, used)


def read_back(values: np.ndarray, row: dict) -> np.ndarray:
    """The message bits in the stego elements ``values`` of a report row's file, from the
    row's columns alone (method, height, order_seed, used, bits, layers)."""
    ternary = row["method"].startswith("ternary")
    h, seed, used = int(row["height"]), int(row["order_seed"]), int(row["used"])
    where = carriers(values.size, used, seed, ternary)
    m1, m2 = map(int, row["layers"].split("+"))
    if ternary:
        return np.asarray(quill.extract_ternary(values[where], (m1, m2), h, seed=seed))
    return quill.extract(values[where] & 1, m2, h)


def embed_file(values, plus, minus, bits, h: int, seed: int, ternary: bool, max_memory=None):
    """Embed ``bits`` in a file's elements: in the whole cover when the matrix allows as
    many elements per bit, else in a keyed prefix of the elements long enough for h (the
    rule of ``hide``). Gives the embedding (stego values of the whole cover) and the
    elements used."""
    n, m = values.size, bits.size

    def embed_at(used: int) -> embedding.Embedded:
        where = carriers(n, used, seed, ternary)
        if isinstance(where, slice):
            return embedding.embed(values, plus, minus, bits, h, seed, True, max_memory)
        done = embedding.embed(
            values[where], plus[where], minus[where], bits, h, seed, ternary, max_memory
        )
        stego = values.copy()
        stego[where] = done.stego
        done.stego, done.expected = stego, None  # an expectation over the prefix alone
        return done

    if embedding.fits(n, m, h, ternary):
        first = n
    elif ternary:
        # each layer's floor with a tenth to spare, when the layers split evenly
        first = min(n, m * 2 ** (h - 3) * 9 // 10)
    else:
        first = min(n, m * 2 ** (h - 2))  # the one binary layer fits exactly there
    try:
        return embedding.in_prefix(embed_at, first, m)
    except Failure as e:
        from .cli import explained

        raise explained(e, h, m / n) from None


# Arrays below this size come from the heap, which keeps up to _HEAP_KEPT of freed memory.
_HEAP_ARRAYS = 32 << 20
_HEAP_KEPT = 64 << 20
_heap_kept = False


def keep_heap() -> None:
    """Let glibc's heap (once per process) keep the memory of a file's arrays for the next
    file. By default each array of more than a few hundred kilobytes is a fresh mapping,
    and the kernel zeroes every page of it on first touch: some 3600 page faults and
    8 ms of system time per 512 x 512 JPEG file. Elsewhere (no glibc) nothing changes."""
    global _heap_kept
    if _heap_kept:
        return
    _heap_kept = True
    try:
        import ctypes

        mallopt = ctypes.CDLL(None).mallopt
    except (AttributeError, OSError, TypeError):
        return
    M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
    mallopt(M_MMAP_THRESHOLD, _HEAP_ARRAYS)
    mallopt(M_TRIM_THRESHOLD, _HEAP_KEPT)


def process(settings: Settings, job: Job) -> dict:
    """Embed (or simulate) one job and write its stego file; the report row, with the
    failure's text in "error" when it fails (and no stego file left at its path)."""
    embedding.quiet_payload_warning()  # also in a Dask worker's process
    keep_heap()
    if settings.max_pixels is not None:
        limit_pixels(settings.max_pixels)
    start = time.perf_counter()
    row = {
        "file": job.file,
        "stego": job.out,
        "method": settings.method,
        "payload": repr(job.payload),
        "unit": settings.unit,
        "cost": _cost_of(job.file, settings.costs),  # until the cover says what it is
        "quality": "" if job.quality is None else job.quality,
        "height": job.height,
        "seed": settings.seed,
    }
    target = Path(settings.target, job.out)
    try:
        if job.quality is None:
            cover = read_cover(Path(settings.source, job.file))
            kind = prices.JPEG_COSTS if cover.format == "JPEG" else prices.PICTURE_COSTS
            asked = next((c for c in settings.costs if c in kind), None)
            cost = choose_cost(cover, asked, job.file)
        else:
            source, written = Path(settings.source, job.file), Path(settings.target, job.cover)
            cover = covers.compressed_cover(source, job.quality, job.file, written)
            cost = prices.SIDE_INFORMED
        n = cover.size
        row["cost"] = cost
        m = message_length(cover, job.payload, settings.unit)
        seed = order_seed(settings.seed, job.file)
        row.update(elements=n, bits=m, order_seed=seed)
        plus, minus = cover.price(None, cost, m / n)
        values = cover.values
        if settings.simulate:
            done = embedding.simulate(values, plus, minus, m, seed, settings.ternary)
            row["used"] = n
        else:
            bits = message_bits(settings.seed, job.file, m)
            done, used = embed_file(
                values, plus, minus, bits, job.height, seed, settings.ternary, settings.max_memory
            )
            row.update(
                used=used,
                message_sha256=message_digest(bits),
                layers="+".join(map(str, done.layers)),
            )
            # The report's columns are what reads the message back.
            if not np.array_equal(read_back(done.stego, row), bits):
                raise Failure("The stego file does not give back the message.", EXIT_FILE)
        stego = done.stego
        # The bound is over the whole cover; +-1 embedding over it and the simulator found
        # it already.
        bound = done.expected
        if bound is None:
            bound = embedding.bound(plus, minus, m, settings.ternary)
        target.parent.mkdir(parents=True, exist_ok=True)
        cover.save(stego, target)
        size, digest = file_digest(target)
        weak = container.weak_share(
            done.changes, int(cover.flat(np.flatnonzero(stego != values)).sum())
        )
        row.update(
            size=size,
            sha256=digest,
            weak=f"{weak:.3f}" if weak is not None else "",
            changes=done.changes,
            distortion=repr(done.distortion),
            bound=repr(bound),
            **{"distortion/bound": repr(done.distortion / bound) if bound > 0 else ""},
        )
    except Failure as e:
        row["error"] = " ".join(str(e).split())  # one line, so that a cut row is seen as cut
    except Exception as e:  # a file that fails is recorded and the batch goes on
        row["error"] = " ".join(f"{type(e).__name__}: {e}".split())
    if row.get("error"):
        # No row will describe a file left there by an earlier run.
        try:
            target.unlink()
        except OSError:
            pass
    row["seconds"] = f"{time.perf_counter() - start:.3f}"
    return {c: str(row.get(c, "")) for c in COLUMNS}


def message_length(cover, payload: float, unit: str) -> int:
    """The bits of a file's message at ``payload`` in ``unit``: per element that can change
    (not in constant channels), rounded down; per pixel of each channel; per non-zero AC
    coefficient of a JPEG file (the cover elements are its AC coefficients)."""
    jpeg = cover.format == "JPEG"
    if unit == "bpe":
        return math.floor(payload * cover.changeable)
    if unit == "bpp" and not jpeg:
        return round(payload * cover.size)
    if unit == "bpnzac" and jpeg:
        return round(payload * int(np.count_nonzero(cover.values)))
    raise Failure(
        "bits per non-zero AC coefficient are a unit of JPEG files; pictures take --unit bpp"
        if not jpeg
        else "bits per pixel are a unit of pictures; JPEG files take --unit bpnzac",
        EXIT_USAGE,
    )


def find_pictures(source: Path, skip: Path | None = None) -> list[str]:
    """Relative paths of the pictures under ``source``, leaving out the folder ``skip``."""
    found = []
    for folder, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if skip is None or Path(folder, d) != skip)
        for name in files:
            if Path(name).suffix.lower() in SUFFIXES and not name.startswith("."):
                found.append(Path(folder, name).relative_to(source).as_posix())
    return sorted(found)


def plan(files: list[str], payloads: list[float], heights: list[int], qualities=None) -> list[Job]:
    """The jobs, each payload and height (and quality, for si-uniward) over all files."""
    if qualities:
        nested = len(payloads) * len(heights) * len(qualities) > 1
        return [
            Job(f, p, h, (f"q{q}-p{p:g}-h{h}/" if nested else "") + covers.compressed_name(f), q)
            for q in qualities
            for p in payloads
            for h in heights
            for f in files
        ]
    nested = len(payloads) * len(heights) > 1
    return [
        Job(f, p, h, f"p{p:g}-h{h}/{f}" if nested else f)
        for p in payloads
        for h in heights
        for f in files
    ]


def _key(row: dict) -> tuple:
    return (
        row["file"],
        row["method"],
        float(row["payload"]),
        row["unit"],
        row["cost"],
        row["quality"],
        int(row["height"]),
        int(row["seed"]),
    )


def read_report(path: Path) -> list[dict]:
    """The complete rows of a report; a row cut short by an interruption is dropped."""
    try:
        with open(path, newline="") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    # A last line without its newline was cut short.
    text = text[: text.rfind("\n") + 1]
    rows = []
    for row in csv.DictReader(io.StringIO(text), strict=False):
        row.setdefault("weak", "")  # a report from before that column
        row.setdefault("unit", "bpe")  # ... and from before these two
        row.setdefault("cost", "")
        row.setdefault("quality", "")  # ... and from before this one
        for c in ("size", "sha256", "order_seed", "used", "message_sha256"):
            row.setdefault(c, "")  # ... and these: such rows are redone
        # Reports written before the "stego" column get it when they are read back.
        if None in row or any(row.get(c) is None for c in COLUMNS if c != "stego"):
            continue
        try:
            _key(row)
        except ValueError:
            continue
        rows.append(row)
    return rows


def _stego_of(row: dict, target: Path) -> str | None:
    """The stego file of a row when the row tells of one that is there."""
    if row["error"]:
        return None
    out = row.get("stego")
    if out is None:
        nested = f"p{float(row['payload']):g}-h{row['height']}/{row['file']}"
        out = nested if Path(target, nested).is_file() else row["file"]
    if not Path(target, out).is_file():
        return None
    row["stego"] = out
    return out


def _intact(row: dict, target: Path) -> bool:
    """Whether a row's stego file has the size and SHA-256 that the row records."""
    path = Path(target, row["stego"])
    try:
        if not row["sha256"] or path.stat().st_size != int(row["size"] or -1):
            return False
        return file_digest(path)[1] == row["sha256"]
    except (OSError, ValueError):
        return False


def _csv_text(rows: list[dict], header: bool) -> str:
    out = io.StringIO()
    w = csv.DictWriter(out, COLUMNS, lineterminator="\n")
    if header:
        w.writeheader()
    w.writerows(rows)
    return out.getvalue()


def write_report(path: Path, rows: list[dict]) -> None:
    text = _csv_text(rows, True)

    def write(tmp):
        with open(tmp, "w", newline="") as f:
            f.write(text)

    _replace_atomically(path, write)


def _threads(settings, jobs, workers, task=None):
    from concurrent.futures import ThreadPoolExecutor, as_completed

    pool = ThreadPoolExecutor(max_workers=workers)
    try:
        futures = [pool.submit(task or process, settings, job) for job in jobs]
        for f in as_completed(futures):
            yield f.result()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _cores() -> int:
    """The cores this process may run on (its affinity, where the system tells it)."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def memory_budget(workers: int) -> int | None:
    """Each worker's share of half the memory available now (MemAvailable on Linux, else
    the physical memory), for its embedder: the budget of the batch."""
    have = 0
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    have = int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    if not have:
        try:
            have = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError):
            return None
    return max(1, have // 2 // workers)


def _worker_start() -> None:
    """A worker process leaves Ctrl-C to the batch, which stops it."""
    import signal

    signal.signal(signal.SIGINT, signal.SIG_IGN)
    embedding.quiet_payload_warning()


class _Ended(BaseException):
    """SIGTERM or SIGHUP while worker processes run: raised in the main thread, so that the
    pool is shut down (its workers ended, its semaphores released) before the batch ends
    by the signal."""

    def __init__(self, signum: int):
        self.signum = signum


# The thread counts of the numeric libraries, 1 in each worker process.
_THREAD_COUNTS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")
# Modules that a worker's files import, loaded by the fork server.
_WORKER_MODULES = ("PIL.Image", "quill.costs", "quill.command.cli", "quill.command.jpeg")


def _processes(settings, jobs, workers, task=None):
    """``task(settings, job)`` (default: process) for each job on worker processes, each
    result as it comes; Ctrl-C, SIGTERM and SIGHUP end the workers at once (the last two
    raise _Ended)."""
    import multiprocessing
    import signal
    import threading
    from concurrent.futures import ProcessPoolExecutor, as_completed
    from concurrent.futures.process import BrokenProcessPool

    from .covers import _end_on_signal

    # forkserver: workers forked from a clean process that has loaded quill once (a fork
    # of this one would copy its threads' locks); spawn where there is none.
    methods = multiprocessing.get_all_start_methods()
    context = multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")
    if "forkserver" in methods:
        # what every file needs, loaded once rather than by each worker on its first file
        context.set_forkserver_preload([__name__, *_WORKER_MODULES])
    # Each worker is one of a process per core: a pool of BLAS or OpenMP threads in each
    # (numpy's OpenBLAS starts one per core at import) would only compete with the others.
    # The workers (and the fork server, started with the first worker) inherit these.
    saved = {k: os.environ.get(k) for k in _THREAD_COUNTS}
    for k in _THREAD_COUNTS:
        os.environ.setdefault(k, "1")
    pool = ProcessPoolExecutor(workers, mp_context=context, initializer=_worker_start)

    def stop() -> None:
        # The pool has no public way to end its workers at once; they remove their
        # temporary files on SIGTERM.
        for worker in list((getattr(pool, "_processes", None) or {}).values()):
            try:
                worker.terminate()
            except (AttributeError, OSError):
                pass

    def on_signal(signum, frame):
        stop()
        raise _Ended(signum)

    handled = {}
    if threading.current_thread() is threading.main_thread():
        for name in ("SIGTERM", "SIGHUP"):
            number = getattr(signal, name, None)
            if number is not None and signal.getsignal(number) in (
                signal.SIG_DFL,
                _end_on_signal,
            ):
                handled[number] = signal.signal(number, on_signal)
    finished = False
    try:
        futures = [pool.submit(task or process, settings, job) for job in jobs]
        try:
            for f in as_completed(futures):
                yield f.result()
        except BrokenProcessPool:
            raise Failure(
                "A worker process ended abruptly (killed, or out of memory); the same command "
                "goes on from there.",
                EXIT_EMBED,
            ) from None
        finished = True
    finally:
        if not finished:
            pool.shutdown(wait=False, cancel_futures=True)
            stop()
        pool.shutdown(wait=True)
        for number, previous in handled.items():
            signal.signal(number, previous)
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def _dask(settings, jobs, address, local):
    try:
        import logging

        from distributed import Client, LocalCluster, as_completed
    except ImportError:
        raise Failure(MSG_NEED_DASK, EXIT_FILE) from None
    cluster = None
    if local is not None:
        cluster = LocalCluster(
            n_workers=local,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            # Without a dashboard the scheduler still serves a few HTTP routes, by default on
            # port 8787: a free port instead, so that another cluster there is no concern.
            scheduler_kwargs={"dashboard_address": ":0"},
            silence_logs=logging.ERROR,
        )
    try:
        client = Client(cluster if cluster is not None else address, timeout="20s")
    except (OSError, TimeoutError, ValueError) as e:
        if cluster is not None:
            cluster.close()
        raise Failure(f"Cannot reach the Dask scheduler at {address}: {e}", EXIT_FILE) from None
    try:
        futures = [client.submit(process, settings, job, pure=False) for job in jobs]
        for f in as_completed(futures):
            yield f.result()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def end_by_signal(signum: int):
    """End the command by the signal ``signum`` (after its temporary files go) at the very
    end of the exit, once multiprocessing has released the pool's semaphores."""
    from multiprocessing.util import Finalize

    from .covers import _end_on_signal

    Finalize(None, _end_on_signal, args=(signum, None), exitpriority=-1)
    raise SystemExit(128 + signum)


def _cost_of(file: str, costs: tuple) -> str:
    """The cost that prices ``file``, by its name's suffix (as the report records it)."""
    from .plot import kind_of

    kind = prices.JPEG_COSTS if kind_of(file) == "JPEG" else _PICTURE_KIND
    return next((c for c in costs if c in kind), kind[0])


# The costs of pictures: si-uniward too, which compresses them.
_PICTURE_KIND = prices.PICTURE_COSTS + (prices.SIDE_INFORMED,)


def _settings_text(row: dict) -> str:
    method = row["method"].replace("ternary", "+-1")
    quality = f", quality {row['quality']}" if row.get("quality") else ""
    return (
        f"{method}, payload {row['payload']} {row['unit']}, {row['cost']}{quality}, "
        f"h = {row['height']}, seed {row['seed']}"
    )


def run(a) -> int:
    source, target = a.source.resolve(), a.target.resolve()
    if not source.is_dir():
        raise Failure(f"{a.source} is not a folder.", EXIT_USAGE)
    if target == source:
        raise Failure(
            "OUT_DIR must not be IN_DIR: the stego files would replace the covers.", EXIT_USAGE
        )
    if (
        a.workers is not None
        and a.workers < 1
        or a.local_cluster is not None
        and a.local_cluster < 1
    ):
        raise Failure("The number of workers must be at least 1.", EXIT_USAGE)
    heights = a.height or [10]
    if a.simulate and len(set(heights)) > 1:
        raise Failure(
            "--simulate draws the changes without a matrix: give one --height at most.",
            EXIT_USAGE,
        )
    if a.plot is not None:
        from . import plot

        plot.check()
    costs = tuple(dict.fromkeys(a.cost or ()))
    for kind in (_PICTURE_KIND, prices.JPEG_COSTS):
        mine = [c for c in costs if c in kind]
        if len(mine) > 1:
            raise Failure(
                f"--cost takes one cost per kind of cover; {' and '.join(mine)} price the same kind.",
                EXIT_USAGE,
            )
    qualities = covers.side_informed_qualities(costs, a.quality)
    dask = a.scheduler is not None or a.local_cluster is not None
    workers = a.workers or _cores()
    settings = Settings(
        str(source),
        str(target),
        not a.binary,
        a.simulate,
        a.seed,
        a.max_pixels,
        costs,
        a.unit,
        None if dask else memory_budget(workers),
    )
    jobs = plan(find_pictures(source, skip=target), a.payload, heights, qualities)
    covers.check_compressed_names(jobs)
    report = target / REPORT

    # Every row of the earlier report whose stego file is still there stays, the newest
    # for each stego file; the jobs whose row is among them, with the file intact, are done.
    earlier = {}
    for row in read_report(report):
        out = _stego_of(row, target)
        if out is not None:
            earlier.pop(out, None)
            earlier[out] = row
    wanted = {
        (
            j.file,
            settings.method,
            j.payload,
            a.unit,
            _cost_of(j.file, costs),
            "" if j.quality is None else str(j.quality),
            j.height,
            a.seed,
        ): j
        for j in jobs
    }
    rows, others = {}, []
    for k, job in wanted.items():
        row = earlier.get(job.out)
        # a job whose cover JPEG file is gone is done again, and writes it again
        kept = not job.cover or Path(target, job.cover).is_file()
        if row is not None and _key(row) == k and _intact(row, target) and kept:
            rows[k] = row
        elif row is not None and _key(row) != k:
            others.append(row)  # a file made with other settings, which this batch replaces
    if others and not a.force:
        raise Failure(
            f"{a.target} holds {len(others)} stego files made with other settings "
            f"({others[0]['stego']}: {_settings_text(others[0])}); --force replaces them.",
            EXIT_USAGE,
        )
    todo = [j for k, j in wanted.items() if k not in rows]
    planned = {j.out for j in jobs}
    others = [row for out, row in earlier.items() if out not in planned]

    def ordered():
        return others + [rows[k] for k in wanted if k in rows]

    from tqdm import tqdm

    bar = tqdm(
        total=len(todo),
        unit="file",
        disable=a.quiet or not is_terminal(sys.stderr),
        file=sys.stderr,
    )
    if dask:
        results = _dask(settings, todo, a.scheduler, a.local_cluster)
    elif a.threads or len(todo) == 1:  # (one file is not worth starting a process)
        results = _threads(settings, todo, workers)
    else:
        results = _processes(settings, todo, min(workers, len(todo)))
    log, ended = None, None
    try:
        for row in results if todo else ():
            if log is None:
                # The report is rewritten when the first file is done, not before: a batch
                # that does nothing (a scheduler out of reach) leaves the old one as it was.
                target.mkdir(parents=True, exist_ok=True)
                write_report(report, ordered())
                log = open(report, "a", newline="")
            log.write(_csv_text([row], False))
            log.flush()
            rows[_key(row)] = row
            bar.update()
    except _Ended as e:
        ended = e.signum
    finally:
        bar.close()
        if log is not None:
            log.close()
        if todo:
            results.close()  # stops the workers when the loop ends early
    if ended is not None:
        end_by_signal(ended)
    final = ordered()
    if final and (todo or final != read_report(report)):
        target.mkdir(parents=True, exist_ok=True)
        write_report(report, final)
    done = [rows[k] for k in wanted if k in rows]
    failed = sum(1 for r in done if r["error"])
    if a.plot is not None:
        from . import plot

        plot.draw(final, a.plot)
    if not a.quiet:
        print(
            f"{len(todo) - failed} stego files written, {len(jobs) - len(todo)} already there, "
            f"{failed} failed; report {a.target / REPORT}"
        )
    return EXIT_NO_MESSAGE if failed else EXIT_OK
