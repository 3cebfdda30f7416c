# Shared by the cross-building test steps: GoogleTest built from Debian's sources for a
# toolchain file, and the core with its unit tests built against it.
# quill_cross_gtest TOOLCHAIN DIR: GoogleTest installed into DIR/prefix.
quill_cross_gtest() {
    local toolchain="$1" dir="$2"
    [ -f "$dir/prefix/.done" ] && return 0
    cmake -S /usr/src/googletest -B "$dir/gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$dir/prefix" >"$dir/gtest.log" 2>&1 &&
        cmake --build "$dir/gtest" -j "$QUILL_JOBS" >>"$dir/gtest.log" 2>&1 &&
        cmake --install "$dir/gtest" >>"$dir/gtest.log" 2>&1 ||
        { cat "$dir/gtest.log"; echo "cross: building GoogleTest failed" >&2; return 1; }
    touch "$dir/prefix/.done"
}

# quill_cross_build TOOLCHAIN DIR [CMAKE OPTION...]: the core and (with GoogleTest in
# DIR/prefix) its unit tests, warnings as errors, in DIR/build.
quill_cross_build() {
    local toolchain="$1" dir="$2"
    shift 2
    cmake -S "$QUILL_ROOT" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DQUILL_WERROR=ON -DQUILL_BUILD_MEX=OFF \
        -DQUILL_BUILD_BENCH=OFF -DQUILL_BUILD_PYTHON=OFF -DQUILL_INSTALL=OFF \
        -DCMAKE_PREFIX_PATH="$dir/prefix" -DCMAKE_FIND_ROOT_PATH="$dir/prefix" "$@" \
        >"$dir/build.log" 2>&1 &&
        cmake --build "$dir/build" -j "$QUILL_JOBS" >>"$dir/build.log" 2>&1 ||
        { cat "$dir/build.log"; echo "cross: the build failed" >&2; return 1; }
}
