# Unit tests of the core under AddressSanitizer and UndefinedBehaviorSanitizer (the asan
# preset), then the Python extension's tests under both. The test preset sets ASAN_OPTIONS
# and UBSAN_OPTIONS; they are exported here too so that the test listing at build time runs
# under the same options.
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

# The Python extension under the same sanitizers, loaded into the venv's own (unsanitized)
# Python with libasan preloaded, which AddressSanitizer needs to come first. It runs the
# package's tests of the library: arguments, errors, misaligned arrays, properties and
# threads. The tests of the command, of Octave and of interrupts start other programs,
# which would inherit the preloaded runtime, and the test under an address-space cap cannot
# run beside ASan's shadow memory; 40-python runs them all without sanitizers.
quill_need_packages python3-venv python3-dev
venv=build/venv-sanitize
build=build/asan-python
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip -q --disable-pip-version-check install nanobind numpy pytest hypothesis \
    scipy >"$build.pip.log" 2>&1 ||
    { cat "$build.pip.log"; echo "sanitize: installing the Python test tools failed" >&2; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DQUILL_SANITIZE=ON \
    -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_MEX=OFF -DQUILL_BUILD_BENCH=OFF \
    -DQUILL_BUILD_PYTHON=ON -DQUILL_INSTALL=OFF -DPython_EXECUTABLE="$QUILL_ROOT/$venv/bin/python" \
    >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" -j "$QUILL_JOBS" --target _quill >>"$build.log" 2>&1 ||
    { cat "$build.log"; exit 1; }
# The package as it is installed: its sources, the sanitized extension and the metadata
# that quill.__version__ reads.
package="$build/package"
version="$(sed -n 's/^project(quill VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
rm -rf "$package"
mkdir -p "$package/quill-$version.dist-info"
cp -r python/quill "$package/"
cp "$build"/python/binding/_quill*.so "$package/quill/"
printf 'Metadata-Version: 2.1\nName: quill\nVersion: %s\n' "$version" \
    >"$package/quill-$version.dist-info/METADATA"
echo "sanitize: Python tests with the sanitized extension"
(cd "$build" && LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
    ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=0" PYTHONPATH="$QUILL_ROOT/$package" \
    "$QUILL_ROOT/$venv/bin/python" -m pytest -p no:cacheprovider -q \
    -k "not test_path_store_refused_by_an_address_space_limit" \
    "$QUILL_ROOT"/tests/python/test_{alignment,embed,ternary,properties,threads}.py)
