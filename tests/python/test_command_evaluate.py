"""`quill evaluate`: P_E per scheme of a batch, the feature cache, its reruns and interruptions."""

import contextlib
import csv
import hashlib
import io
import signal
import subprocess
import sys
import time
import types

import numpy as np
import pytest
from PIL import Image

from helpers import textured_picture
from quill.command import cli, evaluate
from quill.command.errors import count


def quill(*argv):
    """`quill` in this process, with its exit status and what it printed."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main([*map(str, argv)])
    return types.SimpleNamespace(returncode=status, stdout=out.getvalue(), stderr=err.getvalue())


def make_batch(root, pictures=4, jpegs=4, size=32, payloads=("0.1", "0.4"), extra=()):
    """IN_DIR of small grey pictures and JPEG files, and a batch of it at two payloads."""
    source = root / "in"
    source.mkdir()
    for i in range(pictures):
        Image.fromarray(textured_picture(size, size, seed=i)).save(source / f"p{i:02}.png")
    for i in range(jpegs):
        picture = textured_picture(size, size, seed=100 + i)
        Image.fromarray(picture).save(source / f"j{i:02}.jpg", quality=85)
    done = quill("batch", source, root / "out", "--payload", *payloads, "--seed", "1", "-q", *extra)
    assert done.returncode == 0, done.stderr
    return source, root / "out"


def result(out):
    with open(out / evaluate.RESULT, newline="") as f:
        return list(csv.DictReader(f))


def cache_files(out):
    return {p: p.stat().st_mtime_ns for p in sorted((out / evaluate.CACHE).rglob("*.npz"))}


def test_evaluate_gives_each_scheme_and_reuses_its_cache(tmp_path):
    source, out = make_batch(tmp_path)
    done = quill("evaluate", out, "--covers", source, "--splits", "3", "--workers", "2")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert (
        done.stdout.splitlines()[-1]
        == f"features of 24 files computed, 0 cached; 4 ensembles trained; {out / evaluate.RESULT}"
    )
    with open(out / evaluate.RESULT, newline="") as f:
        assert next(csv.reader(f)) == evaluate.COLUMNS
    rows = result(out)
    schemes = [(r["cost"], r["payload"], r["features"], r["pairs"]) for r in rows]
    assert sorted(schemes) == [
        ("hill", "0.1", "srmq1", "4"),
        ("hill", "0.4", "srmq1", "4"),
        ("j-uniward", "0.1", "dctr", "4"),
        ("j-uniward", "0.4", "dctr", "4"),
    ]
    for r in rows:
        assert (r["method"], r["unit"], r["height"], r["splits"], r["error"]) == (
            "ternary",
            "bpe",
            "10",
            "3",
            "",
        )
        pe, spread = float(r["pe"]), float(r["spread"])
        assert 0 <= pe <= 0.5 + spread and spread >= 0
        assert int(r["d_sub"]) >= 1 and int(r["learners"]) >= 1
    # One cache file per file, each keyed by the SHA-256 of its file.
    cached = cache_files(out)
    assert len(cached) == 24
    assert len(list((out / evaluate.CACHE).rglob("ensembles/*.json"))) == 4
    for path in cached:
        rel = path.relative_to(out / evaluate.CACHE)
        name, where, file = rel.parts[0], rel.parts[1], rel.relative_to(*rel.parts[:2])
        data = ((source if where == "in" else out) / str(file)[: -len(".npz")]).read_bytes()
        with np.load(path) as f:
            assert str(f["sha256"]) == hashlib.sha256(data).hexdigest()
            assert f["features"].shape == (evaluate.SETS[name][1],)

    # A rerun computes nothing and gives the same table.
    again = quill("evaluate", out, "--covers", source, "--splits", "3")
    assert again.returncode == 0, again.stderr
    assert "features of 0 files computed, 24 cached; 0 ensembles trained" in again.stdout
    assert cache_files(out) == cached
    assert result(out) == rows

    # A changed stego file is computed again, and only it.
    changed = out / "p0.4-h10" / "p01.png"
    picture = np.array(Image.open(changed))
    picture[5, 5] ^= 1
    Image.fromarray(picture).save(changed)
    again = quill("evaluate", out, "--covers", source, "--splits", "3")
    assert "features of 1 file computed, 23 cached; 1 ensemble trained" in again.stdout
    now = cache_files(out)
    slot = out / evaluate.CACHE / "srmq1" / "out" / "p0.4-h10" / "p01.png.npz"
    assert [p for p in now if now[p] != cached[p]] == [slot]
    with np.load(slot) as f:
        assert str(f["sha256"]) == hashlib.sha256(changed.read_bytes()).hexdigest()


def test_choices_refusals_and_too_few_pairs(tmp_path):
    source, out = make_batch(tmp_path, pictures=4, jpegs=3, payloads=("0.2",))
    other = tmp_path / "other"  # the same names, other pictures
    other.mkdir()
    for f in source.iterdir():
        Image.fromarray(textured_picture(16, 24, seed=1)).save(other / f.name, quality=90)
    cases = [
        (["--covers", source, "--features", "gfr", "--plot", tmp_path / "pe.png"], 1),
        ([], 2),
        (["--covers", source, "--features", "srm", "--features", "srmq1"], 2),
        (["--covers", other], 2),
        (["--covers", tmp_path / "none"], 2),
    ]
    done = [quill("evaluate", out, "--splits", "2", *argv) for argv, _ in cases]
    assert [d.returncode for d in done] == [status for _, status in cases]
    assert [len(d.stderr.splitlines()) for d in done] == [1] * len(cases)
    # Too few pairs: that scheme's row says why, the other is evaluated.
    rows = {r["cost"]: r for r in result(out)}
    assert rows["j-uniward"]["features"] == "gfr"
    assert rows["j-uniward"]["error"].startswith("3 pairs: the ensemble needs at least 4")
    assert rows["j-uniward"]["pe"] == ""
    assert done[0].stderr.startswith("quill: j-uniward, +-1, 0.2 bpe, h = 10: 3 pairs")
    assert rows["hill"]["error"] == "" and 0 <= float(rows["hill"]["pe"]) <= 0.5
    assert (tmp_path / "pe.png").stat().st_size > 0
    assert "give that folder with --covers IN_DIR" in done[1].stderr
    assert done[2].stderr.startswith("--features takes one set per kind of cover")
    assert "--covers names another folder than the batch's IN_DIR" in done[3].stderr
    assert done[4].stderr == f"{tmp_path / 'none'} is not a folder.\n"
    assert (
        quill("evaluate", source).stderr
        == f"{source} holds no report.csv: it is not the OUT_DIR of a batch.\n"
    )


def test_side_informed_covers_come_from_the_batch(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    for i in range(4):
        Image.fromarray(textured_picture(32, 32, seed=i)).save(source / f"p{i}.png")
    args = ["--cost", "si-uniward", "--quality", "80", "--payload", "0.3", "--seed", "1", "-q"]
    assert quill("batch", source, tmp_path / "out", *args).returncode == 0
    done = quill("evaluate", tmp_path / "out", "--splits", "2")
    assert done.returncode == 0, done.stderr
    (row,) = result(tmp_path / "out")
    assert (row["cost"], row["quality"], row["features"], row["pairs"]) == (
        "si-uniward",
        "80",
        "dctr",
        "4",
    )
    covers = sorted(
        p.name
        for p in (tmp_path / "out" / evaluate.CACHE / "dctr" / "out" / "covers" / "q80").iterdir()
    )
    assert covers == [f"p{i}.jpg.npz" for i in range(4)]


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_an_interruption_leaves_whole_cache_files_and_a_rerun_completes(tmp_path, signum):
    source, out = make_batch(tmp_path, pictures=40, jpegs=0, size=96, payloads=("0.2",))
    command = [sys.executable, "-m", "quill.command", "evaluate", out, "--covers", source]
    child = subprocess.Popen(
        [*map(str, command), "--workers", "2", "--quiet"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    folder = out / evaluate.CACHE
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and child.poll() is None:
        if len(list(folder.rglob("*.npz"))) >= 2:
            break
        time.sleep(0.01)
    child.send_signal(signum)
    stdout, stderr = child.communicate(timeout=120)
    if signum == signal.SIGINT:
        assert (child.returncode, stdout, stderr) == (130, "", "Interrupted.\n")
    else:
        assert (child.returncode, stdout, stderr) == (-signal.SIGTERM, "", "")
    assert not (out / evaluate.RESULT).exists()
    assert not [p for p in out.rglob("*") if p.name.endswith(".tmp")]
    cached = list(folder.rglob("*.npz"))
    assert 2 <= len(cached) < 80
    for path in cached:
        with np.load(path) as f:
            assert f["features"].shape == (12753,)
    done = quill(*command[3:], "--splits", "2")
    assert done.returncode == 0, done.stderr
    assert (
        f"features of {count(80 - len(cached), 'file')} computed, {len(cached)} cached"
        in done.stdout
    )


def test_help_names_the_command(capsys):
    assert cli.main(["help"]) == 0
    assert "evaluate" in capsys.readouterr().out
    assert cli.main(["help", "evaluate"]) == 0
    text = " ".join(capsys.readouterr().out.split())
    assert text.startswith("usage: quill evaluate ") and cli.EXAMPLES["evaluate"] in text
    assert "--covers IN_DIR" in text and "--features NAME" in text
