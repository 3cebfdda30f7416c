#!/usr/bin/env bash
# The README's sessions with the `quill` command, run for real in a scratch folder and
# printed as a transcript (each command after "$ ", then what it printed on standard
# output and standard error).
#
#     bash examples/quill_session.sh png|jpeg|costs|refusals|batch|batch-read-back|batch-jpeg|batch-si|evaluate [PLOT_COPY]
#
# png and jpeg hide and reveal in matplotlib's sample photograph (grace_hopper.jpg, and the
# same picture as PNG), typing the keys at the command's prompts on a terminal of its own;
# costs hides with other cost functions and with SI-UNIWARD's compression of a grey
# precover; refusals shows what the command refuses and its exit statuses; batch embeds in
# eight pictures made by examples/make_pictures.py and copies its plot to PLOT_COPY when
# given; batch-read-back reads every message of a batch back from its report (with
# examples/batch_read_back.py) and shows a rerun with other settings refused; batch-jpeg embeds in grey JPEG files made from them at payloads in bits per
# non-zero AC coefficient; batch-si makes a side-informed (SI-UNIWARD) data set of grey and
# colour precovers at two qualities; evaluate measures how detectable the schemes of a
# batch are, and copies its plot to PLOT_COPY when given.
# Needs quill with its jpeg and plot extras.
set -uo pipefail
examples="$(cd "$(dirname "$0")" && pwd)"
part="${1:?usage: quill_session.sh png|jpeg|costs|refusals|batch|batch-read-back|batch-jpeg|batch-si|evaluate [PLOT_COPY]}"
plot_copy="${2:+$(realpath -m "$2")}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
ln -s "$examples" examples

show() {
    printf '$ %s\n' "$1"
    eval "$1" 2>&1
}

# COMMAND, then what is typed at each of its prompts: run on a terminal of its own, which
# shows the prompts (the keys typed are not echoed).
typed() {
    printf '$ %s\n' "$1"
    python - "$@" <<'PY'
import os, pty, sys

command, answers = sys.argv[1], [a.encode() + b"\n" for a in sys.argv[2:]]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "-c", command])
said = b""
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:  # the terminal closes when the command ends
        break
    if not chunk:
        break
    said += chunk
    if answers and said.endswith(b": "):  # a prompt, written once its echo is off
        os.write(fd, answers.pop(0))
os.waitpid(pid, 0)
sys.stdout.write(said.decode().replace("\r\n", "\n"))
PY
}

case "$part" in
png | jpeg | costs | refusals)
    python - <<'PY'
from matplotlib import cbook
from PIL import Image

with cbook.get_sample_data("grace_hopper.jpg") as f:
    data = f.read()
open("hopper.jpg", "wb").write(data)
Image.open("hopper.jpg").save("hopper.png")
Image.open("hopper.jpg").convert("L").save("grey.png")
Image.open("hopper.jpg").convert("RGBA").save("alpha.png")
PY
    printf 'Shopping list:\n- flour\n- lamp oil\n' >notes.txt
    ;;
esac

case "$part" in
png)
    typed "quill hide hopper.png stego.png --key - --text 'Meet me at the old mill at six.'" \
        'correct horse battery' 'correct horse battery'
    typed "quill reveal stego.png --key -" 'correct horse battery'
    typed "quill reveal stego.png --key -" 'correct horse'
    typed "quill reveal hopper.png --key -" 'correct horse battery'
    ;;
jpeg)
    show "quill capacity hopper.jpg"
    typed "quill hide hopper.jpg stego.jpg -k - --file notes.txt" 'correct horse battery' \
        'correct horse battery'
    typed "quill reveal stego.jpg -k - --out notes-back.txt" 'correct horse battery'
    show "cmp notes.txt notes-back.txt && echo same"
    ;;
costs)
    show "quill hide hopper.png stego.png -k 'correct horse battery' --text 'Meet me at six.' --cost s-uniward"
    show "quill hide hopper.jpg stego.jpg -k 'correct horse battery' --text 'Meet me at six.' --cost uerd"
    show "quill reveal stego.jpg -k 'correct horse battery' -v"
    show "quill hide grey.png grey.jpg -k 'correct horse battery' --text 'Meet me at six.' --cost si-uniward --quality 85"
    show "quill reveal grey.jpg -k 'correct horse battery' -v"
    ;;
refusals)
    cp hopper.png stego.png
    head -c 2000 hopper.png >cut.png
    head -c 1000 hopper.jpg >cut.jpg
    show 'quill hide hopper.png hopper.png -k - --text hi; echo "exit $?"'
    show 'quill hide hopper.png stego.png -k - --text hi; echo "exit $?"'
    show 'quill hide cut.png out.png -k - --text hi; echo "exit $?"'
    show 'quill hide cut.jpg out.jpg -k - --text hi; echo "exit $?"'
    show 'quill hide hopper.png out.png -k - --text hi --height 3; echo "exit $?"'
    show 'quill capacity hopper.png --max-pixels 100000; echo "exit $?"'
    show 'quill batch --payload 0.1 hopper.png out; echo "exit $?"'
    show 'quill hide hopper.png out.png -k - --text hi --cost j-uniward; echo "exit $?"'
    show 'quill hide alpha.png out.jpg -k - --text hi --cost si-uniward --quality 85; echo "exit $?"'
    show 'quill hide grey.png out.png -k - --text hi --cost si-uniward --quality 85; echo "exit $?"'
    show 'quill hide hopper.jpg out.jpg -k - --text hi --quality 85; echo "exit $?"'
    ;;
batch)
    show "python examples/make_pictures.py pictures --count 8"
    show "quill batch pictures stego --payload 0.05 0.1 0.2 0.4 --height 8 10 --seed 1 --plot batch-plot.png"
    show "head -5 stego/report.csv"
    [ -z "$plot_copy" ] || cp batch-plot.png "$plot_copy"
    ;;
batch-read-back)
    python examples/make_pictures.py pictures --count 4 >/dev/null
    show "quill batch pictures stego --payload 0.001 0.2 --seed 1"
    show "python examples/batch_read_back.py stego"
    show "quill batch pictures stego --payload 0.001 0.2 --seed 2; echo \"exit \$?\""
    ;;
batch-jpeg)
    python examples/make_pictures.py pictures --count 8 >/dev/null
    python - <<'PY'
from pathlib import Path
from PIL import Image

Path("jpegs").mkdir()
for p in sorted(Path("pictures").iterdir()):
    Image.open(p).convert("L").save(f"jpegs/{p.stem}.jpg", quality=85)
PY
    show "quill batch jpegs stego --payload 0.1 0.2 0.4 --unit bpnzac --cost j-uniward --seed 1 --plot batch-jpeg-plot.png"
    show "cut -d, -f1,6-8,15,18,21 stego/report.csv | sed -n '1p;/,0.4,/p' | head -4"
    [ -z "$plot_copy" ] || cp batch-jpeg-plot.png "$plot_copy"
    ;;
batch-si)
    python examples/make_pictures.py pictures --count 6 >/dev/null
    rm pictures/*.jpg
    show "ls pictures"
    show "quill batch pictures stego --cost si-uniward --quality 75 90 --payload 0.2 0.4 --unit bpnzac --seed 1"
    show "ls stego stego/covers/q75"
    show "cut -d, -f1,2,6,8,9,15,18,21 stego/report.csv | head -7"
    show "python examples/batch_read_back.py stego | tail -2"
    ;;
evaluate)
    python examples/make_pictures.py pictures --count 24 --size 128 >/dev/null
    show "quill batch pictures stego --payload 0.1 0.4 --seed 1"
    show "quill evaluate stego --covers pictures --plot evaluate-plot.png"
    show "head -3 stego/evaluate.csv"
    show "quill evaluate stego --covers pictures | tail -1"
    [ -z "$plot_copy" ] || cp evaluate-plot.png "$plot_copy"
    ;;
*)
    echo "quill_session.sh: no part $part" >&2
    exit 2
    ;;
esac
exit 0
