# Core unit tests (GoogleTest), built with warnings as errors.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_build_preset ci
# Without GoogleTest the build leaves the unit tests out; here they are required.
[ -x build/ci/tests/quill_unit_tests ] || { echo "unit: no unit tests were built (GoogleTest?)" >&2; exit 1; }
ctest --preset ci -j "$QUILL_JOBS"
