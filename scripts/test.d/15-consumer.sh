# The library as another project uses it: installed into a prefix (then moved, since the
# installed files must find their own place) and found with find_package(quill CONFIG) and
# with pkg-config, and added with add_subdirectory, where none of the plug-ins, tests or
# benchmarks may come along. A build without GoogleTest must configure with a message.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make pkg-config

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "consumer: $*" >&2
    exit 1
}
# run LOG COMMAND...: runs quietly, prints the log when the command fails
run() {
    local log="$1"
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }
}
version="$(sed -n 's/^project(quill VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

run "$scratch/lib.log" cmake -S . -B "$scratch/lib" -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=OFF \
    -DQUILL_BUILD_MEX=OFF -DQUILL_BUILD_BENCH=OFF -DQUILL_BUILD_PYTHON=OFF
run "$scratch/lib.log" cmake --build "$scratch/lib" -j "$QUILL_JOBS"
run "$scratch/install.log" cmake --install "$scratch/lib" --prefix "$scratch/stage"
mv "$scratch/stage" "$scratch/prefix"
prefix="$scratch/prefix"
libdir="$(cd "$prefix" && dirname "$(find . -name libquill.a)")"
[ -f "$prefix/$libdir/libquill.a" ] || fail "no libquill.a installed"
for header in include/quill/*.h; do
    cmp -s "$header" "$prefix/$header" || fail "$header is not installed as it is"
done
[ "$(find "$prefix/include" -type f | wc -l)" -eq "$(ls include/quill/*.h | wc -l)" ] ||
    fail "other files than the public headers under $prefix/include"

# find_package from the moved prefix
run "$scratch/find.log" cmake -S tests/consumer -B "$scratch/find" -DCMAKE_PREFIX_PATH="$prefix"
grep -qF "consumer: quill $version from $prefix/" "$scratch/find.log" ||
    { cat "$scratch/find.log"; fail "find_package did not find quill $version in $prefix"; }
run "$scratch/find.log" cmake --build "$scratch/find"
"$scratch/find/consumer" >"$scratch/find.out" || fail "the find_package consumer failed"

# pkg-config
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion quill)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$scratch/pc-consumer" tests/consumer/consumer.cpp $(pkg-config --cflags --libs quill) ||
    fail "the pkg-config consumer does not build"
"$scratch/pc-consumer" >"$scratch/pc.out" || fail "the pkg-config consumer failed"

# add_subdirectory: the library alone
run "$scratch/sub.log" cmake -S tests/consumer -B "$scratch/sub" -DQUILL_SOURCE_DIR="$QUILL_ROOT"
if grep -q '^-- quill:' "$scratch/sub.log"; then
    grep '^-- quill:' "$scratch/sub.log"
    fail "add_subdirectory looked for the optional parts"
fi
targets="$(cmake --build "$scratch/sub" --target help)"
for t in quillset quillget quill_unit_tests quill_embed_example quill_bench _quill; do
    if grep -qw -- "$t" <<<"$targets"; then fail "add_subdirectory brought in the target $t"; fi
done
run "$scratch/sub.log" cmake --build "$scratch/sub" -j "$QUILL_JOBS"
"$scratch/sub/consumer" >"$scratch/sub.out" || fail "the add_subdirectory consumer failed"

# the three consumers computed the same
cmp -s "$scratch/find.out" "$scratch/pc.out" && cmp -s "$scratch/find.out" "$scratch/sub.out" ||
    fail "the consumers differ: $(cat "$scratch"/*.out)"

# without GoogleTest the top-level build still configures, without the unit tests
run "$scratch/nogtest.log" cmake -S . -B "$scratch/nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DQUILL_BUILD_MEX=OFF -DQUILL_BUILD_BENCH=OFF -DQUILL_BUILD_PYTHON=OFF
grep -qF -- "-- quill: GoogleTest not found, no unit tests" "$scratch/nogtest.log" ||
    { cat "$scratch/nogtest.log"; fail "no message about the missing GoogleTest"; }

echo "consumer: find_package, pkg-config and add_subdirectory: $(cat "$scratch/find.out")"
