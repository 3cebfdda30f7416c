"""JPEG files written from changed quantised coefficients with the cover's own structure.

The cover's marker segments (APPn, COM, DQT, SOF, DRI, SOS headers...) are copied as they
are, in their order; only the entropy-coded data is coded again, scan by scan with the
cover's scan script and restart interval, and the Huffman tables: the standard tables stay
when the cover has them (and they code every symbol), the others are made optimal for the
new data as libjpeg does when it optimises. Huffman-coded baseline, extended sequential
and progressive files of 8-bit samples are written; others are refused when read.

The coefficients are given in natural order per component, as jpeglib reads them.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

SOI, EOI, SOS, DHT, DRI = 0xD8, 0xD9, 0xDA, 0xC4, 0xDD
SOF_WRITTEN = {0xC0: False, 0xC1: False, 0xC2: True}  # frame marker: progressive
SOF_ALL = set(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}
EOB_LIMIT = 0x7FFF  # longest end-of-band run
CORRECTION_LIMIT = 1000 - 64 + 1  # buffered refinement bits that force a run out
CHUNK = 1 << 15  # blocks coded at a time
PIECE = 1 << 20  # codes packed at a time


class Damaged(Exception):
    """The file does not have a JPEG file's structure."""


class Unsupported(Exception):
    """A JPEG file of a kind that is not written (arithmetic, lossless, 12-bit...)."""


def _zigzag() -> np.ndarray:
    """Natural (row-major) index of each zig-zag position."""
    order = sorted(
        ((r, c) for r in range(8) for c in range(8)),
        key=lambda p: (p[0] + p[1], p[0] if (p[0] + p[1]) % 2 else p[1]),
    )
    return np.array([r * 8 + c for r, c in order])


ZIGZAG = _zigzag()


def _standard(bits, first, all_symbols=None):
    """A standard table: code counts per length, and its symbols (the longest codes take the
    remaining symbols in increasing order)."""
    values = list(first)
    if all_symbols is not None:
        values += sorted(set(all_symbols) - set(first))
    return tuple(bits), tuple(values)


_AC_SYMBOLS = [0x00, 0xF0] + [(r << 4) | s for r in range(16) for s in range(1, 11)]
STANDARD_TABLES = {
    _standard([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], range(12)),
    _standard([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], range(12)),
    _standard(
        [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D],
        bytes.fromhex(
            "0102030004110512213141061351610722711432" "8191a1082342b1c11552d1f02433627282"
        ),
        _AC_SYMBOLS,
    ),
    _standard(
        [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77],
        bytes.fromhex(
            "0001020311040521310612415107617113223281"
            "08144291a1b1c109233352f0156272d10a162434"
            "e125f1"
        ),
        _AC_SYMBOLS,
    ),
}


@dataclass
class Table:
    """One Huffman table definition of a DHT segment."""

    kind: int  # 0 DC, 1 AC
    slot: int
    bits: tuple  # number of codes of each length 1..16
    values: tuple

    def codes(self):
        """Code and length of each symbol (length 0: the table has no code for it)."""
        code, length = np.zeros(256, dtype=np.int64), np.zeros(256, dtype=np.int64)
        c, at = 0, 0
        for size, n in enumerate(self.bits, 1):
            for v in self.values[at : at + n]:
                code[v], length[v] = c, size
                c += 1
            at += n
            c <<= 1
        return code, length


@dataclass
class Frame:
    """What a frame header says: the kind of coding, the size and the components."""

    progressive: bool
    height: int
    width: int
    components: list  # (id, h, v) in frame order
    blocks: list  # (rows, columns) of blocks of each component


@dataclass
class Scan:
    """A scan header (kept as it is) and what it says."""

    header: bytes
    components: list  # frame indices
    dc: list  # table index per component (into JpegFile.tables), -1 when unused
    ac: list
    ss: int
    se: int
    ah: int
    al: int
    restart: int
    progressive: bool


@dataclass
class JpegFile:
    """The parts of a JPEG file: its segments in order as (marker, payload), where the
    payload of a DHT segment is the list of its tables (indices into ``tables``) and that
    of an SOS segment its Scan; and the bytes after EOI."""

    parts: list
    frame: Frame
    tables: list
    scans: list
    trailer: bytes


def parse(data: bytes) -> JpegFile:
    """The structure of a JPEG file; Damaged when its markers, lengths, tables or restart
    markers are not those of a whole file, Unsupported for a kind that is not written."""
    if data[:2] != b"\xff\xd8":
        raise Damaged
    parts, tables, scans, frame = [], [], [], None
    current = {}  # (kind, slot) -> index of the defining table
    restart, at, n = 0, 2, len(data)
    while True:
        if at + 2 > n or data[at] != 0xFF:
            raise Damaged
        while at < n and data[at] == 0xFF:  # fill bytes
            at += 1
        if at >= n:
            raise Damaged
        marker = data[at]
        at += 1
        if marker == EOI:
            break
        if marker in (0x00, 0x01, SOI) or 0xD0 <= marker <= 0xD7 or at + 2 > n:
            raise Damaged
        length = int.from_bytes(data[at : at + 2], "big")
        if length < 2 or at + length > n:
            raise Damaged
        body = data[at + 2 : at + length]
        at += length
        if marker in SOF_ALL:
            if frame is not None:
                raise Damaged
            frame = _frame(marker, body)
            parts.append((marker, body))
        elif marker == DHT:
            parts.append((marker, _tables(body, tables, current)))
        elif marker == DRI:
            if len(body) != 2:
                raise Damaged
            restart = int.from_bytes(body, "big")
            parts.append((marker, body))
        elif marker == SOS:
            if frame is None:
                raise Damaged
            scan = _scan(body, frame, current, restart)
            at = _skip_entropy(data, at, _restarts(frame, scan))
            scans.append(scan)
            parts.append((marker, scan))
        else:
            parts.append((marker, body))
    if frame is None or not scans:
        raise Damaged
    return JpegFile(parts, frame, tables, scans, data[at:])


def _frame(marker: int, body: bytes) -> Frame:
    if marker not in SOF_WRITTEN:
        raise Unsupported
    if len(body) < 6:
        raise Damaged
    precision, height, width, count = body[0], *np.frombuffer(body[1:5], ">u2"), body[5]
    height, width = int(height), int(width)
    if len(body) != 6 + 3 * count or count not in (1, 3, 4):
        raise Damaged
    if precision != 8 or height == 0:
        raise Unsupported
    components = [
        (body[6 + 3 * i], body[7 + 3 * i] >> 4, body[7 + 3 * i] & 15) for i in range(count)
    ]
    if any(not (1 <= h <= 4 and 1 <= v <= 4) for _, h, v in components):
        raise Damaged
    hmax, vmax = max(c[1] for c in components), max(c[2] for c in components)
    blocks = [
        (-(-(-(-height * v // vmax)) // 8), -(-(-(-width * h // hmax)) // 8))
        for _, h, v in components
    ]
    return Frame(SOF_WRITTEN[marker], height, width, components, blocks)


def _tables(body: bytes, tables: list, current: dict) -> list:
    """The indices of the tables that a DHT segment defines."""
    defined, at = [], 0
    while at < len(body):
        if at + 17 > len(body):
            raise Damaged
        kind, slot = body[at] >> 4, body[at] & 15
        bits = tuple(body[at + 1 : at + 17])
        count = sum(bits)
        if kind > 1 or slot > 3 or at + 17 + count > len(body):
            raise Damaged
        values = tuple(body[at + 17 : at + 17 + count])
        current[(kind, slot)] = len(tables)
        defined.append(len(tables))
        tables.append(Table(kind, slot, bits, values))
        at += 17 + count
    return defined


def _scan(body: bytes, frame: Frame, current: dict, restart: int) -> Scan:
    if not body or len(body) != 4 + 2 * body[0]:
        raise Damaged
    count = body[0]
    ids = [c[0] for c in frame.components]
    members, dc, ac = [], [], []
    ss, se, ah, al = (
        body[1 + 2 * count],
        body[2 + 2 * count],
        body[3 + 2 * count] >> 4,
        body[3 + 2 * count] & 15,
    )
    progressive = frame.progressive
    if progressive:
        good = (ss == 0 and se == 0) or (1 <= ss <= se <= 63 and count == 1)
        good = good and al <= 13 and (ah == 0 or ah == al + 1)
    else:
        good = ss == 0 and se == 63 and ah == 0 and al == 0
    if not good or not 1 <= count <= 4:
        raise Damaged
    for i in range(count):
        cid, t = body[1 + 2 * i], body[2 + 2 * i]
        if cid not in ids:
            raise Damaged
        members.append(ids.index(cid))
        uses_dc = ss == 0 and ah == 0
        uses_ac = se > 0
        dc.append(_table_in_use(current, 0, t >> 4) if uses_dc else -1)
        ac.append(_table_in_use(current, 1, t & 15) if uses_ac else -1)
    return Scan(bytes(body), members, dc, ac, ss, se, ah, al, restart, progressive)


def _table_in_use(current: dict, kind: int, slot: int) -> int:
    if (kind, slot) not in current:
        raise Damaged
    return current[(kind, slot)]


def _units(frame: Frame, scan: Scan) -> int:
    """Number of MCUs (blocks for a scan of one component) that a scan codes."""
    if len(scan.components) == 1:
        rows, columns = frame.blocks[scan.components[0]]
        return rows * columns
    hmax = max(c[1] for c in frame.components)
    vmax = max(c[2] for c in frame.components)
    return -(-frame.height // (8 * vmax)) * -(-frame.width // (8 * hmax))


def _restarts(frame: Frame, scan: Scan) -> int:
    return (-(-_units(frame, scan) // scan.restart) - 1) if scan.restart else 0


def _skip_entropy(data: bytes, at: int, restarts: int) -> int:
    """The end of a scan's entropy-coded data, which must hold ``restarts`` restart
    markers in sequence and end at a marker."""
    n, seen = len(data), 0
    while True:
        at = data.find(b"\xff", at)
        if at < 0 or at + 1 >= n:
            raise Damaged
        following = data[at + 1]
        if following == 0x00:
            at += 2
        elif 0xD0 <= following <= 0xD7:
            if following != 0xD0 + seen % 8:
                raise Damaged
            seen += 1
            at += 2
        elif following == 0xFF:
            at += 1
        else:
            break
    if seen != restarts:
        raise Damaged
    return at


# Writing


def write(cover: JpegFile, components: list) -> bytes:
    """The file: ``cover``'s structure around the coefficients ``components`` (one array
    of blocks × 8 × 8 per frame component, natural order)."""
    frame = cover.frame
    zz = []
    for (rows, columns), c in zip(frame.blocks, components):
        c = np.asarray(c)
        if c.shape != (rows, columns, 8, 8):
            raise ValueError("the coefficients do not fit the frame")
        zz.append(c.reshape(rows, columns, 64)[:, :, ZIGZAG].astype(np.int32))
    items = [_scan_items(frame, s, zz) for s in cover.scans]
    counts = np.zeros(len(cover.tables) * 256, dtype=np.int64)
    for table, symbol, *_ in items:
        coded = table >= 0
        index = table[coded].astype(np.int64) * 256 + symbol[coded]
        counts += np.bincount(index, minlength=counts.size)
    counts = counts.reshape(-1, 256)
    tables = []
    for t, count in zip(cover.tables, counts):
        used = count > 0
        if used.any() and (
            (t.bits, t.values) not in STANDARD_TABLES or (t.codes()[1][used] == 0).any()
        ):
            t = Table(t.kind, t.slot, *optimal_table(count))
        tables.append(t)
    codes = [t.codes() for t in tables]
    out = [b"\xff\xd8"]
    scans = iter(items)
    for marker, body in cover.parts:
        if marker == DHT:
            body = b"".join(
                bytes([tables[i].kind << 4 | tables[i].slot, *tables[i].bits, *tables[i].values])
                for i in body
            )
        elif marker == SOS:
            body, data = body.header, _pack(next(scans), codes)
        out += [bytes([0xFF, marker]), (len(body) + 2).to_bytes(2, "big"), body]
        if marker == SOS:
            out.append(data)
    out += [b"\xff\xd9", cover.trailer]
    return b"".join(out)


def _slots(frame: Frame, scan: Scan):
    """The blocks that a scan codes, in coding order: component (frame index), block row
    and column (outside the component for the padding blocks of interleaved scans), and
    MCU number."""
    if len(scan.components) == 1:
        c = scan.components[0]
        rows, columns = frame.blocks[c]
        r, col = np.divmod(np.arange(rows * columns), columns)
        return np.full(r.size, c), r, col, np.arange(r.size)
    hmax = max(c[1] for c in frame.components)
    vmax = max(c[2] for c in frame.components)
    mrows, mcols = -(-frame.height // (8 * vmax)), -(-frame.width // (8 * hmax))
    comp, rows, cols = [], [], []
    for c in scan.components:
        _, h, v = frame.components[c]
        my, mx, yi, xi = np.meshgrid(
            np.arange(mrows), np.arange(mcols), np.arange(v), np.arange(h), indexing="ij"
        )
        comp.append(np.full((mrows, mcols, v * h), c))
        rows.append((my * v + yi).reshape(mrows, mcols, -1))
        cols.append((mx * h + xi).reshape(mrows, mcols, -1))
    comp, rows, cols = (np.concatenate(x, axis=2) for x in (comp, rows, cols))
    mcu = np.repeat(np.arange(mrows * mcols), comp.shape[2])
    return comp.reshape(-1), rows.reshape(-1), cols.reshape(-1), mcu


def _bit_length(x: np.ndarray) -> np.ndarray:
    """Bits of |x| (0 for 0)."""
    return np.frexp(np.abs(np.asarray(x, dtype=np.float64)))[1].astype(np.int64)


def _magnitude_bits(value: np.ndarray, size: np.ndarray) -> np.ndarray:
    """The extra bits of a coded value: the value, or value − 1 in ``size`` bits."""
    return np.where(value >= 0, value, value + (1 << size) - 1)


class _Items:
    """Symbols and bits of a scan gathered out of order, each with a key that orders them:
    the block's number times 1024, plus the place in the block."""

    def __init__(self):
        self.keys, self.fields = [], []

    # table (−1 for bits alone, −2 for the padding), symbol, extra bits, their count
    TYPES = (np.int8, np.uint8, np.int32, np.int8)

    def add(self, key, table, symbol, bits, size):
        key = np.asarray(key, dtype=np.int64).reshape(-1)
        self.keys.append(key)
        self.fields.append(
            [
                np.broadcast_to(np.asarray(f).astype(t, copy=False), key.shape)
                for f, t in zip((table, symbol, bits, size), self.TYPES)
            ]
        )

    def ordered(self):
        key = np.concatenate(self.keys)
        order = np.argsort(key, kind="stable")
        key = key[order]
        fields = [np.concatenate([f[i] for f in self.fields])[order] for i in range(4)]
        self.keys, self.fields = [], []
        return key, fields


END = 1000  # place of the end of a block, after its coefficients
PAD = 1023  # place of the padding at the end of a restart interval


def _scan_items(frame: Frame, scan: Scan, zz: list):
    """The symbols and bits of a scan, in order: table (−1 for bits alone), symbol, extra
    bits and their count, restart interval number."""
    comp, rows, cols, mcu = _slots(frame, scan)
    n = comp.size
    segment = mcu // scan.restart if scan.restart else np.zeros(n, dtype=np.int64)
    if len(scan.components) == 1:
        block = zz[scan.components[0]].reshape(n, 64)
    else:
        block = np.zeros((n, 64), dtype=np.int32)
        real = np.zeros(n, dtype=bool)
        for c in scan.components:
            brows, bcols = frame.blocks[c]
            at = np.flatnonzero((comp == c) & (rows < brows) & (cols < bcols))
            block[at] = zz[c][rows[at], cols[at]]
            real[at] = True
        # padding blocks: no AC, the DC of the block before them (of their component)
        for c in scan.components:
            mine = np.flatnonzero(comp == c)
            last = np.maximum.accumulate(np.where(real[mine], np.arange(mine.size), 0))
            block[mine, 0] = block[mine[last], 0]
    where = np.zeros(len(frame.components), dtype=np.int64)
    where[scan.components] = np.arange(len(scan.components))
    index = where[comp]
    items = _Items()
    place = np.arange(n, dtype=np.int64) << 10
    if scan.ss == 0 and scan.ah == 0:  # DC differences, predicted within a restart interval
        value = block[:, 0].astype(np.int64) >> scan.al
        diff = np.empty(n, dtype=np.int64)
        for c in scan.components:
            mine = np.flatnonzero(comp == c)
            before = np.concatenate([[0], value[mine[:-1]]])
            fresh = np.concatenate([[True], segment[mine[1:]] != segment[mine[:-1]]])
            diff[mine] = value[mine] - np.where(fresh, 0, before)
        size = _bit_length(diff)
        dc = np.array(scan.dc, dtype=np.int64)[index]
        items.add(place, dc, size, _magnitude_bits(diff, size), size)
    elif scan.ss == 0:  # DC refinement: one bit per block
        items.add(place, -1, 0, (block[:, 0] >> scan.al) & 1, 1)
    ends = np.flatnonzero(np.append(segment[1:] != segment[:-1], True))
    if scan.se > 0:
        ac = np.array(scan.ac, dtype=np.int64)[index]
        if scan.ah == 0:
            _first_ac(scan, block, ends, ac, place, items)
        else:
            _refine_ac(scan, block, segment, ac[0], items)
    items.add((ends << 10) + PAD, -2, 0, 0, 0)  # to a byte boundary
    key, (table, symbol, bits, size) = items.ordered()
    return table, symbol, bits, size, segment[key >> 10].astype(np.int32)


def _first_ac(scan, block, ends, ac, place, items):
    """Coefficients of a sequential scan, or of a first progressive AC scan."""
    n, low = block.shape[0], max(scan.ss, 1)
    last = np.full(n, low - 1)  # the last coefficient of each block
    coded = np.zeros(n, dtype=bool)
    for first in range(0, n, CHUNK):  # in parts, which bounds the memory
        value = block[first : first + CHUNK, low : scan.se + 1]
        if scan.al:
            value = np.sign(value) * (np.abs(value) >> scan.al)
        slot, k = (x.astype(np.int32) for x in np.nonzero(value))
        v = value[slot, k].astype(np.int64)
        slot += first
        k += low
        before = np.empty_like(k)
        before[1:] = k[:-1]
        before[np.flatnonzero(np.diff(slot, prepend=-1))] = low - 1  # first of its block
        run = k - before - 1
        size = _bit_length(v)
        base = place[slot] + 1 + (k << 3)
        zrl = run >> 4  # a run of 16 zeros each
        at = np.repeat(np.arange(slot.size), zrl)
        step = np.arange(at.size) - np.repeat(np.cumsum(zrl) - zrl, zrl)
        items.add(base[at] + step, ac[slot[at]], 0xF0, 0, 0)
        items.add(base + 4, ac[slot], ((run & 15) << 4) | size, _magnitude_bits(v, size), size)
        last[slot] = k  # k increases within a block
        coded[slot] = True
    trailing = last < scan.se
    if not scan.progressive:
        at = np.flatnonzero(trailing)
        items.add(place[at] + END, ac[at], 0x00, 0, 0)
        return
    # Blocks that end in zeros make runs, coded before the next block with a coefficient
    # and at the end of each restart interval (a run reaching its limit is coded at once,
    # which puts it at the same place in the data).
    starts = np.flatnonzero(coded)
    at = np.concatenate([ends + 1, starts])  # blocks before the flush
    order = np.argsort(at * 2 + np.repeat([0, 1], [ends.size, starts.size]), kind="stable")
    key = np.concatenate([(ends << 10) + END, place[starts]])[order]
    total = np.concatenate([[0], np.cumsum(trailing)])[at[order]]
    pending = np.diff(total, prepend=0)
    table = ac[0] if n else 0
    at = np.repeat(np.arange(pending.size), pending // EOB_LIMIT)
    _eob_runs(items, key[at], table, np.full(at.size, EOB_LIMIT))
    rest = pending % EOB_LIMIT
    at = np.flatnonzero(rest)
    _eob_runs(items, key[at] + 1, table, rest[at])


def _eob_runs(items, key, table, run):
    size = _bit_length(run) - 1
    items.add(key, table, size << 4, run - (1 << size), size)


def _refine_ac(scan, block, segment, table, items):
    """Coefficients of a progressive AC refinement scan, as libjpeg codes them: a symbol
    for each coefficient that becomes nonzero (after the runs of 16 zeros before it), a
    correction bit for each one that was nonzero already, sent after the next symbol,
    and runs of blocks that end with no new coefficient."""
    n, low, high = block.shape[0], scan.ss, scan.se
    has_new = np.zeros(n, dtype=bool)
    last_new = np.full(n, -1)
    tail_slot, tail_bit = [], []  # old ones after their block's last new one
    for first in range(0, n, CHUNK):  # in parts, which bounds the memory
        part = block[first : first + CHUNK, low : high + 1]
        magnitude = np.abs(part.astype(np.int64)) >> scan.al
        slot, pos = np.nonzero(magnitude)
        m = magnitude[slot, pos]
        sign = part[slot, pos] > 0
        del magnitude
        slot += first
        _refine_part(slot, pos, m, sign, table, items)
        new = m == 1
        has_new[slot[new]] = True
        last_new[slot[new]] = pos[new]
        tail = np.flatnonzero(pos > last_new[slot])
        tail_slot.append(slot[tail])
        tail_bit.append(m[tail] & 1)
    trailing = last_new < high - low
    tail_slot, tail_bit = np.concatenate(tail_slot), np.concatenate(tail_bit)
    tail_bits = np.bincount(tail_slot, minlength=n)
    # Runs of blocks: one ends before a block with a new coefficient or a restart, and as
    # soon as it reaches its limit or holds too many correction bits.
    fresh = np.append(True, segment[1:] != segment[:-1])
    starts = np.flatnonzero(fresh | has_new)  # the first block of each group
    group = np.cumsum(fresh | has_new) - 1
    after = np.append(starts[1:], n)  # the block after each group
    ends_before = (after < n) & ~fresh[np.minimum(after, n - 1)]
    end_key = np.where(ends_before, after << 10, ((after - 1) << 10) + END + 1)
    runs = np.flatnonzero(trailing)
    run_group = group[runs]
    count = np.bincount(run_group, minlength=starts.size)
    bits = np.bincount(run_group, tail_bits[runs], minlength=starts.size)
    whole = (count > 0) & (count < EOB_LIMIT) & (bits <= CORRECTION_LIMIT)
    key, length, last = [end_key[whole]], [count[whole]], [after[whole] - 1]
    for g in np.flatnonzero((count > 0) & ~whole).tolist():  # groups split by the limits
        lo, hi = np.searchsorted(run_group, [g, g + 1])
        total = np.cumsum(tail_bits[runs[lo:hi]])
        i, base = 0, 0
        while i < hi - lo:
            j = min(
                int(np.searchsorted(total, base + CORRECTION_LIMIT, side="right")),
                i + EOB_LIMIT - 1,
            )
            if j >= hi - lo:  # the rest ends with the group
                key.append([end_key[g]]), length.append([hi - lo - i]), last.append([after[g] - 1])
                break
            b = int(runs[lo + j])
            key.append([(b << 10) + END]), length.append([j - i + 1]), last.append([b])
            i, base = j + 1, int(total[j])
    key, length, last = (np.concatenate(x).astype(np.int64) for x in (key, length, last))
    order = np.argsort(key, kind="stable")
    key, length, last = key[order], length[order], last[order]
    _eob_runs(items, key, table, length)
    owner = np.searchsorted(last, tail_slot)  # the run that each tail bit goes with
    items.add(key[owner], -1, 0, tail_bit, 1)


def _refine_part(slot, pos, m, sign, table, items):
    """The symbols and correction bits of the coefficients of whole blocks in a refinement
    scan (block, place in the band, magnitude and sign of each nonzero one, in order)."""
    new = m == 1
    count = slot.size
    if not count:
        return
    g = np.arange(count)
    first = np.flatnonzero(np.diff(slot, prepend=-1))  # first coefficient of each block
    block_first = np.repeat(first, np.diff(np.append(first, count)))
    seen = np.cumsum(new) - new  # new coefficients before each one
    new_before = seen - seen[block_first]
    # groups: the coefficients up to and including each new one, and those after the last
    start = np.flatnonzero((g == block_first) | (np.diff(new_before, prepend=-1) != 0))
    group_first = np.repeat(start, np.diff(np.append(start, count)))
    last_new_pos = np.where(new, pos, -1)
    previous_new = np.full(count, -1)
    previous_new[1:] = last_new_pos[:-1]
    begin = np.where(g == group_first, np.where(g == block_first, 0, previous_new + 1), 0)
    begin = begin[group_first]
    zeros = pos - begin - (g - group_first)  # zeros of the group before each coefficient
    group_last = np.append(start[1:], count) - 1
    closed = np.repeat(new[group_last], np.diff(np.append(start, count)))  # ends in a new one
    zeros_before = np.where(g == group_first, 0, np.roll(zeros, 1))
    zrl = np.where(closed, (zeros >> 4) - (zeros_before >> 4), 0)
    event = (zrl > 0) | new
    base = (slot.astype(np.int64) << 10) + 1 + (pos << 3)
    at = np.flatnonzero(zrl > 0)
    items.add(base[at], table, 0xF0, 0, 0)
    more = np.repeat(at, zrl[at] - 1)
    step = np.arange(more.size) - np.repeat(np.cumsum(zrl[at] - 1) - (zrl[at] - 1), zrl[at] - 1)
    items.add(base[more] + 2 + step, table, 0xF0, 0, 0)
    at = np.flatnonzero(new)
    items.add(base[at] + 5, table, ((zeros[at] & 15) << 4) | 1, sign[at], 1)
    # correction bits: after the next symbol of their block (those after the block's last
    # new one go with the block's run)
    events = np.flatnonzero(event)
    old = np.flatnonzero(~new & closed)
    after = events[np.searchsorted(events, old, side="right")]
    items.add(np.where(zrl[after] > 0, base[after] + 1, base[after] + 6), -1, 0, m[old] & 1, 1)


def _pack(scan_items, codes) -> bytes:
    """The entropy-coded data of a scan: the codes and bits, each restart interval padded
    with ones to a byte, 0xFF bytes followed by 0x00, restart markers between intervals."""
    table, symbol, bits, size, segment = scan_items
    code = np.concatenate([c for c, _ in codes] + [[0]])
    code_length = np.concatenate([n for _, n in codes] + [[0]])
    none = code.size - 1  # no code: bits alone, or the padding

    def coded(part):  # the index of each code in ``code``
        return np.where(table[part] >= 0, table[part].astype(np.int64) * 256 + symbol[part], none)

    count = table.size
    parts = [slice(i, i + PIECE) for i in range(0, count, PIECE)]
    length = np.empty(count, dtype=np.int16)
    intervals = int(segment[-1]) + 1 if count else 0
    interval_bits = np.zeros(intervals)
    for part in parts:
        length[part] = size[part] + code_length[coded(part)]
        interval_bits += np.bincount(segment[part], length[part], intervals)
    # padding: the ones that bring each restart interval to a byte
    fill = (-interval_bits.astype(np.int64)) % 8
    pad = np.flatnonzero(table == -2)  # one at the end of each interval
    length[pad] = fill
    total = int(length.sum(dtype=np.int64))
    words = np.zeros(total // 32 + 2)
    done = 0
    for part in parts:
        n = length[part].astype(np.int64)
        value = bits[part] | (code[coded(part)] << size[part])
        value = np.where(table[part] == -2, (1 << n) - 1, value)
        start = done + np.cumsum(n) - n
        done += int(n.sum())
        words += _bits_to_words(value, n, start, words.size)
    data = words.astype(">u4").view(np.uint8)[: total // 8]
    ends = np.cumsum(interval_bits.astype(np.int64) + fill) // 8
    ff = np.flatnonzero(data == 0xFF)
    data = np.insert(data, ff + 1, 0)
    ends = ends[:-1] + np.searchsorted(ff, ends[:-1])  # in the stuffed data
    marker = np.stack([np.full(ends.size, 0xFF), 0xD0 + np.arange(ends.size) % 8], 1)
    data = np.insert(data, np.repeat(ends, 2), marker.reshape(-1))
    return data.astype(np.uint8).tobytes()


def _bits_to_words(value: np.ndarray, length: np.ndarray, start: np.ndarray, words: int):
    """The 32-bit words (as float64) of codes of at most 32 bits (``value``, ``length``)
    placed at bit ``start``, most significant bit first."""
    keep = length > 0
    value, length, start = value[keep].astype(np.uint64), length[keep], start[keep]
    word, offset = start >> 5, (start & 31).astype(np.uint64)
    # each code in a 64-bit window at its word; the codes' bits do not overlap, so sums
    # of their parts are their unions (exact in float64 below 2^53)
    shifted = value << (np.uint64(64) - offset - length.astype(np.uint64))
    high = np.bincount(word, (shifted >> np.uint64(32)).astype(np.float64), words)
    return high + np.bincount(word + 1, (shifted & np.uint64(0xFFFFFFFF)).astype(np.float64), words)


def optimal_table(counts: np.ndarray):
    """The Huffman table (code counts per length, symbols) for these symbol counts, made
    as libjpeg makes it: a reserved symbol keeps any code from being all ones, and codes
    longer than 16 bits are shortened."""
    freq = np.zeros(257, dtype=np.int64)
    freq[:256] = counts
    freq[256] = 1
    size = np.zeros(257, dtype=np.int64)
    others = np.full(257, -1)
    index = np.arange(257)
    while True:
        live = freq > 0
        if live.sum() < 2:
            break
        # the least frequent (the last of equals), then the next one
        low = freq[live].min()
        c1 = index[live & (freq == low)][-1]
        live[c1] = False
        low = freq[live].min()
        c2 = index[live & (freq == low)][-1]
        freq[c1] += freq[c2]
        freq[c2] = 0
        for c in (c1, c2):
            size[c] += 1
            while others[c] >= 0:
                c = others[c]
                size[c] += 1
        c = c1
        while others[c] >= 0:
            c = others[c]
        others[c] = c2
    bits = np.bincount(size[size > 0], minlength=33)
    for i in range(32, 16, -1):
        while bits[i] > 0:
            j = i - 2
            while bits[j] == 0:
                j -= 1
            bits[i] -= 2
            bits[i - 1] += 1
            bits[j + 1] += 2
            bits[j] -= 1
    i = 16
    while bits[i] == 0:
        i -= 1
    bits[i] -= 1  # the reserved symbol's code
    values = [int(v) for v in np.lexsort((index[:256], size[:256])) if size[v] > 0]
    return tuple(int(b) for b in bits[1:17]), tuple(values)
