"""`quill batch --plot`: distortion / bound over a batch report."""

from __future__ import annotations

from collections import defaultdict
from pathlib import Path

from .errors import EXIT_FILE, Failure

UNIT_NAMES = {
    "bpe": "bits per element",
    "bpp": "bits per pixel",
    "bpnzac": "bits per non-zero AC coefficient",
}

_METHODS = {
    "ternary": "±1 embedding",
    "binary": "binary embedding",
    "ternary-simulated": "±1 simulator",
    "binary-simulated": "binary simulator",
}
MSG_NEED_PLOT = "--plot needs matplotlib: pip install 'quill[plot]'"
# JPEG covers (coefficients, their own prices) and pictures (samples, HILL) have
# distortions of other scales: each kind gets lines of its own.
_KINDS = {"JPEG": "JPEG", "picture": "PNG, TIFF, BMP, PGM"}
_STYLES = {"picture": "-", "JPEG": "--"}


def check() -> None:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise Failure(MSG_NEED_PLOT, EXIT_FILE) from None


def kind_of(file: str) -> str:
    from .covers import JPEG_SUFFIXES

    return "JPEG" if Path(file).suffix.lower() in JPEG_SUFFIXES else "picture"


def _kind(row: dict) -> str:
    """The kind of a row's cover: its stego file's (a precover compressed by si-uniward
    gives a JPEG cover)."""
    return kind_of(row.get("stego") or row["file"])


def series(rows: list[dict]):
    """What the plot shows: whether x is the payload (else h, when h alone varies), and
    for each line (kind of cover, height or payload) its points, one per file:
    {(kind, group): [(x, ratio)]}. Each kind of cover has one cost and one unit in a batch."""
    done = [r for r in rows if not r["error"] and r["distortion/bound"]]
    by_payload = (
        len({float(r["payload"]) for r in done}) > 1 or len({r["height"] for r in done}) < 2
    )
    x_of = (lambda r: float(r["payload"])) if by_payload else (lambda r: int(r["height"]))
    group_of = (lambda r: int(r["height"])) if by_payload else (lambda r: float(r["payload"]))
    groups = defaultdict(list)
    for r in done:
        groups[(_kind(r), group_of(r))].append((x_of(r), float(r["distortion/bound"])))
    return by_payload, dict(sorted(groups.items(), key=lambda g: (g[0][1], g[0][0] == "JPEG")))


def draw(rows: list[dict], path: Path) -> list[str]:
    """Each file's distortion / bound against the payload (or against h when the report
    has a single payload) as a small dot, the mean over the files as a large dot on a
    line, one line per kind of cover and height (or payload); gives the legend's labels."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D

    by_payload, groups = series(rows)
    done = [r for r in rows if not r["error"] and r["distortion/bound"]]
    fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=100)
    units = sorted({UNIT_NAMES.get(r.get("unit") or "bpe", r.get("unit")) for r in done})
    unit = " or ".join(units) or UNIT_NAMES["bpe"]
    cost = {_kind(r): r.get("cost") or "" for r in done}
    colours = {}
    # the simulator does not use h: its lines are not named by it
    simulated = all(r["method"].endswith("-simulated") for r in done)
    for (kind, group), points in groups.items():
        parts = (
            []
            if by_payload and simulated
            else [f"h = {group}" if by_payload else f"{group:g} {unit}"]
        )
        if len({k for k, _ in groups}) > 1:
            parts.append(_KINDS[kind])
        if cost[kind]:
            parts.append(cost[kind])
        label = ", ".join(parts)
        xs = sorted({x for x, _ in points})
        means = [
            sum(y for x, y in points if x == v) / sum(1 for x, _ in points if x == v) for v in xs
        ]
        colour = colours.setdefault(group, f"C{len(colours) % 10}")
        ax.plot(xs, means, marker="o", linestyle=_STYLES[kind], color=colour, label=label)
        ax.scatter([x for x, _ in points], [y for _, y in points], s=9, alpha=0.35, color=colour)
    methods = sorted({_METHODS.get(r["method"], r["method"]) for r in done})
    ax.set_xlabel(f"payload ({unit})" if by_payload else "submatrix height h")
    ax.set_ylabel("distortion / bound")
    ax.set_title(
        f"quill batch, {', '.join(methods) or 'no files'}: {len({r['file'] for r in done})} files"
    )
    ax.axhline(1.0, color="grey", linewidth=0.8, linestyle=":")
    ax.grid(True, alpha=0.3)
    labels = []
    if groups:
        handles, labels = ax.get_legend_handles_labels()
        handles += [
            Line2D([], [], marker="o", linestyle="", markersize=3, alpha=0.5, color="grey"),
            Line2D([], [], marker="o", linestyle="", markersize=6, color="grey"),
        ]
        labels += ["small dot: one file", "large dot: mean over the files"]
        ax.legend(handles, labels, fontsize="small")
    fig.tight_layout()
    try:
        fig.savefig(path)
    except OSError as e:
        raise Failure(f"Cannot write {path}: {e.strerror or e}.", EXIT_FILE) from None
    finally:
        plt.close(fig)
    return labels
