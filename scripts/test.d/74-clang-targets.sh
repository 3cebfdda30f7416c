# The core compiled by clang, warnings as errors, where the other steps do not go: for
# 64-bit Arm (the NEON forms), and, as a stand-in for macOS, with the Linux-only paths
# switched off (the operating system's macros undefined), whose unit tests then run here.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUILL_ROOT/scripts/cross.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake make clang g++-aarch64-linux-gnu libgtest-dev
dir="$QUILL_ROOT/build/clang-aarch64"
mkdir -p "$dir"
quill_cross_build "$QUILL_ROOT/cmake/aarch64-linux-gnu.cmake" "$dir" -DQUILL_CROSS_CLANG=ON \
    -DQUILL_BUILD_TESTS=OFF
echo "clang-targets: the core for aarch64 built"
build="$QUILL_ROOT/build/clang-not-linux"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DQUILL_WERROR=ON \
    -DQUILL_BUILD_MEX=OFF -DQUILL_BUILD_BENCH=OFF -DQUILL_BUILD_PYTHON=OFF -DQUILL_INSTALL=OFF \
    "-DCMAKE_CXX_FLAGS=-U__linux__ -U__linux -U__gnu_linux__ -Ulinux" >"$build.log" 2>&1 &&
    cmake --build "$build" -j "$QUILL_JOBS" >>"$build.log" 2>&1 ||
    { cat "$build.log"; echo "clang-targets: the build without Linux's paths failed" >&2; exit 1; }
[ -x "$build/tests/quill_unit_tests" ] || { echo "clang-targets: no unit tests were built" >&2; exit 1; }
(cd "$build" && ctest -j "$QUILL_JOBS" --output-on-failure)
