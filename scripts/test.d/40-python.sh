# The Python package: built as a wheel by pip (build isolation, scikit-build-core), installed
# into a fresh venv with the test tools, and tested with pytest, including the agreement
# with the Octave plug-ins, which are built here for that, the quill command with its extras,
# the batch example on a folder of pictures and the README's Python example as written there.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make octave-dev
# libjpeg-turbo's development files for the extension quill._jpeg.
quill_need_packages libjpeg62-turbo-dev
command -v python3 >/dev/null || quill_need_packages python3
# Debian's python3 needs python3-venv for ensurepip, and python3-dev for Python.h.
python3 -c 'import ensurepip' 2>/dev/null || quill_need_packages python3-venv
python3 -c 'import os, sysconfig; assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' \
    2>/dev/null || quill_need_packages python3-dev

venv=build/venv-test
dist=build/python-dist
mex=build/python-mex
rm -rf "$venv" "$dist"
python3 -m venv "$venv"
py="$QUILL_ROOT/$venv/bin/python"
pip_q() { "$py" -m pip -q --disable-pip-version-check "$@"; }
export CMAKE_BUILD_PARALLEL_LEVEL="$QUILL_JOBS"

# Three independent jobs at once: the wheel (pip builds it in an isolated environment of
# its own), the Octave plug-ins for the agreement test, and the test tools.
echo "python: pip wheel ., the plug-ins and the test tools"
pip_q wheel --no-deps -w "$dist" . >"$venv/wheel.log" 2>&1 &
wheel_job=$!
{
    cmake -S . -B "$mex" -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_MEX=ON &&
        cmake --build "$mex" -j "$QUILL_JOBS" --target quill_plugins
} >"$venv/mex.log" 2>&1 &
mex_job=$!
# pip's notes (about the machine's package sources, say) go to the log, shown on failure.
pip_q install pytest hypothesis numpy pillow scipy mypy >"$venv/tools.log" 2>&1 ||
    { cat "$venv/tools.log"; echo "python: installing the test tools failed" >&2; exit 1; }
wait "$wheel_job" || { cat "$venv/wheel.log"; echo "python: pip wheel failed" >&2; exit 1; }
wait "$mex_job" || { cat "$venv/mex.log"; echo "python: plug-in build failed" >&2; exit 1; }
wheels=("$dist"/quill-*.whl)
# With the extras of the quill command: JPEG coefficients, Dask and plots.
pip_q install "${wheels[0]}[jpeg,dask,plot]" >"$venv/install.log" 2>&1 ||
    { cat "$venv/install.log"; echo "python: installing the wheel failed" >&2; exit 1; }
"$py" -c 'import quill, sys; print("python: quill", quill.__version__, "from", quill.__file__)'

# The stubs against the installed package (mypy's stubtest), run outside the source tree so
# that mypy reads the installed stubs; python/stubtest-allowlist.txt says what it may not
# compare, and why.
echo "python: stubtest"
(cd "$venv" && mkdir -p stubtest && cd stubtest &&
    "$py" -m mypy.stubtest --mypy-config-file "$QUILL_ROOT/pyproject.toml" \
        --allowlist "$QUILL_ROOT/python/stubtest-allowlist.txt" quill)

export QUILL_MEX_DIR="$QUILL_ROOT/$mex/mex"
echo "python: pytest (at ${SECONDS} s)"

# Run outside the source tree, so that python/quill (which has no extension) is not
# imported instead of the installed package; Hypothesis keeps its database there too.
status=0
(cd "$venv" && "$py" -m pytest -p no:cacheprovider -q -rs "$QUILL_ROOT/tests/python") || status=$?
if [ "$status" -eq 5 ]; then
    echo "python: pytest collected no tests" >&2
    exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

# The oldest numpy the package supports (1.24 has wheels up to Python 3.11), with a scipy
# for the tests that still runs on it (1.11).
if "$py" -c 'import sys; sys.exit(sys.version_info[:2] > (3, 11))'; then
    # Along with the wheel's requirements, so that pip picks matplotlib and the rest for it.
    pip_q install 'numpy==1.24.*' 'scipy==1.11.*' "${wheels[0]}[jpeg,dask,plot]" \
        >"$venv/numpy.log" 2>&1 ||
        { cat "$venv/numpy.log"; echo "python: installing numpy 1.24 failed" >&2; exit 1; }
    "$py" -c 'import numpy; print("python: again with numpy", numpy.__version__)'
    (cd "$venv" && "$py" -m pytest -p no:cacheprovider -q "$QUILL_ROOT/tests/python")
else
    echo "python: no numpy 1.24 for this Python; tested with numpy 2 only"
fi
