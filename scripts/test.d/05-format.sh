# Every C++ source follows the repository's .clang-format.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages clang-format git
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: every C++ file follows .clang-format"
