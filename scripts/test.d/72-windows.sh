# The core and its unit tests cross-built for 64-bit Windows with mingw-w64, run under wine
# (in a wine prefix of its own, made on first use).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUILL_ROOT/scripts/cross.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake make g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev
dir="$QUILL_ROOT/build/cross-windows"
mkdir -p "$dir"
export WINEPREFIX="$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
toolchain="$QUILL_ROOT/cmake/x86_64-w64-mingw32.cmake"
quill_cross_gtest "$toolchain" "$dir"
quill_cross_build "$toolchain" "$dir"
[ -f "$dir/build/tests/quill_unit_tests.exe" ] || { echo "windows: no unit tests were built" >&2; exit 1; }
# The prefix is made by one wine process before the tests start in parallel: first wine
# processes started at once race to make it (a test then fails to start, with no output).
wine "$dir/build/tests/quill_unit_tests.exe" --gtest_list_tests >/dev/null
(cd "$dir/build" && ctest -j "$QUILL_JOBS" --output-on-failure)
