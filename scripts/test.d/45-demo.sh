# The main-job demonstration: scripts/demo on the built-in cover, on a colour picture with a
# colour profile that the image library complains about (with its own payload, text and
# height), on a flat picture (the flat-pixel warning) and with payloads it must refuse.
# Checks that the text comes back, that the figures of the report agree with each other and
# with the optimal senders, and that the files hold exactly the changes reported.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages octave-dev cmake g++ make libgtest-dev

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "45-demo: $*" >&2
    failures=$((failures + 1))
}

# row LOG LABEL K: the Kth number of the table row whose first word is LABEL (two words of
# label, six numbers, "ms")
row() { awk -v label="$2" -v k="$3" '$1 == label && $NF == "ms" { print $(2 + k); exit }' "$1"; }

# check_run DIR N M H TEXT: the report in DIR/log of a run over N pixels with M message bits
# at height H
check_run() {
    local dir="$1" n="$2" m="$3" h="$4" text="$5" log="$1/log"
    grep -qxF "  text       \"$text\"" "$log" || fail "$dir: the text did not come back"
    grep -qF "all $m bits as embedded" "$log" || fail "$dir: not all $m message bits came back"
    grep -qF "n = $n," "$log" || fail "$dir: cover is not $n pixels"
    grep -qF "m = $m bits" "$log" || fail "$dir: payload is not $m bits"
    grep -qF "h = $h: at least 1/2^(h-2)" "$log" || fail "$dir: height is not $h"
    grep -qE "^  binary \(quillset\) .* [0-9]+\.[0-9] ms$" "$log" || fail "$dir: no times in milliseconds"
    grep -qF "expected distortion of the optimal sender" "$log" ||
        fail "$dir: the optimal column is not explained"
    if grep -qiE "iccp|warning: " "$log"; then fail "$dir: warnings of the image library"; fi
    local -a b t
    local k
    for k in 1 2 3 4 5 6; do
        b[k]="$(row "$log" binary "$k")"
        t[k]="$(row "$log" +-1 "$k")"
    done
    local up down binary_changes layers ratio
    up="$(sed -n 's/^  changes    +-1: \([0-9]*\) up, .*/\1/p' "$log")"
    down="$(sed -n 's/^  changes    +-1: [0-9]* up, \([0-9]*\) down, .*/\1/p' "$log")"
    binary_changes="$(sed -n 's/.*; binary: \([0-9]*\)$/\1/p' "$log")"
    layers="$(sed -n 's/.*; layers \([0-9]*\) + \([0-9]*\) bits$/\1 \2/p' "$log")"
    ratio="$(sed -n 's/^  +-1 \/ binary distortion: //p' "$log")"
    # For each embedder: ratio = distortion / optimal and bits per change = m / changes (as
    # printed, to 4 decimals); the distortion lies at or above the optimal sender's expected
    # distortion and, at these heights, within a third of it; the +-1 embedder changes
    # fewer pixels at less distortion than the binary one.
    awk -v m="$m" -v up="$up" -v down="$down" -v bc="$binary_changes" -v layers="$layers" \
        -v ratio="$ratio" -v bd="${b[1]}" -v bo="${b[2]}" -v br="${b[3]}" -v bn="${b[4]}" \
        -v be="${b[5]}" -v bt="${b[6]}" -v td="${t[1]}" -v to="${t[2]}" -v tr="${t[3]}" \
        -v tn="${t[4]}" -v te="${t[5]}" -v tt="${t[6]}" 'BEGIN {
            split(layers, l, " ")
            f = "%.4f"
            ok = tn > 0 && bn > 0 && up + down == tn && bc == bn && l[1] + l[2] == m &&
                 sprintf(f, bd / bo) == br && sprintf(f, td / to) == tr &&
                 sprintf(f, m / bn) == be && sprintf(f, m / tn) == te &&
                 sprintf(f, td / bd) == ratio &&
                 bd >= bo && bd < 4 / 3 * bo && td >= to && td < 4 / 3 * to &&
                 td < bd && tn < bn && bt > 0 && tt > 0
            exit !ok }' ||
        fail "$dir: inconsistent figures: m $m, layers $layers, up $up, down $down," \
            "binary ${b[*]} ($binary_changes changes), +-1 ${t[*]}, ratio $ratio"
    # The files: stego differs from cover by +1 at exactly the reported up pixels and by -1
    # at the down pixels; the change map marks them red and blue; the density map has the
    # picture's size; the SVG holds both maps and the colour bar with its title.
    octave-cli --no-history --no-init-file --eval "
        a = double(imread('$dir/cover.png')); b = double(imread('$dir/stego.png'));
        c = imread('$dir/changes.png'); dm = imread('$dir/density.png');
        d = b - a;
        red = c(:, :, 1) == 255 & c(:, :, 2) == 0 & c(:, :, 3) == 0;
        blue = c(:, :, 1) == 0 & c(:, :, 2) == 0 & c(:, :, 3) == 255;
        ok = numel(a) == $n && all(abs(d(:)) <= 1) && nnz(d > 0) == $up && nnz(d < 0) == $down && ...
             isequal(red, d > 0) && isequal(blue, d < 0) && isequal(size(dm), [size(a), 3]);
        exit(~ok);" || fail "$dir: the PNG files do not hold the reported changes"
    [ "$(grep -c '<image ' "$dir/changes.svg")" -eq 3 ] &&
        grep -qF 'changes per 8 x 8 block' "$dir/changes.svg" &&
        grep -qF 'quill demo: where quillset_ternary changed the picture' "$dir/changes.svg" ||
        fail "$dir: changes.svg lacks a map, the colour bar or the title"
}

default_text='Quill hid this sentence in the busiest pixels of the picture, changing each by at most one.'
mkdir "$work/default"
if bash scripts/demo --out "$work/default" >"$work/default/log" 2>&1; then
    check_run "$work/default" 262144 104858 10 "$default_text"
else
    fail "scripts/demo failed on the built-in cover"
fi
cat "$work/default/log"

# A colour picture, 150 x 200, with a colour profile that libpng finds too short (read
# without its warnings), at 0.25 bits per pixel with a UTF-8 text and h = 7.
python3 - "$work/colour.png" <<'PY'
import struct, sys, zlib

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

rows, cols = 150, 200
raw = bytearray()
for r in range(rows):
    raw.append(0)
    for c in range(cols):
        inside = 40 <= r < 90 and 50 <= c < 120
        raw += bytes([200] * 3) if inside else bytes([(c * 7 + r * 3) % 256, (c * r) % 256,
                                                       (128 + c * 37 + r * 11) % 256])
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", cols, rows, 8, 2, 0, 0, 0))
png += chunk(b"iCCP", b"profile\x00\x00" + zlib.compress(b"\x00" * 64))
png += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
mkdir "$work/colour"
text='Grüße — a text of my own'
if bash scripts/demo --out "$work/colour" --text "$text" --height 7 "$work/colour.png" 0.25 \
    >"$work/colour/log" 2>&1; then
    check_run "$work/colour" 30000 7500 7 "$text"
else
    fail "scripts/demo failed on a colour picture"
fi
cat "$work/colour/log"

# A mostly flat picture: a textured band of 16 columns in 160, at 0.3 bits per pixel, puts
# most changes on flat pixels, and the demo says so (asserted here, not printed).
octave-cli --no-history --no-init-file --eval "
    x = 100 * ones(120, 160); x(:, 70:85) = 100 + mod((1:120)' * (1:16) * 37, 41);
    imwrite(uint8(x), '$work/flat.png');"
mkdir "$work/flat"
if bash scripts/demo --out "$work/flat" "$work/flat.png" 0.3 >"$work/flat/log" 2>&1; then
    grep -qE '^  warning    [0-9]+ of the [0-9]+ changes \([0-9.]+ %\) fall on flat pixels' \
        "$work/flat/log" || fail "no warning of the changes on flat pixels"
else
    cat "$work/flat/log" >&2
    fail "scripts/demo failed on a flat picture"
fi
if grep -qF "fall on flat pixels" "$work/default/log" "$work/colour/log"; then
    fail "a flat-pixel warning for a textured picture"
fi

# Payloads below the floor are refused before embedding, naming the floor for that h:
# 0.003 is below 1/2^8 for quillset itself, 0.006 leaves each +-1 layer below it.
for payload in 0.003 0.006; do
    if bash scripts/demo --out "$work/small" - "$payload" >"$work/small.log" 2>&1; then
        fail "scripts/demo accepted the payload $payload at h = 10"
    fi
    grep -qF "a payload of $payload bits per pixel is too small for h = 10" "$work/small.log" &&
        grep -qF "1/2^(h-2) = 1/256 = 0.003906 bits per pixel" "$work/small.log" ||
        fail "no clear report of the payload $payload below the floor"
done
# Bad arguments: one line on standard error, status 2, no call stack of Octave's.
for args in "- 2" "--height 30" "- 0.003" "/etc/hostname"; do
    # shellcheck disable=SC2086
    bash scripts/demo --out "$work/bad" $args >/dev/null 2>"$work/bad.log" && status=0 || status=$?
    said="$(grep -v '^quill demo: building' "$work/bad.log")"
    [ "$status" -eq 2 ] && [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] &&
        [[ "$said" == demo:* ]] || fail "scripts/demo $args: status $status, said: $said"
done
bash scripts/demo --out "$work/small" --height 12 - 0.006 >"$work/small.log" 2>&1 ||
    fail "scripts/demo refused 0.006 at h = 12, above its floor"

# A failed check must end the command with a failure: a text longer than the payload.
if bash scripts/demo --out "$work/long" --text "$(printf 'x%.0s' $(seq 200))" - 0.005 \
    >"$work/long.log" 2>&1; then
    fail "scripts/demo succeeded with a text that does not fit"
fi
grep -qF "the text needs 1608 bits" "$work/long.log" || fail "no report of the text that does not fit"

[ $failures -eq 0 ]
