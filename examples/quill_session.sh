#!/usr/bin/env bash
# The README's sessions with the `quill` command, run for real in a scratch folder and
# printed as a transcript (each command after "$ ", then what it printed on standard
# output and standard error).
#
#     bash examples/quill_session.sh png|jpeg|batch [PLOT_COPY]
#
# png and jpeg hide and reveal in matplotlib's sample photograph (grace_hopper.jpg, and the
# same picture as PNG); batch embeds in eight pictures made by examples/make_pictures.py and
# copies its plot to PLOT_COPY when given. Needs quill with its jpeg and plot extras.
set -uo pipefail
examples="$(cd "$(dirname "$0")" && pwd)"
part="${1:?usage: quill_session.sh png|jpeg|batch [PLOT_COPY]}"
plot_copy="${2:+$(realpath -m "$2")}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
ln -s "$examples" examples

show() {
    printf '$ %s\n' "$1"
    eval "$1" 2>&1
}

case "$part" in
png | jpeg)
    python - <<'PY'
from matplotlib import cbook
from PIL import Image

with cbook.get_sample_data("grace_hopper.jpg") as f:
    data = f.read()
open("hopper.jpg", "wb").write(data)
Image.open("hopper.jpg").save("hopper.png")
PY
    printf 'Shopping list:\n- flour\n- lamp oil\n' >notes.txt
    ;;
esac

case "$part" in
png)
    show "quill hide hopper.png stego.png --key 'correct horse battery' --text 'Meet me at the old mill at six.'"
    show "quill reveal stego.png --key 'correct horse battery'"
    show "quill reveal stego.png --key 'correct horse'"
    show "quill reveal hopper.png --key 'correct horse battery'"
    ;;
jpeg)
    show "quill capacity hopper.jpg"
    show "quill hide hopper.jpg stego.jpg --key 'correct horse battery' --file notes.txt"
    show "quill reveal stego.jpg --key 'correct horse battery' --out notes-back.txt"
    show "cmp notes.txt notes-back.txt && echo same"
    ;;
batch)
    show "python examples/make_pictures.py pictures --count 8"
    show "quill batch pictures stego --payload 0.05 0.1 0.2 0.4 --height 8 10 --seed 1 --plot batch-plot.png"
    show "head -5 stego/report.csv"
    [ -z "$plot_copy" ] || cp batch-plot.png "$plot_copy"
    ;;
*)
    echo "quill_session.sh: no part $part" >&2
    exit 2
    ;;
esac
exit 0
