# Unit tests of the core under AddressSanitizer and UndefinedBehaviorSanitizer (the asan
# preset). The test preset sets ASAN_OPTIONS and UBSAN_OPTIONS; they are exported here too
# so that the test listing at build time runs under the same options.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make libgtest-dev
# One unit test asks malloc for 2^48 bytes and expects a null pointer back.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
quill_build_preset asan
[ -x build/asan/tests/quill_unit_tests ] || { echo "sanitize: no unit tests were built (GoogleTest?)" >&2; exit 1; }
ctest --preset asan -j "$QUILL_JOBS"
