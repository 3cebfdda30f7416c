# Core unit tests (GoogleTest), built with warnings as errors.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_build_preset ci
ctest --preset ci -j "$QUILL_JOBS"
