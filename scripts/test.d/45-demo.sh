# The main-job demonstration: scripts/demo on the built-in cover and on a colour picture
# with its own payload and text. Checks that the text comes back, that the figures of the
# report agree with each other and with the bound, and that the PNG files hold exactly
# the changes reported.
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

# field LOG LABEL N: the Nth blank-separated word after LABEL on the report line LABEL
field() { awk -v label="$2" -v k="$3" '$1 == label { print $(k + 1); exit }' "$1"; }

# check_run DIR N M TEXT: the report in DIR/log of a run over N pixels with M message bits
check_run() {
    local dir="$1" n="$2" m="$3" text="$4" log="$1/log"
    grep -qxF "  text       \"$text\"" "$log" || fail "$dir: the text did not come back"
    grep -qF "all $m bits as embedded" "$log" || fail "$dir: not all $m message bits came back"
    grep -qF "n = $n LSBs" "$log" || fail "$dir: cover is not $n pixels"
    grep -qF "m = $m bits" "$log" || fail "$dir: payload is not $m bits"
    grep -qF "counted cost equals quillset's" "$log" || fail "$dir: cost check missing"
    local changes cost bound_cost bound_changes eff bound_eff
    changes="$(field "$log" changes 1)"
    cost="$(awk '$1 == "cost" { print $2; exit }' "$log")"
    bound_cost="$(awk '$1 == "cost" { print $3; exit }' "$log")"
    bound_changes="$(awk '$1 == "changes" && NF == 4 { print $3; exit }' "$log")"
    eff="$(awk '$1 == "bits" { print $4; exit }' "$log")"
    bound_eff="$(awk '$1 == "bits" { print $5; exit }' "$log")"
    # Efficiencies are m / changes (the bound's changes are printed rounded to 0.1); the
    # embedder's cost lies at or above the bound and,
    # at h = 10, within a few per cent of it (a quarter is far outside).
    awk -v m="$m" -v c="$changes" -v cost="$cost" -v bc="$bound_cost" -v bn="$bound_changes" \
        -v e="$eff" -v be="$bound_eff" 'BEGIN {
            ok = c > 0 && sprintf("%.4f", m / c) == sprintf("%.4f", e) &&
                 (m / bn - be) ^ 2 < (1e-4 * be) ^ 2 &&
                 cost >= bc && cost < 1.25 * bc && bn <= c * 1.25
            exit !ok }' ||
        fail "$dir: inconsistent figures: m $m, changes $changes ($eff bits each), cost $cost," \
            "bound cost $bound_cost, bound changes $bound_changes ($bound_eff bits each)"
    # The files: stego differs from cover by +-1 at exactly the reported number of pixels,
    # and the change map marks exactly those pixels in red.
    octave-cli --no-history --no-init-file --eval "
        a = double(imread('$dir/cover.png')); b = double(imread('$dir/stego.png'));
        c = imread('$dir/changes.png');
        d = b - a;
        red = c(:, :, 1) == 255 & c(:, :, 2) == 0 & c(:, :, 3) == 0;
        ok = numel(a) == $n && all(abs(d(:)) <= 1) && nnz(d) == $changes && isequal(red, d ~= 0);
        exit(~ok);" || fail "$dir: the PNG files do not hold the $changes reported changes"
}

default_text='Quill hid this sentence in the least significant bits of the busiest pixels of the picture.'
mkdir "$work/default"
if bash scripts/demo --out "$work/default" >"$work/default/log" 2>&1; then
    check_run "$work/default" 262144 104858 "$default_text"
else
    fail "scripts/demo failed on the built-in cover"
fi
cat "$work/default/log"

# A colour picture read with imread, 150 x 200, at 0.25 bits per pixel with a UTF-8 text.
octave-cli --no-history --no-init-file --eval "
    [c, r] = meshgrid(1:200, 1:150);
    a = uint8(cat(3, mod(c * 7 + r * 3, 256), mod(c .* r, 256), 128 + round(60 * sin(c / 5))));
    a(40:90, 50:120, :) = 200;
    imwrite(a, '$work/colour.png');"
mkdir "$work/colour"
text='Grüße — a text of my own'
if bash scripts/demo --out "$work/colour" --text "$text" "$work/colour.png" 0.25 \
    >"$work/colour/log" 2>&1; then
    check_run "$work/colour" 30000 7500 "$text"
else
    fail "scripts/demo failed on a colour picture"
fi
cat "$work/colour/log"

# A failed check must end the command with a failure: a text longer than the payload.
if bash scripts/demo --out "$work/long" --text "$(printf 'x%.0s' $(seq 200))" - 0.005 \
    >"$work/long.log" 2>&1; then
    fail "scripts/demo succeeded with a text that does not fit"
fi
grep -qF "the text needs 1608 bits" "$work/long.log" || fail "no report of the text that does not fit"

[ $failures -eq 0 ]
