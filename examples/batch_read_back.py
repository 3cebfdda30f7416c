import csv
import hashlib
import sys
from pathlib import Path

import numpy as np

import quill
from quill.command.covers import read_cover
from quill.command.order import keyed_order


def read_back(out_dir, row):
    """The message bits of one row of OUT_DIR/report.csv, from its stego file and columns."""
    path = Path(out_dir, row["stego"])
    data = path.read_bytes()
    assert (len(data), hashlib.sha256(data).hexdigest()) == (int(row["size"]), row["sha256"])
    values = read_cover(path).values  # the cover elements, as quill reads them
    n, used, seed = values.size, int(row["used"]), int(row["order_seed"])
    h = int(row["height"])
    m1, m2 = map(int, row["layers"].split("+"))
    if row["method"].startswith("ternary") and used == n:  # the whole cover, in its own order
        return quill.extract_ternary(values, (m1, m2), h, seed=seed)
    where = keyed_order(n, seed, used)  # else the first `used` elements of the keyed order
    if row["method"].startswith("ternary"):
        return quill.extract_ternary(values[where], (m1, m2), h, seed=seed)
    return quill.extract(values[where] & 1, m2, h)  # binary: plane 0


def message_sha256(bits):
    return hashlib.sha256(np.packbits(bits).tobytes()).hexdigest()


if __name__ == "__main__":
    out_dir = sys.argv[1]
    with open(Path(out_dir, "report.csv"), newline="") as f:
        for row in csv.DictReader(f):
            if row["error"] or row["method"].endswith("-simulated"):
                continue
            bits = read_back(out_dir, row)
            ok = message_sha256(bits) == row["message_sha256"]
            print(
                f"{row['stego']}: {bits.size} bits in {row['used']} of {row['elements']}"
                f" elements, {'the message' if ok else 'WRONG BITS'}"
            )
