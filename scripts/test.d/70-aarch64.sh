# The core and its unit tests cross-built for 64-bit Arm Linux with Debian's
# g++-aarch64-linux-gnu, run under qemu-user: every test with the NEON forms (which the
# forms tests compare with the scalar ones in the same run), then the pinned outputs and the
# format once more with every call forced to the scalar forms.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUILL_ROOT/scripts/cross.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake make g++-aarch64-linux-gnu qemu-user libgtest-dev
dir="$QUILL_ROOT/build/cross-aarch64"
mkdir -p "$dir"
toolchain="$QUILL_ROOT/cmake/aarch64-linux-gnu.cmake"
quill_cross_gtest "$toolchain" "$dir"
quill_cross_build "$toolchain" "$dir"
tests="$dir/build/tests/quill_unit_tests"
[ -x "$tests" ] || { echo "aarch64: no unit tests were built" >&2; exit 1; }
(cd "$dir/build" && ctest -j "$QUILL_JOBS" --output-on-failure)
echo "aarch64: pinned outputs and the format with QUILL_FORM=scalar"
QUILL_FORM=scalar qemu-aarch64 -L /usr/aarch64-linux-gnu "$tests" --gtest_brief=1 \
    --gtest_filter='Pinned.*:Format.*'
