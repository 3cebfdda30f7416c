# The README's sample outputs are what their commands print now (times aside): each
# "sample:" block is run again by scripts/readme-samples --check. The Python example runs in
# the venv of the Python step when it is there.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
if [ -z "${QUILL_README_VENV:-}" ] && build/venv-test/bin/python -c 'import quill, PIL' 2>/dev/null; then
    export QUILL_README_VENV=build/venv-test
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
bash scripts/readme-samples --check >"$log" 2>&1 || { cat "$log"; exit 1; }
tail -n 1 "$log"
