"""`quill batch`: the same stego files on threads and on Dask, reports, reruns and plots."""

import contextlib
import csv
import hashlib
import importlib.util
import io
import os
import shutil
import signal
import subprocess
import sys
import time
import types
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import quill
from helpers import textured_picture
from quill.command import batch, cli, covers, order, plot

# batch reports the bounds, which the ternary functions of the package compute
pytestmark = pytest.mark.skipif(
    not hasattr(quill, "ternary_bound"), reason="quill lacks quill.ternary_bound"
)


ROOT = Path(__file__).resolve().parents[2]


def read_back_example():
    """examples/batch_read_back.py, which docs/command.md shows: its read_back(OUT_DIR, row)."""
    found = importlib.util.spec_from_file_location(
        "batch_read_back", ROOT / "examples" / "batch_read_back.py"
    )
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def check_report(folder, seed):
    """Every stego file under folder is described by exactly one row, and every row that
    embedded reads back its message from its own columns alone."""
    rows = report(folder)
    described = [r["stego"] for r in rows if not r["error"]]
    assert len(set(described)) == len(described)
    # (a temporary file that an interruption left is no stego file)
    assert sorted(described) == sorted(p for p in outputs(folder) if not p.endswith(".tmp"))
    example = read_back_example()
    for r in rows:
        if r["error"] or r["method"].endswith("-simulated"):
            continue
        bits = example.read_back(folder, r)
        assert example.message_sha256(bits) == r["message_sha256"]
        assert int(r["order_seed"]) == batch.order_seed(seed, r["file"])
        assert np.array_equal(bits, batch.message_bits(seed, r["file"], int(r["bits"])))
    return rows


def make_dataset(root, jpeg=True, count=0):
    """A folder tree of small pictures, one broken file and one that is not a picture."""
    (root / "sub" / "deeper").mkdir(parents=True)
    Image.fromarray(textured_picture(64, 80, seed=1)).save(root / "a.png")
    Image.fromarray(textured_picture(48, 64, 3, seed=2)).save(root / "sub" / "b.png")
    Image.fromarray(textured_picture(56, 72, seed=3)).save(root / "sub" / "deeper" / "c.pgm")
    Image.fromarray(textured_picture(40, 40, seed=4, top=65535)).save(root / "sub" / "d16.tif")
    if jpeg:
        Image.fromarray(textured_picture(96, 96, 3, seed=5)).save(root / "e.jpg", quality=90)
    for i in range(count):
        Image.fromarray(textured_picture(128, 128, seed=10 + i)).save(root / f"many{i:02}.png")
    (root / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n truncated")
    (root / "notes.txt").write_text("not a picture")


def run(*argv):
    """`quill batch` in this process, with its exit status and what it printed."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main(["batch", *map(str, argv)])
    return types.SimpleNamespace(returncode=status, stdout=out.getvalue(), stderr=err.getvalue())


def report(folder):
    with open(folder / batch.REPORT, newline="") as f:
        return list(csv.DictReader(f))


def outputs(folder):
    return {
        p.relative_to(folder).as_posix(): p.read_bytes()
        for p in sorted(folder.rglob("*"))
        if p.is_file() and p.name != batch.REPORT
    }


def without_seconds(rows):
    return [{k: v for k, v in r.items() if k != "seconds"} for r in rows]


@pytest.mark.parametrize("method", ["ternary", "binary"])
def test_batch_gives_the_same_files_on_threads_and_on_dask(tmp_path, method):
    make_dataset(tmp_path / "in", jpeg=True)
    extra = ["--binary"] if method == "binary" else []
    runs = {}
    ways = [
        ("one", ["--workers", "1"]),
        ("three processes", ["--workers", "3"]),
        ("four threads", ["--workers", "4", "--threads"]),
        ("dask", ["--local-cluster", "2"]),
    ]
    if method == "binary":  # a scheduler started elsewhere, once
        ways.append(("scheduler", None))
    for name, how in ways:
        if name in ("dask", "scheduler"):
            distributed = pytest.importorskip("distributed")
        if how is None:
            cluster = distributed.LocalCluster(
                n_workers=2,
                threads_per_worker=1,
                dashboard_address=None,
                scheduler_kwargs={"dashboard_address": ":0"},
                silence_logs=50,
            )
            how = ["--scheduler", cluster.scheduler_address]
        else:
            cluster = None
        try:
            done = run(
                tmp_path / "in",
                tmp_path / name,
                "--payload",
                "0.3",
                "--seed",
                "7",
                "--quiet",
                *how,
                *extra,
            )
        finally:
            if cluster is not None:
                cluster.close()
        assert (done.returncode, done.stdout, done.stderr) == (1, "", "")  # broken.png failed
        runs[name] = (outputs(tmp_path / name), without_seconds(report(tmp_path / name)))
    assert all(runs[name] == runs["one"] for name in runs)

    files, rows = runs["one"]
    pictures = ["a.png", "broken.png", "e.jpg", "sub/b.png", "sub/d16.tif", "sub/deeper/c.pgm"]
    assert [r["file"] for r in rows] == pictures
    assert sorted(files) == [p for p in pictures if p != "broken.png"]
    for r in rows:
        assert (r["method"], r["payload"], r["height"], r["seed"]) == (method, "0.3", "10", "7")
        if r["file"] == "broken.png":
            assert r["error"].startswith(f"Cannot read {tmp_path / 'in' / 'broken.png'}: ")
            continue
        assert r["error"] == ""
        cover = covers.read_cover(tmp_path / "in" / r["file"])
        stego = covers.read_cover(tmp_path / "one" / r["file"])
        n = cover.size
        assert [int(r[c]) for c in ("elements", "used", "bits")] == [n, n, int(0.3 * n)]
        changed = stego.values - cover.values
        assert int(r["changes"]) == np.count_nonzero(changed) and np.abs(changed).max() == 1
        plus, minus = cover.price()
        assert float(r["distortion"]) == pytest.approx(
            plus[changed > 0].sum() + minus[changed < 0].sum(), rel=1e-12
        )
        assert 0.95 < float(r["distortion/bound"]) < 1.6
        assert float(r["distortion/bound"]) == pytest.approx(
            float(r["distortion"]) / float(r["bound"])
        )
    # The report alone reads every message back.
    check_report(tmp_path / "one", 7)


def test_rerun_redoes_only_what_an_interruption_left_undone(tmp_path):
    make_dataset(tmp_path / "in", jpeg=False)
    args = ["--payload", "0.25", "--binary", "--workers", "2", "--quiet"]
    assert run(tmp_path / "in", tmp_path / "whole", *args).returncode == 1
    whole = outputs(tmp_path / "whole")

    # What an interruption can leave: a file written but its row not, a row cut short, a
    # stego file missing, and a temporary file.
    out = tmp_path / "out"
    assert run(tmp_path / "in", out, *args).returncode == 1
    lines = (out / batch.REPORT).read_text().splitlines(keepends=True)
    assert [line.split(",")[0] for line in lines[1:]] == [
        "a.png",
        "broken.png",
        "sub/b.png",
        "sub/d16.tif",
        "sub/deeper/c.pgm",
    ]
    (out / batch.REPORT).write_text(lines[0] + lines[1] + lines[3] + lines[4] + lines[5][:20])
    (out / "sub" / "b.png").unlink()
    (out / "sub" / ".b.png.x.tmp").write_bytes(b"partial")
    stamps = {p: (out / p).stat().st_mtime_ns for p in ["a.png", "sub/d16.tif", "sub/deeper/c.pgm"]}
    time.sleep(0.01)

    done = run(tmp_path / "in", out, *args[:-1])
    assert done.returncode == 1
    assert (
        done.stdout
        == f"2 stego files written, 2 already there, 1 failed; report {out / batch.REPORT}\n"
    )
    # a.png and sub/d16.tif kept their rows; sub/deeper/c.pgm lost its row and is redone
    assert (out / "a.png").stat().st_mtime_ns == stamps["a.png"]
    assert (out / "sub/d16.tif").stat().st_mtime_ns == stamps["sub/d16.tif"]
    assert (out / "sub/deeper/c.pgm").stat().st_mtime_ns != stamps["sub/deeper/c.pgm"]
    assert {k: v for k, v in outputs(out).items() if not k.endswith(".tmp")} == whole
    assert without_seconds(report(out)) == without_seconds(report(tmp_path / "whole"))

    # A rerun with everything done does nothing; other settings replace the files only
    # with --force.
    assert run(tmp_path / "in", out, *args[:-1]).stdout.startswith(
        "0 stego files written, 4 already there, 1 failed"
    )
    assert run(tmp_path / "in", out, *args[:-1], "--seed", "1", "--force").stdout.startswith(
        "4 stego files written, 0 already there"
    )
    check_report(out, 1)


def test_rerun_after_ctrl_c(tmp_path):
    make_dataset(tmp_path / "in", jpeg=False, count=12)
    args = ["--payload", "0.4", "--binary", "--height", "12", "--workers", "1", "--quiet"]
    child = subprocess.Popen(
        [
            sys.executable,
            "-m",
            "quill.command",
            "batch",
            str(tmp_path / "in"),
            str(tmp_path / "out"),
            *args,
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    log = tmp_path / "out" / batch.REPORT
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and child.poll() is None:
        if log.exists() and log.read_text().count("\n") >= 3:
            break
        time.sleep(0.01)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    interrupted = child.returncode == 130
    if interrupted:
        assert err == "Interrupted.\n"
        assert 0 < len(report(tmp_path / "out")) < 17
    done = run(tmp_path / "in", tmp_path / "out", *args[:-1])
    assert done.returncode == 1
    assert run(tmp_path / "in", tmp_path / "whole", *args).returncode == 1
    assert outputs(tmp_path / "out") == outputs(tmp_path / "whole")
    assert without_seconds(report(tmp_path / "out")) == without_seconds(report(tmp_path / "whole"))


def workers_marked(mark: str) -> list[int]:
    """The processes whose environment holds QUILL_TEST_MARK=mark."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"QUILL_TEST_MARK={mark}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except (OSError, ValueError):
            continue
    return found


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
def test_sigterm_ends_the_worker_processes_and_a_rerun_completes(tmp_path):
    make_dataset(tmp_path / "in", jpeg=False, count=24)
    args = ["--payload", "0.4", "--binary", "--height", "14", "--workers", "2", "--quiet"]
    mark = str(tmp_path)
    child = subprocess.Popen(
        [sys.executable, "-m", "quill.command", "batch", tmp_path / "in", tmp_path / "out", *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, QUILL_TEST_MARK=mark),
    )
    log = tmp_path / "out" / batch.REPORT
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and child.poll() is None:
        if log.exists() and log.read_text().count("\n") >= 3:
            break
        time.sleep(0.01)
    running = child.poll() is None
    if running:
        assert len(workers_marked(mark)) >= 3  # the batch, the fork server, the workers
    child.send_signal(signal.SIGTERM)
    out, err = child.communicate(timeout=60)
    if child.returncode != 1:  # (1: the batch was done, broken.png failed)
        assert (child.returncode, out, err) == (-signal.SIGTERM, "", "")
    # the workers end with the batch (a worker in the middle of a file ends at once)
    deadline = time.monotonic() + 60
    while workers_marked(mark) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert workers_marked(mark) == []
    assert not list((tmp_path / "out").rglob("*.tmp"))
    assert run(tmp_path / "in", tmp_path / "out", *args[:-1]).returncode == 1
    assert run(tmp_path / "in", tmp_path / "whole", *args).returncode == 1
    assert outputs(tmp_path / "out") == outputs(tmp_path / "whole")
    assert without_seconds(report(tmp_path / "out")) == without_seconds(report(tmp_path / "whole"))


def children(pid: int) -> list[int]:
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
def test_a_killed_worker_ends_the_batch_in_one_line_and_a_rerun_completes(tmp_path):
    make_dataset(tmp_path / "in", jpeg=False, count=24)
    args = ["--payload", "0.4", "--binary", "--height", "14", "--workers", "2", "--quiet"]
    child = subprocess.Popen(
        [sys.executable, "-m", "quill.command", "batch", tmp_path / "in", tmp_path / "out", *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    # the workers are the children of the batch's fork server
    workers, deadline = [], time.monotonic() + 60
    while not workers and child.poll() is None and time.monotonic() < deadline:
        for server in children(child.pid):
            with open(f"/proc/{server}/cmdline", "rb") as f:
                if b"forkserver" in f.read():
                    workers = children(server)
        time.sleep(0.01)
    if not workers:
        child.communicate(timeout=60)
        pytest.skip("the batch ended before its workers were seen")
    os.kill(workers[0], signal.SIGKILL)
    out, err = child.communicate(timeout=60)
    if child.returncode != 1:  # (1: the batch was done, broken.png failed)
        assert (child.returncode, out, err) == (
            5,
            "",
            "A worker process ended abruptly (killed, or out of memory); the same command goes "
            "on from there.\n",
        )
    assert run(tmp_path / "in", tmp_path / "out", *args[:-1]).returncode == 1
    assert run(tmp_path / "in", tmp_path / "whole", *args).returncode == 1
    # (a worker killed while it wrote leaves its temporary file: no signal reaches it)
    done = {k: v for k, v in outputs(tmp_path / "out").items() if not k.endswith(".tmp")}
    assert done == outputs(tmp_path / "whole")
    assert without_seconds(report(tmp_path / "out")) == without_seconds(report(tmp_path / "whole"))


def test_simulator_and_plot_over_payloads(tmp_path):
    pytest.importorskip("matplotlib")
    make_dataset(tmp_path / "in", jpeg=False)
    done = run(
        tmp_path / "in",
        tmp_path / "out",
        "--payload",
        "0.1",
        "0.4",
        "--simulate",
        "--quiet",
        "--plot",
        tmp_path / "plot.png",
    )
    assert (done.returncode, done.stderr) == (1, "")
    rows = report(tmp_path / "out")
    assert {(r["payload"], r["method"]) for r in rows} == {
        ("0.1", "ternary-simulated"),
        ("0.4", "ternary-simulated"),
    }
    assert sorted(outputs(tmp_path / "out")) == sorted(
        f"p{p}-h10/{f}"
        for p in ["0.1", "0.4"]
        for f in ["a.png", "sub/b.png", "sub/d16.tif", "sub/deeper/c.pgm"]
    )
    ratios = [float(r["distortion/bound"]) for r in rows if not r["error"]]
    assert (
        len(ratios) == 8 and 0.85 < np.mean(ratios) < 1.15
    )  # simulated changes cost the bound on average
    with Image.open(tmp_path / "plot.png") as im:
        assert im.format == "PNG" and im.size == (640, 400)


@pytest.mark.parametrize("extra", [[], ["--binary"]])
def test_simulated_rows_give_the_bound_of_the_whole_cover_bit_for_bit(tmp_path, extra):
    # The simulator's own expected distortion is the bound: the same lambda search over
    # the same prices as ternary_bound's (binary_bound's over the cheaper changes).
    make_dataset(tmp_path / "in", jpeg=True)
    run(tmp_path / "in", tmp_path / "out", "--payload", "0.3", "--simulate", "-q", *extra)
    rows = [r for r in report(tmp_path / "out") if not r["error"]]
    assert {r["file"] for r in rows} == {
        "a.png",
        "sub/b.png",
        "sub/deeper/c.pgm",
        "sub/d16.tif",
        "e.jpg",
    }
    for r in rows:
        cover = covers.read_cover(tmp_path / "in" / r["file"])
        n, m = int(r["elements"]), int(r["bits"])
        plus, minus = cover.price(None, r["cost"], m / n)
        whole = (
            quill.binary_bound(np.minimum(plus, minus), m)
            if extra
            else quill.ternary_bound(plus, minus, m)
        )
        assert r["bound"] == repr(whole), r["file"]


def test_batch_refusals(tmp_path, capsys):
    assert (
        cli.main(["batch", str(tmp_path / "none"), str(tmp_path / "out"), "--payload", "0.2"]) == 2
    )
    assert capsys.readouterr().err == f"{tmp_path / 'none'} is not a folder.\n"
    make_dataset(tmp_path / "in", jpeg=False)
    assert (
        cli.main(["batch", str(tmp_path / "in"), str(tmp_path / "in" / "."), "--payload", "1"]) == 2
    )
    assert capsys.readouterr().err.startswith("OUT_DIR must not be IN_DIR")
    # An OUT_DIR inside IN_DIR is not taken for covers on a rerun.
    for _ in range(2):
        args = ["batch", str(tmp_path / "in"), str(tmp_path / "in" / "stego"), "--payload", "0.2"]
        assert cli.main(args + ["--binary", "--workers", "2"]) == 1
    assert [r["file"] for r in report(tmp_path / "in" / "stego")] == [
        "a.png",
        "broken.png",
        "sub/b.png",
        "sub/d16.tif",
        "sub/deeper/c.pgm",
    ]
    out = capsys.readouterr().out.splitlines()
    assert out[1].startswith("0 stego files written, 4 already there, 1 failed")
    shutil.rmtree(tmp_path / "in" / "stego")
    # Binary payloads above 1/2 are embedded without the library's warning (in a process of
    # its own: pytest would catch the warning in this one).
    for how in [["--workers", "2"], ["--local-cluster", "1"]]:
        argv = [tmp_path / "in", tmp_path / "half", "--payload", "0.7", "--binary", "-q", *how]
        done = subprocess.run(
            [sys.executable, "-m", "quill.command", "batch", *map(str, argv)],
            capture_output=True,
            text=True,
        )
        assert (done.returncode, done.stderr) == (1, "")
        shutil.rmtree(tmp_path / "half")
    if importlib.util.find_spec("distributed"):
        done = run(tmp_path / "in", tmp_path / "none", "--payload", "0.2", "--scheduler", "bad:::")
        assert (done.returncode, done.stdout) == (4, "")
        assert done.stderr.startswith("Cannot reach the Dask scheduler at bad:::: ")
    # Extras that are missing say what to install.
    for module, args, text in [
        ("distributed", ["--local-cluster", "2"], batch.MSG_NEED_DASK),
        ("matplotlib", ["--plot", str(tmp_path / "p.png")], plot.MSG_NEED_PLOT),
    ]:
        with pytest.MonkeyPatch.context() as m:
            m.setitem(sys.modules, module, None)
            done = run(tmp_path / "in", tmp_path / "extra", "--payload", "0.2", *args)
        assert (done.returncode, done.stdout, done.stderr) == (4, "", text + "\n")
    # The simulator has no matrix: several heights would give the same files again.
    done = run(
        tmp_path / "in", tmp_path / "sim", "--payload", "0.2", "--simulate", "--height", "8", "10"
    )
    assert (done.returncode, done.stdout) == (2, "")
    assert (
        done.stderr == "--simulate draws the changes without a matrix: give one --height at most.\n"
    )


def test_reruns_keep_the_rows_of_every_stego_file_still_there(tmp_path, monkeypatch):
    make_dataset(tmp_path / "in", jpeg=False)
    out = tmp_path / "out"
    quick = ["--binary", "--simulate", "--workers", "2", "-q"]

    def kept():
        return sorted((r["stego"], r["payload"]) for r in report(out) if not r["error"])

    pictures = ["a.png", "sub/b.png", "sub/d16.tif", "sub/deeper/c.pgm"]
    nested = lambda p: [(f"p{p}-h10/{f}", p) for f in pictures]  # noqa: E731
    assert run(tmp_path / "in", out, "--payload", "0.1", "0.2", *quick).returncode == 1
    # options before the positionals; the 0.2 files are there already
    done = run("--payload", "0.2", "0.3", *quick[:-1], tmp_path / "in", out)
    assert done.stdout.startswith("4 stego files written, 4 already there, 2 failed")
    assert kept() == sorted(nested("0.1") + nested("0.2") + nested("0.3"))
    # one payload writes the files at their own paths; other settings replace them with --force
    run(tmp_path / "in", out, "--payload", "0.4", *quick)
    assert run(tmp_path / "in", out, "--payload", "0.5", *quick).returncode == 2
    run(tmp_path / "in", out, "--payload", "0.5", "--force", *quick)
    assert kept() == sorted(
        nested("0.1") + nested("0.2") + nested("0.3") + [(f, "0.5") for f in pictures]
    )
    # rows go with their files; the failed rows are those of the last run only
    shutil.rmtree(out / "p0.1-h10")
    (out / "p0.2-h10" / "a.png").unlink()
    run(tmp_path / "in", out, "--payload", "0.5", *quick)
    assert kept() == sorted(nested("0.2")[1:] + nested("0.3") + [(f, "0.5") for f in pictures])
    assert [r["payload"] for r in report(out) if r["error"]] == ["0.5"]
    # a report written before the stego column: each row's file is found where it went
    rows, rows_kept = report(out), kept()
    old = [c for c in batch.COLUMNS if c != "stego"]
    with open(out / batch.REPORT, "w", newline="") as f:
        w = csv.DictWriter(f, old, extrasaction="ignore", lineterminator="\n")
        w.writeheader()
        w.writerows(rows)
    done = run(tmp_path / "in", out, "--payload", "0.5", *quick[:-1])
    assert done.stdout.startswith("0 stego files written, 4 already there, 1 failed")
    assert kept() == rows_kept

    # A batch that does nothing leaves no report, and an earlier report as it was.
    import distributed

    def unreachable(*args, **kw):
        raise OSError("Timed out trying to connect to tcp://127.0.0.1:1 after 20 s")

    monkeypatch.setattr(distributed, "Client", unreachable)
    before = (out / batch.REPORT).read_bytes()
    for folder in [tmp_path / "none", out]:
        done = run(
            tmp_path / "in", folder, "--payload", "0.6", "-f", "--scheduler", "tcp://127.0.0.1:1"
        )
        assert done.returncode == 4 and done.stderr.startswith("Cannot reach the Dask scheduler")
    assert not (tmp_path / "none").exists()
    assert (out / batch.REPORT).read_bytes() == before
    (tmp_path / "empty").mkdir()
    done = run(tmp_path / "empty", tmp_path / "nothing", "--payload", "0.1")
    assert done.stdout.startswith("0 stego files written, 0 already there, 0 failed")
    assert not (tmp_path / "nothing" / batch.REPORT).exists()


def test_plot_keeps_jpeg_and_pictures_apart_and_says_what_the_dots_are(tmp_path):
    pytest.importorskip("matplotlib")
    row = dict.fromkeys(batch.COLUMNS, "")
    rows = [
        dict(row, file=f, payload=p, height=h, method="ternary", **{"distortion/bound": r})
        for f, p, h, r in [
            ("a.png", "0.1", "10", "1.1"),
            ("b.tif", "0.1", "10", "1.3"),
            ("c.jpg", "0.1", "10", "2.0"),
            ("a.png", "0.2", "10", "1.0"),
            ("c.jpg", "0.2", "8", "1.5"),
        ]
    ]
    rows.append(dict(row, file="d.png", payload="0.2", height="10", error="Cannot read d.png"))
    by_payload, lines = plot.series(rows)
    assert by_payload and lines == {
        ("picture", 10): [(0.1, 1.1), (0.1, 1.3), (0.2, 1.0)],
        ("JPEG", 10): [(0.1, 2.0)],
        ("JPEG", 8): [(0.2, 1.5)],
    }
    assert plot.draw(rows, tmp_path / "p.png") == [
        "h = 8, JPEG",
        "h = 10, PNG, TIFF, BMP, PGM",
        "h = 10, JPEG",
        "small dot: one file",
        "large dot: mean over the files",
    ]


def smooth_covers(root, jpeg):
    """Small covers of a sky: a gradient with noise of under a grey level."""
    root.mkdir()
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:64, 0:80]
    sky = np.clip(np.rint(150 + 0.6 * y + 0.2 * x + rng.normal(0, 0.5, y.shape)), 0, 255)
    Image.fromarray(sky.astype(np.uint8)).save(root / "sky.pgm")
    Image.fromarray(textured_picture(64, 64, seed=4)).save(root / "texture.png")
    if jpeg:
        Image.fromarray(sky.astype(np.uint8)).save(root / "sky.jpg", quality=75)


@pytest.mark.parametrize(
    "extra, payloads",
    [
        ([], ["0.001", "0.01", "0.3"]),
        (["--height", "4", "7"], ["0.002", "0.05"]),
        (["--binary", "--height", "4", "10"], ["0.001", "0.01"]),
        (["--unit", "bpnzac"], ["0.01", "0.4"]),  # the JPEG file alone
    ],
)
def test_low_payloads_take_a_keyed_prefix_that_the_report_reads_back(tmp_path, extra, payloads):
    jpeg = "bpnzac" in extra
    if jpeg:
        pytest.importorskip("jpeglib")
    smooth_covers(tmp_path / "in", jpeg)
    done = run(
        tmp_path / "in", tmp_path / "out", "--payload", *payloads, "--seed", "3", "-q", *extra
    )
    rows = check_report(tmp_path / "out", 3)
    if jpeg:  # the pictures are refused the unit, and only they
        assert {r["file"] for r in rows if r["error"]} == {"sky.pgm", "texture.png"}
        rows = [r for r in rows if r["file"] == "sky.jpg"]
    else:
        assert done.returncode == 0
    assert not any(r["error"] for r in rows)
    prefixes = 0
    for r in rows:
        cover = covers.read_cover(tmp_path / "in" / r["file"])
        n, used, m, h = (int(r[c]) for c in ("elements", "used", "bits", "height"))
        assert n == cover.size and m <= used <= n
        ternary = r["method"] == "ternary"
        layers = [k for k in map(int, r["layers"].split("+")) if k]
        # the whole cover when its bits allow, else a prefix that each layer fits
        assert all(-(-used // k) <= 2 ** (h - 2) for k in layers)
        assert (used == n) == (n <= m * 2 ** (h - 2) // (2 if ternary else 1) and used == n)
        prefixes += used < n
        # the bound and the ratio stay over the whole cover
        plus, minus = cover.price()
        whole = (
            quill.ternary_bound(plus, minus, m)
            if ternary
            else quill.binary_bound(np.minimum(plus, minus), m)
        )
        assert float(r["bound"]) == pytest.approx(whole, rel=1e-9)
        stego = covers.read_cover(tmp_path / "out" / r["stego"]).values
        changed = stego - cover.values
        if used < n:
            outside = np.ones(n, dtype=bool)
            outside[order.keyed_order(n, int(r["order_seed"]), used)] = False
            assert not changed[outside].any()
        assert float(r["distortion"]) == pytest.approx(
            plus[changed > 0].sum() + minus[changed < 0].sum(), rel=1e-12
        )
    assert prefixes > 0


def test_prefixes_halve_down_to_one_element_per_bit_then_name_the_height(monkeypatch):
    tried = []

    def too_long(values, plus, minus, bits, h, seed, ternary, max_memory):
        tried.append(values.size)
        raise batch.Failure(
            "Cannot generate matrix for this payload. Choose a higher constraint height.",
            5,
            "cannotGenerate",
        )

    monkeypatch.setattr(batch.embedding, "embed", too_long)
    n, m = 100_000, 10
    values, prices = np.zeros(n, dtype=np.int32), np.ones(n)
    with pytest.raises(batch.Failure) as e:
        batch.embed_file(values, prices, prices, np.ones(m, dtype=np.uint8), 10, 1, True)
    # 0.9 * m * 2**(h-3) first, then halves, down to m elements
    assert tried == [1152, 576, 288, 144, 72, 36, 18, 10]
    assert "--height" in str(e.value) and "constraint height" not in str(e.value)
    # the whole cover first where evenly split layers fit it; binary from its exact floor
    for size, ternary, first in [(1280, True, 1280), (n, False, 2560)]:
        tried.clear()
        with pytest.raises(batch.Failure):
            bits = np.ones(m, dtype=np.uint8)
            batch.embed_file(values[:size], prices, prices, bits, 10, 1, ternary)
        assert tried == [first >> k for k in range(12) if first >> k >= m]


def test_damaged_stego_files_are_redone(tmp_path):
    make_dataset(tmp_path / "in", jpeg=False)
    args = ["--payload", "0.2", "--binary", "--workers", "2", "-q"]
    run(tmp_path / "in", tmp_path / "whole", *args)
    out = tmp_path / "out"
    run(tmp_path / "in", out, *args)
    with open(out / "a.png", "r+b") as f:
        f.truncate(500)
    data = bytearray((out / "sub" / "b.png").read_bytes())
    data[-20] ^= 1  # same size, other bytes
    (out / "sub" / "b.png").write_bytes(data)
    done = run(tmp_path / "in", out, *args[:-1])
    assert done.stdout.startswith("2 stego files written, 2 already there, 1 failed")
    assert outputs(out) == outputs(tmp_path / "whole")
    assert [r["sha256"] for r in report(out)] == [r["sha256"] for r in report(tmp_path / "whole")]
    for r in report(out):
        if not r["error"]:
            data = (out / r["stego"]).read_bytes()
            assert (int(r["size"]), r["sha256"]) == (len(data), hashlib.sha256(data).hexdigest())


def test_a_rerun_with_other_settings_needs_force_and_leaves_no_file_undescribed(tmp_path):
    make_dataset(tmp_path / "in", jpeg=False)
    out = tmp_path / "out"
    quick = ["--binary", "--workers", "2", "-q"]
    run(tmp_path / "in", out, "--payload", "0.4", "--seed", "1", *quick)
    before = outputs(out), (out / batch.REPORT).read_bytes()
    done = run(tmp_path / "in", out, "--payload", "0.2", "--seed", "1", *quick)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == (
        f"{out} holds 4 stego files made with other settings (a.png: binary, payload 0.4 bpe, "
        "hill, h = 10, seed 1); --force replaces them.\n"
    )
    assert (outputs(out), (out / batch.REPORT).read_bytes()) == before
    # Files that fail at the new settings lose the stego files of the old ones.
    done = run(tmp_path / "in", out, "--payload", "0.2", "--unit", "bpnzac", "--force", *quick)
    assert done.returncode == 1
    rows = check_report(out, 0)
    assert all(r["error"] for r in rows) and outputs(out) == {}
    # A rerun that writes other paths keeps the earlier files and their rows.
    run(tmp_path / "in", out, "--payload", "0.4", "--seed", "1", *quick)
    run(tmp_path / "in", out, "--payload", "0.1", "0.2", "--seed", "1", *quick)
    rows = check_report(out, 1)
    assert sorted({r["payload"] for r in rows if not r["error"]}) == ["0.1", "0.2", "0.4"]


def test_plot_axis_is_what_varies(tmp_path):
    row = dict.fromkeys(batch.COLUMNS, "")

    def rows(*points):
        return [
            dict(row, file="a.png", payload=p, height=h, method=m, **{"distortion/bound": "1.1"})
            for p, h, m in points
        ]

    assert plot.series(rows(("0.1", "10", "ternary-simulated")))[0]  # a single point: payload
    assert plot.series(rows(("0.1", "10", "ternary"), ("0.2", "10", "ternary")))[0]
    assert not plot.series(rows(("0.1", "8", "ternary"), ("0.1", "10", "ternary")))[0]
    pytest.importorskip("matplotlib")
    labels = plot.draw(
        rows(("0.1", "10", "ternary-simulated"), ("0.2", "10", "ternary-simulated")),
        tmp_path / "p.png",
    )
    assert labels[0] == "hill" or "h =" not in labels[0]


def test_a_small_memory_budget_gives_the_same_files(tmp_path, monkeypatch):
    # each worker's share of the budget goes to its embedder, which keeps to it in its
    # bounded mode; the files stay what they are without a budget
    make_dataset(tmp_path / "in", jpeg=False)
    runs = {}
    for budget in [None, 1 << 18]:
        monkeypatch.setattr(batch, "memory_budget", lambda workers: budget)
        out = tmp_path / str(budget)
        for ternary in [[], ["--binary"]]:
            run(tmp_path / "in", out / "t", "--payload", "0.3", "--threads", "-q", *ternary)
            runs.setdefault(budget, []).append(outputs(out / "t"))
            shutil.rmtree(out)
    assert runs[None] == runs[1 << 18] and all(runs[None])


def test_worker_processes_leave_the_callers_thread_counts_as_they_were(tmp_path, monkeypatch):
    """The workers get one BLAS/OpenMP thread each; the caller's environment is as before,
    with its own settings kept and none added."""
    for name in batch._THREAD_COUNTS:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("OMP_NUM_THREADS", "3")
    make_dataset(tmp_path / "in", jpeg=False)
    done = run(tmp_path / "in", tmp_path / "out", "--payload", "0.3", "--workers", "2", "-q")
    assert done.returncode == 1 and len(report(tmp_path / "out")) == 5  # broken.png failed
    assert os.environ["OMP_NUM_THREADS"] == "3"
    assert [n for n in batch._THREAD_COUNTS if n in os.environ] == ["OMP_NUM_THREADS"]
