"""`quill evaluate`: how detectable each scheme of a batch is.

The batch's report pairs every stego file with its cover (the report's "file" under the
batch's IN_DIR, given with --covers, or the cover JPEG file under OUT_DIR/covers/q<Q>/ of
a side-informed batch). The rows are grouped by scheme (cost, method, payload, unit,
quality, height); for each, the ensemble of FLDs is trained and tested on seeded random
splits of its pairs, and P_E ± spread goes to OUT_DIR/evaluate.csv (and to a plot with
--plot).

Features are cached under OUT_DIR/features/<set>/ ("out/" for the files under OUT_DIR,
"in/" for the covers under IN_DIR, at their relative paths with ".npz" added), each with
the SHA-256 of the file it was computed from, so that a rerun computes only what is
missing or what changed; each scheme's result goes under "ensembles/", keyed by its
files, splits and seed. They are computed on worker processes (batch's pool), and the
main process writes each cache file atomically as its result comes, so that a Ctrl-C or a
SIGTERM leaves whole files only.
"""

from __future__ import annotations

import csv
import hashlib
import io
import json
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .errors import EXIT_FILE, EXIT_NO_MESSAGE, EXIT_OK, EXIT_USAGE, Failure, count, is_terminal

RESULT = "evaluate.csv"
CACHE = "features"
# Feature sets: the kind of cover each takes, and its dimension.
SETS = {"srmq1": ("picture", 12753), "srm": ("picture", 34671), "dctr": ("JPEG", 8000),
        "gfr": ("JPEG", 17000)}  # fmt: skip
DEFAULT_SETS = {"picture": "srmq1", "JPEG": "dctr"}
SCHEME = ("cost", "method", "payload", "unit", "quality", "height")
COLUMNS = [*SCHEME, "features", "pairs", "splits", "pe", "spread", "pe_vote", "d_sub",
           "learners", "error"]  # fmt: skip
MIN_PAIRS = 4  # the ensemble's least: two pictures to train on, two to test


@dataclass(frozen=True)
class Settings:
    max_pixels: int | None
    splits: int
    seed: int


@dataclass(frozen=True)
class FileJob:
    """The features of one file (a cover or a stego file)."""

    path: str
    name: str  # as messages name it
    features: str  # the set
    slot: str  # its cache file


@dataclass(frozen=True)
class SchemeJob:
    """The ensemble over one scheme's pairs of cached features."""

    label: str
    covers: tuple
    stegos: tuple


def add_parser(command):
    s = command(
        "evaluate",
        "measure how detectable each scheme of a batch is",
        "Pair every stego file of a batch with its cover, extract steganalysis features "
        "(cached under OUT_DIR/features/) and give, for each scheme of the report (cost, "
        "method, payload, unit, quality, height), the detection error P_E +- spread of the "
        "FLD ensemble over random splits of the pictures, in OUT_DIR/evaluate.csv.",
    )
    s.add_argument(
        "target",
        type=Path,
        metavar="OUT_DIR",
        help="the folder of a batch: its report.csv, stego files and covers/ of si-uniward",
    )
    s.add_argument(
        "--covers",
        type=Path,
        metavar="IN_DIR",
        help="the batch's IN_DIR, where the covers are (the report's file column is "
        "relative to it); not needed for si-uniward, whose covers are in OUT_DIR/covers/",
    )
    s.add_argument(
        "--features",
        action="append",
        choices=tuple(SETS),
        metavar="NAME",
        help="the feature set: srmq1 (default) or srm for pictures, dctr (default) or gfr "
        "for JPEG files; once per kind of cover",
    )
    s.add_argument(
        "--splits",
        type=int,
        default=10,
        metavar="N",
        help="random 50/50 splits of the pictures per scheme (default 10)",
    )
    s.add_argument(
        "--seed", type=int, default=0, metavar="S", help="seed of the splits (default 0)"
    )
    s.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="worker processes (default: one per core that the command may run on)",
    )
    s.add_argument(
        "--plot",
        type=Path,
        metavar="FILE.png",
        help="plot P_E against the payload, one line per scheme",
    )
    s.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no table")


# --------------------------------------------------------------------------------------
# Features of one file (in a worker)
# --------------------------------------------------------------------------------------


def _channels(path: str, data: bytes, kind: str, name: str):
    """The channels a feature set sees, and the file's number of cover elements (as the
    batch counts them): JPEG, (coefficients, table) of each of the first three components;
    a picture, its grey plane or its three colour planes (alpha left out)."""
    from PIL import Image

    from . import jpeg
    from .errors import cover_errors, unreadable

    try:
        if data[:3] == b"\xff\xd8\xff":
            if kind != "JPEG":
                raise Failure(f"{name} is a JPEG file, not a picture.", EXIT_FILE)
            try:
                f = jpeg.read(data, Image.MAX_IMAGE_PIXELS or 0)
            except jpeg.TooManyPixels as e:
                raise Image.DecompressionBombError(str(e)) from None
            except (jpeg.Damaged, jpeg.Unsupported):
                raise Failure(
                    f"Cannot read {name}: the file is truncated or damaged.", EXIT_FILE
                ) from None
            parts = [(c, f.table(i)) for i, c in enumerate(f.coefficients[:3])]
            return parts, sum(c.shape[0] * c.shape[1] * 63 for c, _ in parts)
        if kind == "JPEG":
            raise Failure(f"{name} is not a JPEG file.", EXIT_FILE)
        with Image.open(io.BytesIO(data)) as im:
            mode = im.mode
            samples = np.array(im)
    except Failure:
        raise
    except cover_errors() as e:
        raise unreadable(name, e) from None
    if mode not in ("L", "LA", "RGB", "RGBA") or samples.dtype != np.uint8:
        raise Failure(
            f"{name} does not have 8-bit samples; SRM takes 8-bit grey or colour pictures.",
            EXIT_FILE,
        )
    planes = (
        [samples]
        if samples.ndim == 2
        else [samples[:, :, c] for c in range(min(3, samples.shape[2]))]
    )
    return planes, samples.size


def compute(settings: Settings, job: FileJob) -> dict:
    """The features of a file: the mean over its channels of the set's features (a grey
    file has one), with the SHA-256 of the bytes they come from; "error" and "status"
    when the file cannot give them."""
    from quill import QuillError, features

    from .errors import limit_pixels

    out = {"slot": job.slot}
    try:
        if settings.max_pixels is not None:
            limit_pixels(settings.max_pixels)
        try:
            data = Path(job.path).read_bytes()
        except OSError as e:
            raise Failure(f"Cannot read {job.name}: {e.strerror}.", EXIT_FILE) from None
        kind = SETS[job.features][0]
        parts, elements = _channels(job.path, data, kind, job.name)
        extract = getattr(features, job.features)
        try:
            if kind == "JPEG":
                values = [extract(c, t) for c, t in parts]
            else:
                values = [extract(p) for p in parts]
        except QuillError as e:
            raise Failure(f"{job.name}: {e}", EXIT_FILE) from None
        out.update(
            sha256=hashlib.sha256(data).hexdigest(),
            elements=elements,
            features=np.mean(values, axis=0).astype(np.float32),
        )
    except Failure as e:
        out.update(error=" ".join(str(e).split()), status=e.status)
    return out


# --------------------------------------------------------------------------------------
# The ensemble over one scheme (in a worker)
# --------------------------------------------------------------------------------------


def _load(path: str) -> np.ndarray:
    with np.load(path) as f:
        return f["features"]


def judge(settings: Settings, job: SchemeJob) -> dict:
    """P_E of one scheme's pairs, from their cached features."""
    from quill import ensemble

    cover = np.stack([_load(p) for p in job.covers])
    stego = np.stack([_load(p) for p in job.stegos])
    e = ensemble.error(cover, stego, splits=settings.splits, seed=settings.seed)
    return {
        "label": job.label,
        "pe": e.pe,
        "spread": e.spread,
        "pe_vote": e.pe_vote,
        "d_sub": int(np.median(e.d_sub)),
        "learners": int(np.median(e.learners)),
    }


# --------------------------------------------------------------------------------------
# The command
# --------------------------------------------------------------------------------------


def _digest(path: Path, name: str) -> str:
    from .batch import file_digest

    try:
        return file_digest(path)[1]
    except OSError as e:
        raise Failure(f"Cannot read {name}: {e.strerror}.", EXIT_FILE) from None


def _cached(path: Path, sha256: str, dimension: int):
    """The cached features at ``path`` when they are of a file with this SHA-256."""
    try:
        with np.load(path) as f:
            if str(f["sha256"]) == sha256 and f["features"].shape == (dimension,):
                return int(f["elements"])
    except (OSError, ValueError, KeyError, EOFError):  # absent, or not one of ours
        pass
    return None


def _save(path: Path, result: dict) -> None:
    from .covers import write_file

    def write(tmp):
        with open(tmp, "wb") as f:
            np.savez(
                f,
                features=result["features"],
                sha256=np.array(result["sha256"]),
                elements=np.array(result["elements"]),
            )

    path.parent.mkdir(parents=True, exist_ok=True)
    write_file(path, write)


def scheme_of(row: dict) -> tuple:
    return (row["cost"], row["method"], float(row["payload"]), row["unit"], row["quality"],
            int(row["height"]))  # fmt: skip


def scheme_text(key: tuple) -> str:
    cost, method, payload, unit, quality, height = key
    method = method.replace("ternary", "+-1")
    quality = f", quality {quality}" if quality else ""
    return f"{cost}, {method}, {payload:g} {unit}{quality}, h = {height}"


def _run_pool(settings, jobs, workers, task, bar, each) -> None:
    """``task`` over the jobs on worker processes (in this process for one job), ``each``
    called on every result as it comes; SIGTERM and SIGHUP end the command by the
    signal, Ctrl-C by KeyboardInterrupt, the workers stopped either way."""
    from . import batch

    if not jobs:
        return
    if len(jobs) == 1:
        results = batch._threads(settings, jobs, 1, task)
    else:
        results = batch._processes(settings, jobs, min(workers, len(jobs)), task)
    ended = None
    try:
        for result in results:
            each(result)
            bar.update()
    except batch._Ended as e:
        ended = e.signum
    finally:
        results.close()
    if ended is not None:
        bar.close()
        batch.end_by_signal(ended)


def _feature_sets(asked, kinds: set) -> dict:
    chosen = dict(DEFAULT_SETS)
    given = {}
    for name in asked or ():
        kind = SETS[name][0]
        if given.get(kind, name) != name:
            raise Failure(
                f"--features takes one set per kind of cover; {given[kind]} and {name} both "
                f"take {'JPEG files' if kind == 'JPEG' else 'pictures'}.",
                EXIT_USAGE,
            )
        given[kind] = chosen[kind] = name
    for kind, name in given.items():
        if kind not in kinds:
            raise Failure(
                f"--features {name} takes {'JPEG files' if kind == 'JPEG' else 'pictures'}, "
                "and the report has none.",
                EXIT_USAGE,
            )
    return chosen


def run(a) -> int:
    from tqdm import tqdm

    from . import batch, covers
    from .plot import kind_of

    target = a.target
    report = target / batch.REPORT
    if not target.is_dir():
        raise Failure(f"{target} is not a folder.", EXIT_USAGE)
    if not report.is_file():
        raise Failure(
            f"{target} holds no {batch.REPORT}: it is not the OUT_DIR of a batch.", EXIT_USAGE
        )
    if a.covers is not None and not a.covers.is_dir():
        raise Failure(f"{a.covers} is not a folder.", EXIT_USAGE)
    if a.splits < 1:
        raise Failure("--splits must be at least 1.", EXIT_USAGE)
    if a.workers is not None and a.workers < 1:
        raise Failure("The number of workers must be at least 1.", EXIT_USAGE)
    if a.plot is not None:
        from . import plot

        plot.check()
    # The rows of stego files that are there (those of files that failed have none).
    rows = [r for r in batch.read_report(report) if batch._stego_of(r, target)]
    if not rows:
        raise Failure(f"{report} has no stego file to evaluate.", EXIT_USAGE)

    # Each row's cover: under IN_DIR, or the side-informed cover under OUT_DIR.
    def cover_of(row) -> tuple[Path, str, str]:
        if row["quality"]:
            rel = covers.cover_name(row["file"], int(row["quality"]))
            return target / rel, f"out/{rel}", str(target / rel)
        if a.covers is None:
            raise Failure(
                f"The covers of {report} are under the batch's IN_DIR ({row['file']}, ...): "
                "give that folder with --covers IN_DIR.",
                EXIT_USAGE,
            )
        return a.covers / row["file"], f"in/{row['file']}", str(a.covers / row["file"])

    pairs = {}
    for row in rows:
        cover = cover_of(row)
        stego = (target / row["stego"], f"out/{row['stego']}", str(target / row["stego"]))
        pairs.setdefault(scheme_of(row), []).append((row, cover, stego))
    kinds = {kind_of(str(c[0])) for group in pairs.values() for _, c, _ in group}
    sets = _feature_sets(a.features, kinds)
    settings = Settings(a.max_pixels, a.splits, a.seed)
    workers = a.workers or batch._cores()
    quiet = a.quiet or not is_terminal(sys.stderr)

    # Features: the cached ones whose file is unchanged, the rest on the workers.
    elements, wanted, todo = {}, {}, []
    for group in pairs.values():
        name = sets[kind_of(str(group[0][1][0]))]
        for row, *files in group:
            for i, (path, cache, shown) in enumerate(files):
                slot = target / CACHE / name / (cache + ".npz")
                if slot in wanted:
                    continue
                sha = _digest(path, shown)
                wanted[slot] = (sha, shown, int(row["elements"]), i == 0)
                found = _cached(slot, sha, SETS[name][1])
                if found is None:
                    todo.append(FileJob(str(path), shown, name, str(slot)))
                else:
                    elements[slot] = found
    computed = 0

    def store(result):
        nonlocal computed
        slot = Path(result["slot"])
        if "error" in result:
            raise Failure(result["error"], result["status"])
        _save(slot, result)
        elements[slot] = result["elements"]
        computed += 1

    bar = tqdm(total=len(todo), unit="file", disable=quiet, file=sys.stderr, desc="features")
    try:
        _run_pool(settings, todo, workers, compute, bar, store)
    finally:
        bar.close()
    # A cover that is not the one the batch used (another --covers) has another size.
    for slot, (_, shown, claimed, is_cover) in wanted.items():
        if elements[slot] != claimed:
            why = (
                "--covers names another folder than the batch's IN_DIR"
                if is_cover
                else "it is not the stego file that the report describes"
            )
            raise Failure(
                f"{shown} has {elements[slot]} cover elements, the report's row {claimed}: {why}.",
                EXIT_USAGE,
            )

    # The ensembles, one scheme per job.
    results, jobs, kept = {}, [], {}
    for key, group in sorted(pairs.items()):
        name = sets[kind_of(str(group[0][1][0]))]
        label = scheme_text(key)
        slots = [
            tuple(target / CACHE / name / (f[1] + ".npz") for f in (cover, stego))
            for _, cover, stego in group
        ]
        results[key] = {"features": name, "pairs": len(slots), "splits": a.splits}
        if len(slots) < MIN_PAIRS:
            results[key]["error"] = (
                f"{len(slots)} pairs: the ensemble needs at least {MIN_PAIRS} (half of them "
                "to train on, half to test)"
            )
            continue
        # The result of the same pairs of files, splits and seed is kept as well.
        digest = hashlib.sha256(
            repr((a.splits, a.seed, [(wanted[c][0], wanted[s][0]) for c, s in slots])).encode()
        ).hexdigest()
        kept[key] = target / CACHE / name / "ensembles" / f"{digest}.json"
        try:
            results[key].update(json.loads(kept[key].read_text()))
            continue
        except (OSError, ValueError):
            pass
        jobs.append(
            SchemeJob(label, tuple(str(c) for c, _ in slots), tuple(str(s) for _, s in slots))
        )
    labels = {scheme_text(k): k for k in pairs}

    def note(result):
        from .covers import write_file

        key = labels[result.pop("label")]
        results[key].update(result)
        kept[key].parent.mkdir(parents=True, exist_ok=True)
        write_file(kept[key], lambda tmp: Path(tmp).write_text(json.dumps(result) + "\n"))

    bar = tqdm(total=len(jobs), unit="scheme", disable=quiet, file=sys.stderr, desc="ensembles")
    try:
        _run_pool(settings, jobs, workers, judge, bar, note)
    finally:
        bar.close()

    table = []
    for key in sorted(pairs):
        r = results[key]
        row = dict(zip(SCHEME, key))
        row["payload"] = f"{key[2]:g}"
        row.update({c: r.get(c, "") for c in COLUMNS if c not in SCHEME})
        for c in ("pe", "spread", "pe_vote"):
            if row[c] != "":
                row[c] = f"{row[c]:.4f}"
        table.append(row)
    _write(target / RESULT, table)
    if a.plot is not None:
        draw(table, a.plot)
    failed = [r for r in table if r["error"]]
    if not a.quiet:
        print(_text(table, computed, len(wanted) - computed, len(jobs), target / RESULT))
    for r in failed:
        print(f"quill: {scheme_text(scheme_of(r))}: {r['error']}.", file=sys.stderr)
    return EXIT_NO_MESSAGE if failed else EXIT_OK


def _write(path: Path, table: list) -> None:
    from .covers import write_file

    out = io.StringIO()
    w = csv.DictWriter(out, COLUMNS, lineterminator="\n")
    w.writeheader()
    w.writerows(table)

    def write(tmp):
        with open(tmp, "w", newline="") as f:
            f.write(out.getvalue())

    write_file(path, write)


def _text(table: list, computed: int, cached: int, judged: int, where: Path) -> str:
    lines = [f"{'cost':<11} {'method':<8} {'payload':>7} {'unit':<6} {'q':>3} {'h':>2} "
             f"{'features':<8} {'pairs':>5} {'P_E':>7} {'spread':>7}"]  # fmt: skip
    for r in table:
        pe = f"{r['pe']:>7} {r['spread']:>7}" if not r["error"] else f"{'-':>7} {'-':>7}"
        lines.append(
            f"{r['cost']:<11} {r['method'].replace('ternary', '+-1'):<8} {r['payload']:>7} "
            f"{r['unit']:<6} {r['quality'] or '-':>3} {r['height']:>2} {r['features']:<8} "
            f"{r['pairs']:>5} {pe}"
        )
    lines.append(
        f"features of {count(computed, 'file')} computed, {cached} cached; "
        f"{count(judged, 'ensemble')} trained; {where}"
    )
    return "\n".join(lines)


def draw(table: list, path: Path) -> None:
    """P_E against the payload, one line per scheme but the payload, with its spread."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from .plot import UNIT_NAMES

    lines = {}
    for r in table:
        if r["error"]:
            continue
        key = (r["cost"], r["method"], r["unit"], r["quality"], r["height"], r["features"])
        lines.setdefault(key, []).append(
            (float(r["payload"]), float(r["pe"]), float(r["spread"]), int(r["pairs"]))
        )
    units = sorted({k[2] for k in lines})
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for (cost, method, unit, quality, height, name), points in sorted(lines.items()):
        points.sort()
        parts = [cost, method.replace("ternary", "±1")]
        if quality:
            parts.append(f"Q{quality}")
        if not method.endswith("-simulated"):
            parts.append(f"h = {height}")
        parts.append(name.upper())
        if len(units) > 1:
            parts.append(unit)
        x, y, e, n = zip(*points)
        parts.append(f"{max(n)} pairs" if min(n) == max(n) else f"{min(n)}-{max(n)} pairs")
        ax.errorbar(x, y, yerr=e, marker="o", capsize=3, label=", ".join(parts))
    ax.set_xlabel(
        f"payload ({UNIT_NAMES.get(units[0], units[0])})" if len(units) == 1 else "payload"
    )
    ax.set_ylabel("P_E (FLD ensemble)")
    ax.set_ylim(0, 0.55)
    ax.axhline(0.5, color="grey", linewidth=0.8, linestyle=":")
    ax.grid(True, alpha=0.3)
    if lines:
        ax.legend(fontsize="small")
    fig.tight_layout()
    try:
        fig.savefig(path)
    except OSError as e:
        raise Failure(f"Cannot write {path}: {e.strerror or e}.", EXIT_FILE) from None
    finally:
        plt.close(fig)
