# Every C++ source follows the repository's .clang-format, and the Python code passes ruff's
# lint and format checks (the settings in pyproject.toml).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages clang-format git
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: every C++ file follows .clang-format"

command -v python3 >/dev/null || quill_need_packages python3
python3 -c 'import ensurepip' 2>/dev/null || quill_need_packages python3-venv
# ruff from PyPI in a venv of its own, kept between runs; the version is pinned so that a
# new release's rules or layout do not fail an unchanged tree.
venv=build/venv-ruff
ruff="$venv/bin/ruff"
ruff_version=0.17.8
if ! "$ruff" --version 2>/dev/null | grep -qx "ruff $ruff_version"; then
    rm -rf "$venv"
    python3 -m venv "$venv"
    "$venv/bin/python" -m pip -q --disable-pip-version-check install "ruff==$ruff_version" \
        >"$venv.log" 2>&1 || { cat "$venv.log"; echo "format: installing ruff failed" >&2; exit 1; }
fi
python_files=(python tests bench examples scripts/*.py)
# Both checks run, so that one run lists every finding.
status=0
"$ruff" check --no-cache "${python_files[@]}" || status=1
"$ruff" format --no-cache --check "${python_files[@]}" || status=1
[ "$status" -eq 0 ] || { echo "format: fix with ruff check --fix and ruff format" >&2; exit 1; }
echo "format: the Python code passes ruff check and ruff format --check"
