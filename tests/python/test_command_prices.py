"""The `quill` command's pricing of a few elements, against the whole cover, and weak covers."""

import os

import numpy as np
import pytest
from PIL import Image

import quill
from helpers import textured_picture
from quill.command import batch, cli, container, covers, order, prices

needs_ternary = pytest.mark.skipif(
    not hasattr(quill, "embed_ternary"), reason="quill lacks quill.embed_ternary"
)


@pytest.fixture(autouse=True)
def cheap_scrypt(monkeypatch):
    monkeypatch.setenv(container.ENV_SCRYPT, "10")


def _rgba():
    x = textured_picture(30, 41, 4, seed=6)
    x[:, :, 3] = 255  # a plain alpha plane
    return x


# name, samples, top: shorter than the margin in both axes or one, grey and colour, 16-bit
PICTURES = [
    ("1x1", np.array([[7]], dtype=np.uint8), 255),
    ("2x3", np.array([[0, 255, 9], [3, 3, 200]], dtype=np.uint8), 255),
    ("5x40 colour", textured_picture(5, 40, 3, seed=1), 255),
    ("37x53", textured_picture(37, 53, seed=2), 255),
    ("rgba", _rgba(), 255),
    ("16-bit", textured_picture(25, 31, seed=3, top=65535), 65535),
]


@pytest.mark.parametrize("name, x, top", PICTURES, ids=[p[0] for p in PICTURES])
def test_a_few_samples_priced_alone_cost_what_the_whole_picture_says(name, x, top):
    plus, minus = prices.picture_prices(x, top)
    rng = np.random.default_rng(1)
    # corners and edges (where the borders' mirroring matters), then samples anywhere,
    # some twice
    planes = x.shape[2] if x.ndim == 3 else 1
    rows, cols = x.shape[:2]
    corners = [(r, c) for r in {0, rows - 1} for c in {0, cols - 1}]
    where = [(r * cols + c) * planes + k for r, c in corners for k in range(planes)]
    where = np.array(where + list(rng.integers(0, x.size, 40)) + where[:2])
    some_plus, some_minus = prices.picture_prices(x, top, where)
    assert np.array_equal(some_plus, plus.reshape(-1)[where])
    assert np.array_equal(some_minus, minus.reshape(-1)[where])
    # each channel's windows alone, whatever the choice between windows and the whole
    flat = x if x.ndim == 3 else x[:, :, None]
    for k in range(planes):
        r, c = np.divmod(np.arange(rows * cols)[::3], cols)
        if not prices.constant_channels(flat[:, :, k])[0]:
            assert np.array_equal(
                prices.window_prices(flat[:, :, k], r, c), prices.hill(flat[:, :, k])[r, c]
            )
    constant = prices.constant_channels(x)
    assert constant.tolist() == [name in ("1x1",)] * (planes - 1) + [name in ("1x1", "rgba")]
    changes = np.isfinite(plus) | np.isfinite(minus)
    assert changes.reshape(-1, planes)[:, constant].sum() == 0
    assert changes.reshape(-1, planes)[:, ~constant].all()


@needs_ternary
@pytest.mark.parametrize("ternary", [True, False])
def test_hide_with_a_few_elements_priced_is_hide_with_all_priced(tmp_path, monkeypatch, ternary):
    # A short text in a cover many times its prefix: the order's prefix comes from a bound
    # on the keys, the prices from windows around its elements. Both must give what the
    # whole sorted order and the prices of every element give (as hide made them before),
    # so that the receiver, which finds the prefix the same way, reads the same elements.
    x = textured_picture(200, 300, 3, seed=5)
    Image.fromarray(x).save(tmp_path / "c.png")
    cover = covers.read_cover(tmp_path / "c.png")
    salts = []

    def hide():
        fixed = iter(salts[:])
        monkeypatch.setattr(container.os, "urandom", lambda k: next(fixed))
        return container.hide(cover, b"key", container.KIND_TEXT, b"fast", ternary=ternary)

    salts.append(os.urandom(container.SALT_BYTES))
    real = prices.channel_prices
    monkeypatch.setattr(
        prices,
        "channel_prices",
        lambda ch, cost=prices.HILL, rows=None, cols=None: (
            real(ch, cost) if rows is None else prices.window_prices(ch, rows, cols, cost)
        ),
    )
    priced = []
    price = cover.price
    cover.price = lambda where=None, *rest: priced.append(len(where)) or price(where, *rest)
    fast, hidden = hide()
    assert priced == [hidden.elements] and 8 * hidden.elements < cover.size

    monkeypatch.setattr(prices, "channel_prices", real)
    whole = price()
    cover.price = lambda where=None, *_: (whole[0][where], whole[1][where])
    monkeypatch.setattr(
        container, "keyed_order", lambda n, seed, count: order.keyed_order(n, seed)[:count]
    )
    full, _ = hide()
    assert np.array_equal(fast, full) and np.count_nonzero(fast != cover.values) > 0
    monkeypatch.undo()
    monkeypatch.setenv(container.ENV_SCRYPT, "10")
    cover.save(fast, tmp_path / "s.png")
    assert container.reveal(covers.read_cover(tmp_path / "s.png"), b"key") == (
        container.KIND_TEXT,
        b"fast",
    )


def test_jpeg_elements_priced_alone_cost_what_the_whole_cover_says(tmp_path):
    pytest.importorskip("jpeglib")
    x = textured_picture(40, 56, 3, seed=8)
    x[:24] = x[0, 0]  # flat blocks without AC coefficients at the top
    Image.fromarray(x).save(tmp_path / "c.jpg", quality=90)
    cover = covers.read_cover(tmp_path / "c.jpg")
    plus, minus = cover.price()
    where = np.random.default_rng(2).integers(0, cover.size, 300)
    some_plus, some_minus = cover.price(where)
    assert np.array_equal(some_plus, plus[where]) and np.array_equal(some_minus, minus[where])
    assert 0 < cover.flat(where).sum() < where.size


def _flat_but_a_strip(rows, cols):
    x = np.full((rows, cols), 128, np.uint8)
    x[:, :3] = textured_picture(rows, 3, seed=1)
    return x


def _constant(rows, cols, channels=0):
    return np.full((rows, cols, channels) if channels else (rows, cols), 77, np.uint8)


def _plain_alpha(rows, cols):
    x = textured_picture(rows, cols, 4, seed=2)
    x[:, :, 3] = 255
    return x


# name, picture, file suffix, whether hide warns, capacity in bytes (None: from the elements)
WEAK = [
    ("textured", lambda: textured_picture(120, 160, seed=1), ".png", False, None),
    ("flat but a strip", lambda: _flat_but_a_strip(120, 160), ".png", True, None),
    (
        "gradient",
        lambda: (np.add.outer(np.arange(120), np.arange(160)) // 12 + 60).astype(np.uint8),
        ".png",
        True,
        None,
    ),
    ("plain alpha", lambda: _plain_alpha(80, 100), ".png", False, container.capacity(3 * 8000)),
    ("constant", lambda: _constant(120, 160), ".png", None, 0),
    ("constant jpeg", lambda: _constant(64, 64, 3), ".jpg", None, 0),
]


@needs_ternary
@pytest.mark.parametrize("name, make, suffix, warns, room", WEAK, ids=[w[0] for w in WEAK])
def test_weak_covers_are_named(tmp_path, capsys, name, make, suffix, warns, room):
    if suffix == ".jpg":
        pytest.importorskip("jpeglib")
    x = make()
    Image.fromarray(x).save(tmp_path / ("c" + suffix))
    cover, out = tmp_path / ("c" + suffix), tmp_path / ("s" + suffix)
    assert cli.main(["capacity", str(cover), "-q"]) == 0
    said = int(capsys.readouterr().out)
    assert said == (container.capacity(x.size) if room is None else room)
    status = cli.main(["hide", str(cover), str(out), "--key", "k", "--text", "hello there"])
    _, err = capsys.readouterr()
    if warns is None:  # nothing can change, not even for an empty text
        assert status == 3 and "holds at most 0 bytes" in err
        assert cli.main(["hide", str(cover), str(out), "--key", "k", "--text", ""]) == 3
        return
    assert status == 0
    assert (err.startswith("Warning: ") and f"fall in flat areas of {cover}" in err) == warns
    assert cli.main(["reveal", str(out), "--key", "k"]) == 0
    assert capsys.readouterr().out == "hello there\n"
    stego = np.array(Image.open(out))
    if x.ndim == 3:
        assert np.array_equal(stego[:, :, 3], x[:, :, 3])  # a plain alpha plane stays plain
    # quiet: no warning either
    assert cli.main(["hide", str(cover), str(out), "-qf", "--key", "k", "--text", "hi"]) == 0
    assert capsys.readouterr() == ("", "")


def test_batch_flags_weak_covers(tmp_path):
    (tmp_path / "in").mkdir()
    Image.fromarray(textured_picture(64, 80, seed=1)).save(tmp_path / "in" / "textured.png")
    Image.fromarray(_flat_but_a_strip(64, 80)).save(tmp_path / "in" / "weak.png")
    Image.fromarray(_plain_alpha(40, 50)).save(tmp_path / "in" / "alpha.png")
    assert (
        cli.main(["batch", str(tmp_path / "in"), str(tmp_path / "out"), "--payload", "0.3", "-q"])
        == 0
    )
    rows = {r["file"]: r for r in batch.read_report(tmp_path / "out" / batch.REPORT)}
    assert rows["textured.png"]["weak"] == "" and rows["alpha.png"]["weak"] == ""
    assert 0.1 < float(rows["weak.png"]["weak"]) <= 1
    # the payload counts the elements that can change: not the plain alpha plane
    assert int(rows["alpha.png"]["bits"]) == int(0.3 * 3 * 40 * 50)
    stego = np.array(Image.open(tmp_path / "out" / "alpha.png"))
    assert (stego[:, :, 3] == 255).all()
    # A report written before the column keeps its rows.
    text = (tmp_path / "out" / batch.REPORT).read_text().splitlines()
    cut = batch.COLUMNS.index("weak")
    old = [",".join(line.split(",")[:cut] + line.split(",")[cut + 1 :]) for line in text]
    (tmp_path / "out" / batch.REPORT).write_text("\n".join(old) + "\n")
    assert [r["weak"] for r in batch.read_report(tmp_path / "out" / batch.REPORT)] == [""] * 3
