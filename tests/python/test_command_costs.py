"""The cost functions in the `quill` command: --cost for hide and batch, the cost in the
header, SI-UNIWARD's one-step compression and batch payloads per non-zero AC coefficient."""

import csv

import numpy as np
import pytest
from PIL import Image

import quill
from helpers import textured_picture
from quill.command import batch, cli, container, covers, plot, prices

pytestmark = pytest.mark.skipif(
    not hasattr(quill, "embed_ternary"), reason="quill lacks quill.embed_ternary"
)


@pytest.fixture(autouse=True)
def cheap_scrypt(monkeypatch):
    monkeypatch.setenv(container.ENV_SCRYPT, "4")


def run(capsys, *argv):
    status = cli.main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def grey_jpeg(path, rows=96, cols=120, seed=5, quality=85):
    pytest.importorskip("jpeglib")
    Image.fromarray(textured_picture(rows, cols, seed=seed)).save(path, quality=quality)
    return path


COVERS = {
    "grey.png": lambda p: Image.fromarray(textured_picture(96, 112, seed=1)).save(p),
    "colour.png": lambda p: Image.fromarray(textured_picture(64, 80, 3, seed=2)).save(p),
    "alpha.png": lambda p: Image.fromarray(textured_picture(64, 80, 4, seed=2)).save(p),
    "deep.png": lambda p: Image.fromarray(textured_picture(96, 112, seed=6, top=65535)).save(p),
    "grey.jpg": grey_jpeg,
    "colour.jpg": lambda p: (
        pytest.importorskip("jpeglib"),
        Image.fromarray(textured_picture(96, 96, 3, seed=3)).save(p, quality=90),
    ),
}
ROUND_TRIPS = [
    ("grey.png", "hill"),
    ("grey.png", "s-uniward"),
    ("colour.png", "wow"),
    ("grey.png", "mipod"),
    ("colour.png", "mipod"),
    ("grey.jpg", "j-uniward"),
    ("colour.jpg", "uerd"),
    ("colour.jpg", None),  # JPEG's default: j-uniward
    ("grey.png", None),  # pictures' default: hill
]


@pytest.mark.parametrize("name, cost", ROUND_TRIPS)
def test_each_cost_hides_and_reveals(tmp_path, capsys, name, cost):
    cover = tmp_path / name
    COVERS[name](cover)
    out = tmp_path / ("s" + cover.suffix)
    asked = ["--cost", cost] if cost else []
    status, said, err = run(capsys, "hide", cover, out, "-k", "k", "--text", "ok", *asked)
    used = cost or ("j-uniward" if name.endswith(".jpg") else "hill")
    assert (status, err) == (0, "") and said.rstrip().endswith(f"h = 10, {used})")
    stego, before = covers.read_cover(out).values, covers.read_cover(cover).values
    assert 0 < np.count_nonzero(stego != before) and np.abs(stego - before).max() == 1
    assert run(capsys, "reveal", out, "-k", "k", "-v") == (
        0,
        "ok\n",
        f"quill: a text of 2 bytes (cost {used})\n",
    )


def test_the_cost_asked_for_prices_the_jpeg_cover(tmp_path):
    jpeglib = pytest.importorskip("jpeglib")
    grey_jpeg(tmp_path / "c.jpg")
    cover = covers.read_cover(tmp_path / "c.jpg")
    seen = []
    price = cover.price
    cover.price = lambda *a: seen.append(a[1]) or price(*a)
    container.hide(cover, b"k", container.KIND_TEXT, b"x", cost="uerd")
    assert seen == ["uerd"]
    jpeg = jpeglib.read_dct(str(tmp_path / "c.jpg"))
    want_plus, want_minus = quill.costs.uerd(jpeg.Y, jpeg.qt[0])
    plus, minus = price(None, "uerd")
    np.testing.assert_array_equal(plus, want_plus[:, :, prices.AC].reshape(-1))
    np.testing.assert_array_equal(minus, want_minus[:, :, prices.AC].reshape(-1))


def test_jpeg_ac_prices_keep_the_command_rules():
    """The AC part of the cost's full arrays, with +-1023 closed outwards and a component
    without AC coefficients closed altogether."""
    table = np.arange(1, 65, dtype=np.uint16).reshape(8, 8)
    blocks = np.random.default_rng(1).integers(-3, 4, (3, 4, 8, 8)).astype(np.int16)
    blocks[1, 2, 3, 4], blocks[2, 0, 2, 2] = 1023, -1023
    for cost, price in (("j-uniward", quill.costs.j_uniward), ("uerd", quill.costs.uerd)):
        full_plus, full_minus = price(blocks, table)
        plus, minus = prices.jpeg_ac_prices(blocks, table, cost=cost)
        top, bottom = (1 * 4 + 2) * 63 + 8 * 3 + 4 - 1, (2 * 4 + 0) * 63 + 8 * 2 + 2 - 1
        assert np.isinf(plus[top]) and np.isinf(minus[bottom])
        finite = np.isfinite(plus) & np.isfinite(minus)
        assert finite.sum() == plus.size - 2
        np.testing.assert_array_equal(plus[finite], full_plus[:, :, prices.AC].reshape(-1)[finite])
        np.testing.assert_array_equal(
            minus[finite], full_minus[:, :, prices.AC].reshape(-1)[finite]
        )
        some = np.array([top, 5, 0, 700, 5])
        for whole, part in zip((plus, minus), prices.jpeg_ac_prices(blocks, table, some, cost)):
            assert np.array_equal(part, whole[some])
    flat = np.zeros_like(blocks)
    flat[:, :, 0, 0] = 40
    assert np.isinf(prices.jpeg_ac_prices(flat, table)).all()


def _unrounded_dct(precover, table):
    """DCT(P - 128) / q per 8 x 8 block, the picture extended by its last row and column."""
    rows, cols = precover.shape
    p = np.pad(precover.astype(float), ((0, -rows % 8), (0, -cols % 8)), mode="edge") - 128
    k = np.arange(8)
    t = np.cos((2 * k[None, :] + 1) * k[:, None] * np.pi / 16) / 2
    t[0] /= np.sqrt(2)
    b = p.reshape(p.shape[0] // 8, 8, p.shape[1] // 8, 8).transpose(0, 2, 1, 3)
    return np.einsum("km,abmn,ln->abkl", t, b, t) / table


def test_si_uniward_compresses_and_moves_towards_the_precover(tmp_path, capsys):
    jpeglib = pytest.importorskip("jpeglib")
    precover = textured_picture(90, 101, seed=11)  # neither side a multiple of 8
    Image.fromarray(precover).save(tmp_path / "p.png")
    out = tmp_path / "s.jpg"
    status, said, err = run(
        capsys, "hide", tmp_path / "p.png", out, "-k", "k", "--text", "side", "--cost",
        "si-uniward", "--quality", "80",
    )  # fmt: skip
    assert (status, err) == (0, "") and said.rstrip().endswith("si-uniward)")
    assert run(capsys, "reveal", out, "-k", "k") == (0, "side\n", "")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["p.png", "s.jpg"]
    # libjpeg's table at that quality, as Pillow writes it
    Image.fromarray(precover).save(tmp_path / "pillow.jpg", quality=80)
    table = jpeglib.read_dct(str(tmp_path / "pillow.jpg")).qt[0]
    stego = jpeglib.read_dct(str(out))
    assert np.array_equal(stego.qt[0], table) and np.array_equal(prices.quality_table(80), table)
    with Image.open(out) as im:
        assert (im.size, im.mode) == ((101, 90), "L")
    d = _unrounded_dct(precover, table)
    cover = np.round(d)
    y = np.array(stego.Y)
    moved = y != cover
    assert 0 < moved.sum() and not moved[:, :, 0, 0].any()  # DC is no cover element
    # each change goes one step from the rounded value to the other side of the precover's
    assert np.array_equal(np.sign(y - cover)[moved], np.sign(d - cover)[moved])
    assert np.abs(y - cover).max() == 1


# The modes where the rounding of an integer precover often ends on a half: a move there
# is forbidden.
TIE_MODES = [(0, 0), (0, 4), (4, 0), (4, 4)]


def check_side_informed(planes, tables, cover_blocks, stego_blocks):
    """Each component of a side-informed stego file against its own precover plane: the
    cover is the rounding of the plane's unrounded coefficients, and every change goes one
    step from there towards them, never at a tie of TIE_MODES nor in DC; the number of ties
    seen in those modes (0 when none)."""
    ties = 0
    for plane, table, cover, y in zip(planes, tables, cover_blocks, stego_blocks):
        d = _unrounded_dct(plane, table)
        near = np.abs(np.abs(d - np.floor(d)) - 0.5) <= 1e-6
        # halves to even, as the cost rounds
        assert np.array_equal(cover, np.where(near, 2 * np.round(d / 2), np.round(d)))
        moved = y != cover
        assert not moved[:, :, 0, 0].any() and np.abs(y - cover).max() <= 1
        assert np.array_equal(np.sign(y - cover)[moved], np.sign(d - cover)[moved])
        for k, l in TIE_MODES:
            tie = np.abs(np.abs(d - cover)[:, :, k, l] - 0.5) <= 1e-6
            ties += int(tie.sum())
            assert not (moved[:, :, k, l] & tie).any()
    return ties


def test_si_uniward_colour_precover(tmp_path, capsys):
    """An RGB precover: a YCbCr 4:4:4 JPEG file, Y priced from its plane with the luminance
    table, Cb and Cr from theirs with the chrominance table (libjpeg's, as Pillow writes
    them); one message over the three, each change one step towards its plane's own
    unrounded coefficients."""
    jpeglib = pytest.importorskip("jpeglib")
    rgb = textured_picture(75, 90, 3, seed=12)
    Image.fromarray(rgb).save(tmp_path / "p.png")
    out = tmp_path / "s.jpg"
    text = "x" * 300
    status, said, err = run(
        capsys, "hide", tmp_path / "p.png", out, "-k", "k", "--text", text, "--cost",
        "si-uniward", "--quality", "85",
    )  # fmt: skip
    assert (status, err) == (0, "") and said.rstrip().endswith("si-uniward)")
    assert run(capsys, "reveal", out, "-k", "k") == (0, text + "\n", "")
    Image.fromarray(rgb).save(tmp_path / "pillow.jpg", quality=85, subsampling=0)
    qt = jpeglib.read_dct(str(tmp_path / "pillow.jpg")).qt
    with Image.open(tmp_path / "pillow.jpg") as im:
        pillow_error = np.abs(np.asarray(im, dtype=float) - rgb).mean()
    tables = [prices.quality_table(85), prices.chrominance_table(85), prices.chrominance_table(85)]
    stego = jpeglib.read_dct(str(out))
    assert np.array_equal(stego.qt, qt) and np.array_equal(qt[[0, 1, 1]], np.stack(tables))
    assert list(stego.quant_tbl_no) == [0, 1, 1] and (stego.samp_factor == 1).all()
    with Image.open(out) as im:
        assert (im.size, im.mode) == ((90, 75), "RGB")
        # the same picture, as near to the precover as Pillow's own compression
        assert np.abs(np.asarray(im, dtype=float) - rgb).mean() < 1.2 * pillow_error
    planes = np.array(Image.fromarray(rgb).convert("YCbCr"))
    planes = [planes[:, :, c] for c in range(3)]
    cover = covers.precover_cover(covers.read_cover(tmp_path / "p.png"), 85, "p.png")
    blocks = [np.array(c) for c in (stego.Y, stego.Cb, stego.Cr)]
    split = np.cumsum([63 * b.shape[0] * b.shape[1] for b in blocks])[:-1]
    cover_blocks = []
    for b, ac in zip(blocks, np.split(cover.values, split)):
        c = b.copy()
        c.reshape(-1, 64)[:, 1:] = ac.reshape(-1, 63)
        cover_blocks.append(c)
    check_side_informed(planes, tables, cover_blocks, blocks)
    changed = [int((b != c).sum()) for b, c in zip(blocks, cover_blocks)]
    assert all(n > 0 for n in changed)  # the message is spread over all three components


def test_colour_jpeg_cover_is_one_cover_of_its_components(tmp_path):
    """A colour JPEG cover (J-UNIWARD, UERD): its elements are the AC coefficients of Y, Cb
    and Cr in turn, each component priced alone with its own table, and one message goes
    over all of them (its capacity counts them all), its changes falling where the prices
    are lowest, in any component."""
    jpeglib = pytest.importorskip("jpeglib")
    for sampling in (0, 2):  # 4:4:4 and 4:2:0
        path = tmp_path / f"c{sampling}.jpg"
        Image.fromarray(textured_picture(80, 96, 3, seed=4)).save(
            path, quality=85, subsampling=sampling
        )
        jpeg = jpeglib.read_dct(str(path))
        parts = [np.array(c) for c in (jpeg.Y, jpeg.Cb, jpeg.Cr)]
        tables = [jpeg.qt[jpeg.quant_tbl_no[i]] for i in range(3)]
        cover = covers.read_cover(path)
        assert cover.size == cover.changeable == sum(63 * p.shape[0] * p.shape[1] for p in parts)
        for cost in ("j-uniward", "uerd"):
            plus, minus = cover.price(None, cost)
            alone = [prices.jpeg_ac_prices(p, t, None, cost) for p, t in zip(parts, tables)]
            assert np.array_equal(plus, np.concatenate([a[0] for a in alone]))
            assert np.array_equal(minus, np.concatenate([a[1] for a in alone]))
        # the changes fall where the prices are lowest, in whichever component
        stego, _ = container.hide(cover, b"k", container.KIND_TEXT, b"y" * 100, cost="j-uniward")
        split = np.cumsum([63 * p.shape[0] * p.shape[1] for p in parts])[:-1]
        changes = [
            int((a != b).sum())
            for a, b in zip(np.split(stego, split), np.split(cover.values, split))
        ]
        # at 4:2:0 the few chroma coefficients, of coarser steps, may get none
        assert all(n > 0 for n in changes[: 3 if sampling == 0 else 1]), changes


def test_a_file_made_before_the_cost_byte_still_reveals(tmp_path, capsys):
    COVERS["grey.png"](tmp_path / "c.png")
    cover = covers.read_cover(tmp_path / "c.png")
    # code 0: the header's zero byte and the associated data of files made before
    stego, _ = container.hide(cover, b"k", container.KIND_TEXT, b"old", code=0)
    cover.save(stego, tmp_path / "old.png")
    assert run(capsys, "reveal", tmp_path / "old.png", "-k", "k", "-v") == (
        0,
        "old\n",
        "quill: a text of 3 bytes (cost not recorded)\n",
    )
    # the cost is bound to the message: a header claiming another cost opens nothing
    stego, _ = container.hide(cover, b"k", container.KIND_TEXT, b"new", cost="wow")
    cover.save(stego, tmp_path / "new.png")
    real = container._associated
    container._associated = lambda *a: real(*a[:-1], container.COST_CODES["hill"])
    try:
        assert run(capsys, "reveal", tmp_path / "new.png", "-k", "k")[0] == 1
    finally:
        container._associated = real


def test_the_cost_byte_and_the_help_come_from_the_cost_table(capsys):
    # the numbers that stego files hold: a new cost takes a new number, none is renumbered
    assert container.COST_CODES == {
        "hill": 1,
        "s-uniward": 2,
        "wow": 3,
        "mipod": 4,
        "j-uniward": 5,
        "uerd": 6,
        "si-uniward": 7,
    }
    assert container.COST_NAMES == {v: k for k, v in container.COST_CODES.items()}
    assert prices.listed(("a",)) == "a (default)"
    assert prices.listed(("a", "b", "c")) == "a (default), b or c"
    for command in ("hide", "batch"):
        with pytest.raises(SystemExit):
            cli.main([command, "--help"])
        text = " ".join(capsys.readouterr().out.split())
        assert "hill (default), s-uniward, wow or mipod for pictures" in text
        assert "j-uniward (default) or uerd for JPEG files" in text


REFUSED = [
    ("grey.png", "o.png", ["--cost", "j-uniward"], "--cost j-uniward prices JPEG files"),
    ("grey.jpg", "o.jpg", ["--cost", "s-uniward"], "--cost s-uniward prices pictures"),
    ("deep.png", "o.png", ["--cost", "wow"], "--cost wow prices 8-bit pictures"),
    ("deep.png", "o.jpg", ["--cost", "si-uniward", "--quality", "9"], "--cost si-uniward co"),
    ("grey.png", "o.png", ["--quality", "80"], "--quality is the JPEG quality of --cost"),
    ("grey.png", "o.png", ["--cost", "si-uniward", "--quality", "80"], "--cost si-uniward wr"),
    ("grey.png", "o.jpg", ["--cost", "si-uniward"], "--cost si-uniward needs --quality"),
    ("alpha.png", "o.jpg", ["--cost", "si-uniward", "--quality", "9"], "--cost si-uniward co"),
    ("grey.jpg", "o.jpg", ["--cost", "si-uniward", "--quality", "80"], "--cost si-uniward co"),
    ("grey.png", "o.jpg", ["--cost", "si-uniward", "--quality", "0"], "usage:"),
    ("grey.png", "o.jpg", ["--cost", "block-energy"], "usage:"),
]


@pytest.mark.parametrize("name, out, extra, said", REFUSED)
def test_bad_cost_combinations_are_refused(tmp_path, capsys, name, out, extra, said):
    COVERS[name](tmp_path / name)
    argv = ["hide", tmp_path / name, tmp_path / out, "-k", "k", "--text", "x", *extra]
    try:
        status, printed, err = run(capsys, *argv)
    except SystemExit as e:  # argparse's refusal: its usage, then one line of error
        status, (printed, err) = e.code, capsys.readouterr()
        assert err.strip().splitlines()[-1].startswith("quill hide: error: argument --")
    else:
        assert err.count("\n") == 1
    assert status == 2 and printed == "" and err.startswith(said)
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]


def test_batch_payload_per_non_zero_ac_coefficient(tmp_path, capsys):
    folder = tmp_path / "in"
    folder.mkdir()
    grey_jpeg(folder / "a.jpg", 128, 128, seed=1)
    grey_jpeg(folder / "b.jpg", 96, 160, seed=2, quality=70)
    COVERS["grey.png"](folder / "c.png")
    status, said, _ = run(
        capsys, "batch", folder, tmp_path / "out", "--payload", "0.4", "--unit", "bpnzac",
        "--cost", "uerd", "--workers", "2", "-q",
    )  # fmt: skip
    assert status == 1  # the picture has no non-zero AC coefficients to count
    with open(tmp_path / "out" / "report.csv", newline="") as f:
        rows = {r["file"]: r for r in csv.DictReader(f)}
    for name in ("a.jpg", "b.jpg"):
        r = rows[name]
        nzac = int(np.count_nonzero(covers.read_cover(folder / name).values))
        assert (r["unit"], r["cost"], r["error"]) == ("bpnzac", "uerd", "")
        assert int(r["bits"]) == round(0.4 * nzac)
        assert 1 <= float(r["distortion/bound"]) < 1.5
        assert (
            run(capsys, "hide", folder / name, tmp_path / "x.jpg", "-k", "k", "--text", "")[0] == 0
        )
        (tmp_path / "x.jpg").unlink()
    assert rows["c.png"]["error"].startswith("bits per non-zero AC coefficient are a unit of JPEG")
    assert rows["c.png"]["cost"] == "hill"
    # one payload and one height: against the payload, a line per height, labelled with the cost
    labels = plot.draw(list(rows.values()), tmp_path / "p.png")
    assert labels[0] == "h = 10, uerd"


def test_batch_simulation_uses_the_cost(tmp_path, capsys):
    """--simulate draws from the cost's prices: its distortion is near the bound computed
    from those prices, and far from what the other cost's prices give."""
    folder = tmp_path / "in"
    folder.mkdir()
    Image.fromarray(textured_picture(128, 128, seed=4)).save(folder / "c.png")
    found = {}
    for cost in ("wow", "mipod"):
        out = tmp_path / cost
        args = ["--payload", "0.3", "--unit", "bpp", "--cost", cost, "--simulate", "-q"]
        assert run(capsys, "batch", folder, out, *args)[0] == 0
        with open(out / "report.csv", newline="") as f:
            (row,) = csv.DictReader(f)
        assert (row["unit"], row["cost"], row["bits"]) == ("bpp", cost, str(round(0.3 * 128**2)))
        cover = covers.read_cover(folder / "c.png")
        plus, minus = cover.price(None, cost, int(row["bits"]) / cover.size)
        bound = quill.ternary_bound(plus, minus, int(row["bits"]))
        assert float(row["bound"]) == pytest.approx(bound, rel=1e-12)
        found[cost] = float(row["distortion"])
    assert found["wow"] != found["mipod"]


def test_batch_refuses_two_costs_of_one_kind(tmp_path, capsys):
    (tmp_path / "in").mkdir()
    status, _, err = run(
        capsys, "batch", tmp_path / "in", tmp_path / "out", "--payload", "0.1", "--cost",
        "wow", "mipod",
    )  # fmt: skip
    assert status == 2 and err.startswith("--cost takes one cost per kind of cover")


def _blocks_of(path):
    """The coefficient blocks of every component of a JPEG file, and its tables in
    component order."""
    jpeglib = pytest.importorskip("jpeglib")
    jpeg = jpeglib.read_dct(str(path))
    parts = [jpeg.Y] + ([jpeg.Cb, jpeg.Cr] if jpeg.has_chrominance else [])
    tables = [jpeg.qt[jpeg.quant_tbl_no[i]] for i in range(len(parts))]
    return [np.array(p) for p in parts], tables


def test_side_informed_batch_reads_back_row_by_row(tmp_path, capsys):
    """A side-informed data set of grey and colour precovers at two qualities and two
    payloads: each row's stego file gives back its message from the report and the seed,
    its payload is counted on the cover's own non-zero AC coefficients, each change goes
    one step towards the precover's plane (never at a tie), and the cover JPEG kept for
    each quality is the file that hide compresses the precover into."""
    pytest.importorskip("jpeglib")
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    Image.fromarray(textured_picture(72, 90, seed=21)).save(folder / "g.png")
    Image.fromarray(textured_picture(64, 81, 3, seed=22)).save(folder / "sub" / "c.tif")
    out = tmp_path / "out"
    args = ["--cost", "si-uniward", "--quality", "75", "90", "--payload", "0.2", "0.4"]
    args += ["--unit", "bpnzac", "--seed", "3", "--workers", "2", "-q"]
    assert run(capsys, "batch", folder, out, *args) == (0, "", "")
    with open(out / "report.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert sorted((r["file"], r["quality"], r["payload"]) for r in rows) == [
        (f, q, p) for f in ("g.png", "sub/c.tif") for q in ("75", "90") for p in ("0.2", "0.4")
    ]
    ties = 0
    for r in rows:
        q, name = int(r["quality"]), r["file"].rsplit(".", 1)[0] + ".jpg"
        assert (r["cost"], r["unit"], r["error"]) == ("si-uniward", "bpnzac", "")
        assert r["stego"] == f"q{q}-p{r['payload']}-h10/{name}"
        kept = out / "covers" / f"q{q}" / name
        precover = covers.read_cover(folder / r["file"])
        cover = covers.precover_cover(precover, q, r["file"])
        # the cover file is what hide's writer makes of the unchanged coefficients
        cover.save(cover.values, tmp_path / "hide.jpg")
        assert kept.read_bytes() == (tmp_path / "hide.jpg").read_bytes()
        assert np.array_equal(covers.read_cover(kept).values, cover.values)
        stego = covers.read_cover(out / r["stego"])
        assert int(r["bits"]) == round(float(r["payload"]) * np.count_nonzero(cover.values))
        # the report's columns read the message back, as for every batch
        assert np.array_equal(batch.read_back(stego.values, r), batch_message(r["file"], r))
        changed = stego.values - cover.values
        plus, minus = cover.price()
        assert int(r["changes"]) == np.count_nonzero(changed)
        assert float(r["distortion"]) == pytest.approx(
            plus[changed > 0].sum() + minus[changed < 0].sum(), rel=1e-12
        )
        blocks, tables = _blocks_of(out / r["stego"])
        cover_blocks, cover_tables = _blocks_of(kept)
        assert all(np.array_equal(a, b) for a, b in zip(tables, cover_tables))
        planes = covers.precover_planes(precover, r["file"])
        ties += check_side_informed(planes, tables, cover_blocks, blocks)
    assert ties > 0  # the tie rule was put to the test
    # hide at the same quality writes a file of the same kind: the same tables and blocks,
    # its changes +-1 from the kept cover
    for q in (75, 90):
        target = tmp_path / f"h{q}.jpg"
        argv = ["hide", folder / "sub" / "c.tif", target, "-k", "k", "--text", "hi"]
        assert run(capsys, *argv, "--cost", "si-uniward", "--quality", q)[0] == 0
        (ours, our_tables), (kept, kept_tables) = (
            _blocks_of(p) for p in (target, out / "covers" / f"q{q}" / "sub" / "c.jpg")
        )
        assert all(np.array_equal(a, b) for a, b in zip(our_tables, kept_tables))
        assert all(np.abs(a.astype(int) - b).max() <= 1 for a, b in zip(ours, kept))
    # a second run finds every file done; a lost cover file has its jobs redone
    assert run(capsys, "batch", folder, out, *args[:-1]) == (
        0,
        f"0 stego files written, 8 already there, 0 failed; report {out / 'report.csv'}\n",
        "",
    )
    (out / "covers" / "q90" / "g.jpg").unlink()
    said = run(capsys, "batch", folder, out, *args[:-1])[1]
    assert said.startswith("2 stego files written, 6 already there")
    assert (out / "covers" / "q90" / "g.jpg").read_bytes() == kept_bytes(folder / "g.png", 90)


def kept_bytes(precover, quality):
    cover = covers.precover_cover(covers.read_cover(precover), quality, "p")
    cover.save(cover.values, precover.parent.parent / "again.jpg")
    return (precover.parent.parent / "again.jpg").read_bytes()


def batch_message(file, row):
    """The message of a batch of seed 3, checked against the report's digest of it."""
    bits = batch.message_bits(3, file, int(row["bits"]))
    assert batch.message_digest(bits) == row["message_sha256"]
    return bits


SIDE_REFUSED = [
    (["--cost", "si-uniward"], "--cost si-uniward needs --quality"),
    (["--quality", "80"], "--quality is the JPEG quality of --cost si-uniward"),
    (["--cost", "si-uniward", "hill", "--quality", "80"], "--cost takes one cost per kind"),
]


@pytest.mark.parametrize("extra, said", SIDE_REFUSED)
def test_side_informed_batch_refusals(tmp_path, capsys, extra, said):
    folder = tmp_path / "in"
    folder.mkdir()
    COVERS["grey.png"](folder / "a.png")
    status, printed, err = run(
        capsys, "batch", folder, tmp_path / "out", "--payload", "0.1", *extra
    )
    assert (status, printed) == (2, "") and err.startswith(said)
    assert not (tmp_path / "out").exists()


def test_side_informed_batch_rows_of_files_it_cannot_compress(tmp_path, capsys):
    """A JPEG file, a 16-bit picture and a picture with alpha get rows with the reason;
    two precovers that would share a JPEG name are refused before anything is done."""
    folder = tmp_path / "in"
    folder.mkdir()
    for name, file in (
        ("grey.jpg", "photo.jpg"),
        ("deep.png",) * 2,
        ("alpha.png",) * 2,
        ("grey.png",) * 2,
    ):
        COVERS[name](folder / file)
    status, _, _ = run(capsys, "batch", folder, tmp_path / "out", "--payload", "0.1",
                       "--cost", "si-uniward", "--quality", "80", "-q")  # fmt: skip
    assert status == 1
    with open(tmp_path / "out" / "report.csv", newline="") as f:
        errors = {r["file"]: r["error"] for r in csv.DictReader(f)}
    assert errors["grey.png"] == ""
    assert errors["photo.jpg"].startswith(
        "--cost si-uniward compresses a picture; photo.jpg is a JPEG"
    )
    assert errors["deep.png"].endswith("deep.png has 16-bit samples.")
    assert errors["alpha.png"].endswith("alpha.png has an alpha channel.")
    COVERS["grey.png"](folder / "grey.tif")
    status, printed, err = run(capsys, "batch", folder, tmp_path / "two", "--payload", "0.1",
                               "--cost", "si-uniward", "--quality", "80")  # fmt: skip
    assert (status, printed, err) == (
        2, "", "grey.png and grey.tif would both be compressed into grey.jpg; rename one.\n"
    )  # fmt: skip
