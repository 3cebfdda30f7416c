# The Octave plug-ins: built with CMake (warnings as errors) and tested in octave-cli; then
# built again at the prompt with build_quill.m in a scratch copy of the sources, and the
# same tests run against that build.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
quill_need_packages octave-dev
cd "$QUILL_ROOT"

octave_run() { octave-cli --no-history --norc --quiet "$@"; }

build=build/octave
cmake -S . -B "$build" -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$QUILL_JOBS" --target quillget quillset quillset_ternary \
    quillget_ternary quillsim_ternary quillbound_ternary quillbound_binary quillhill quillcosts \
    >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
echo "octave: tests of the CMake build"
(cd tests/octave && octave_run --eval "run_tests('$QUILL_ROOT/$build/mex')")

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp -r include src build_quill.m "$scratch/"
echo "octave: build_quill in $scratch"
(cd "$scratch" && octave_run --eval "build_quill")
for p in quillget quillset quillset_ternary quillget_ternary quillsim_ternary quillbound_ternary \
    quillbound_binary quillhill quillcosts; do
    for f in $p.mex $p.m; do
        [ -f "$scratch/build/mex/$f" ] || { echo "octave: build_quill made no $f"; exit 1; }
    done
done
echo "octave: tests of the build_quill build"
(cd tests/octave && QUILL_OCTAVE_SKIP=big_test octave_run --eval "run_tests('$scratch/build/mex')")
