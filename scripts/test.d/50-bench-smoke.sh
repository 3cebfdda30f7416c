# Benchmark smoke run: builds the benchmarks (ci preset, warnings as errors) and runs each
# one once on a small input, so that none can rot. It times nothing; it fails when a
# benchmark's self-check (its result against the plain form or the plain syndrome) fails.
# Also run once, tiny: the Octave and Python rows of scripts/bench (with the plug-ins of the
# ci build and the package that the Python step installed), the table script over all of
# them, and the whole-call rows built by bench/baseline/ against this revision's sources
# as scripts/bench --baseline builds them.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make libbenchmark-dev
quill_build_preset ci
smoke=build/ci/bench-smoke
rm -rf "$smoke"
mkdir -p "$smoke"
# Quiet unless it fails: the programs print their context to standard error.
quietly() {
    "$@" >"$smoke/log" 2>&1 || { cat "$smoke/log"; echo "bench smoke: $1 failed" >&2; exit 1; }
}
QUILL_BENCH_TINY=1 quietly build/ci/bench/quill_bench --benchmark_out="$smoke/cur-cpp-1.json" \
    --benchmark_out_format=json

if [ -f build/ci/mex/quillset.mex ]; then
    octave-cli --no-history --norc --quiet --eval \
        "addpath('$QUILL_ROOT/bench'); octave_bench('$QUILL_ROOT/build/ci/mex', '$QUILL_ROOT/$smoke/cur-oct-1.txt', 32, 1)"
    [ "$(wc -l <"$smoke/cur-oct-1.txt")" -eq 4 ] || { echo "bench smoke: octave_bench wrote no 4 rows" >&2; exit 1; }
else
    echo "benchmark smoke run: no Octave plug-ins in build/ci, octave_bench not run"
fi
py=build/venv-test/bin/python
if [ -x "$py" ] && "$py" -c 'import quill' 2>/dev/null; then
    "$py" bench/pybench.py --size 32 --payload 0.5,0.4 --rounds 1 --repeat 1 --workers 1,2 \
        --quiet --json "$smoke/cur-py-1.json"
else
    echo "benchmark smoke run: no quill package in build/venv-test (the Python step), pybench not run"
fi
python3 bench/bench_table.py "$smoke" >/dev/null

base=build/ci/baseline-smoke
rm -rf "$base/src"
mkdir -p "$base/src"
git archive HEAD | tar -x -C "$base/src"
cmake -S bench/baseline -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DQUILL_BASELINE_SOURCE="$QUILL_ROOT/$base/src" \
    -DQUILL_BUILD_MEX=OFF -DQUILL_WERROR=ON >/dev/null
cmake --build "$base/build" -j "$QUILL_JOBS" --target quill_call_bench >/dev/null
QUILL_BENCH_TINY=1 quietly "$base/build/quill_call_bench"
echo "benchmark smoke run: every self-check passed"
