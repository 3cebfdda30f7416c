# The Octave plug-ins: built with CMake (warnings as errors) and tested in octave-cli; then
# built again at the prompt with build_quill.m in a scratch copy of the sources, and the
# same tests run against that build.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
quill_need_packages octave-dev binutils
cd "$QUILL_ROOT"

octave_run() { octave-cli --no-history --norc --quiet "$@"; }

# no_unique_symbols DIR: glibc never unloads a library with a unique symbol (STB_GNU_UNIQUE,
# which GCC gives the statics of inline functions), so `clear` would leave the plug-in in
# memory with the path stores it keeps.
no_unique_symbols() {
    local f found=0
    for f in "$1"/*.mex; do
        if readelf --dyn-syms -W "$f" | grep -w UNIQUE; then
            echo "octave: $f has a unique symbol, which keeps it loaded after clear" >&2
            found=1
        fi
    done
    return $found
}

build=build/octave
cmake -S . -B "$build" -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$QUILL_JOBS" --target quill_plugins \
    >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
no_unique_symbols "$build/mex"
echo "octave: tests of the CMake build"
(cd tests/octave && octave_run --eval "run_tests('$QUILL_ROOT/$build/mex')")

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp -r include src matlab "$scratch/"
echo "octave: build_quill in $scratch"
(cd "$scratch" && octave_run --eval "addpath('matlab'); build_quill")
for p in $(quill_plugins); do
    for f in $p.mex $p.m; do
        [ -f "$scratch/build/mex/$f" ] || { echo "octave: build_quill made no $f"; exit 1; }
    done
done
no_unique_symbols "$scratch/build/mex"
for m in "$scratch"/build/mex/*.mex; do
    if readelf -S "$m" | grep -q '\.debug_info'; then
        echo "octave: build_quill gave $(basename "$m") debug information" >&2
        exit 1
    fi
done
# Built again, nothing has changed; then one core file has, and is the only one compiled.
again="$(cd "$scratch" && octave_run --eval "addpath('matlab'); build_quill")"
grep -qF "; 0 of " <<<"$again" || { echo "$again"; echo "octave: build_quill built again" >&2; exit 1; }
[ "$(grep -c ' up to date$' <<<"$again")" -eq "$(ls "$scratch"/build/mex/*.mex | wc -l)" ] || { echo "$again"; exit 1; }
touch -d '+2 seconds' "$scratch/matlab/plugins/quillhill.cpp"
again="$(cd "$scratch" && octave_run --eval "addpath('matlab'); build_quill")"
grep -qF "; 1 of " <<<"$again" && grep -q 'quillhill.mex built$' <<<"$again" &&
    [ "$(grep -c ' built$' <<<"$again")" -eq 1 ] ||
    { echo "$again"; echo "octave: build_quill did not rebuild quillhill alone" >&2; exit 1; }
echo "octave: build_quill builds only what changed, without debug information"
echo "octave: tests of the build_quill build"
(cd tests/octave && QUILL_OCTAVE_SKIP=big_test octave_run --eval "run_tests('$scratch/build/mex')")
