"""`quill batch --plot`: distortion / bound over a batch report."""

from __future__ import annotations

from collections import defaultdict
from pathlib import Path

from .errors import EXIT_FILE, Failure

_METHODS = {
    "ternary": "±1 embedding",
    "binary": "binary embedding",
    "ternary-simulated": "±1 simulator",
    "binary-simulated": "binary simulator",
}
MSG_NEED_PLOT = "--plot needs matplotlib: pip install 'quill[plot]'"


def check() -> None:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise Failure(MSG_NEED_PLOT, EXIT_FILE) from None


def draw(rows: list[dict], path: Path) -> None:
    """Each file's distortion / bound against the payload (or against h when the report
    has a single payload), with the mean over the files as a line, one line per height
    (or per payload)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    done = [r for r in rows if not r["error"] and r["distortion/bound"]]
    payloads = {float(r["payload"]) for r in done}
    by_payload = len(payloads) > 1 or not done
    x_of = (lambda r: float(r["payload"])) if by_payload else (lambda r: int(r["height"]))
    group_of = (lambda r: int(r["height"])) if by_payload else (lambda r: float(r["payload"]))
    groups = defaultdict(list)
    for r in done:
        groups[group_of(r)].append((x_of(r), float(r["distortion/bound"])))
    fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=100)
    for group, points in sorted(groups.items()):
        label = f"h = {group}" if by_payload else f"{group:g} bits per element"
        xs = sorted({x for x, _ in points})
        means = [
            sum(y for x, y in points if x == v) / sum(1 for x, _ in points if x == v) for v in xs
        ]
        line = ax.plot(xs, means, marker="o", label=label)[0]
        ax.scatter(
            [x for x, _ in points], [y for _, y in points], s=9, alpha=0.35, color=line.get_color()
        )
    methods = sorted({_METHODS.get(r["method"], r["method"]) for r in done})
    ax.set_xlabel("payload (bits per element)" if by_payload else "submatrix height h")
    ax.set_ylabel("distortion / bound")
    ax.set_title(
        f"quill batch, {', '.join(methods) or 'no files'}: {len({r['file'] for r in done})} files"
    )
    ax.axhline(1.0, color="grey", linewidth=0.8, linestyle=":")
    ax.grid(True, alpha=0.3)
    if groups:
        ax.legend()
    fig.tight_layout()
    try:
        fig.savefig(path)
    except OSError as e:
        raise Failure(f"Cannot write {path}: {e}.", EXIT_FILE) from None
    finally:
        plt.close(fig)
