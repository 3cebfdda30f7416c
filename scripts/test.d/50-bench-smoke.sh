# Benchmark smoke run: builds the benchmarks (ci preset, warnings as errors) and runs each
# one once on a small input, so that none can rot, and the coding-loss table of the +-1
# embedder on one small picture. It times nothing; it fails when a benchmark's self-check
# (its result against the plain form or the plain syndrome) fails, or when the coding-loss
# program does not read a message back.
# Also run once, tiny: the Octave and Python rows of scripts/bench (with the plug-ins of the
# ci build and the package that the Python step installed), bench/jpeg_bench.py, the table
# script over all of them, the first-call program (bench/first_call.cpp) on a small picture,
# and the whole-call and first-call programs built by bench/baseline/ against this
# revision's sources as scripts/bench --baseline builds them.
# It prints nothing unless it fails (or a part has no prerequisites): Google Benchmark's own
# notes (its context, Debian's "Library was built as DEBUG") are kept in the log.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make libbenchmark-dev
log=build/ci/bench-smoke.log
mkdir -p build/ci
if ! quill_build_preset ci >"$log" 2>&1; then
    cat "$log"
    echo "benchmark smoke run: the build failed" >&2
    exit 1
fi
if [ ! -x build/ci/bench/quill_bench ]; then
    cat "$log"
    echo "benchmark smoke run: no benchmarks were built (Google Benchmark?)" >&2
    exit 1
fi
# Runs a command with its output appended to the log, which is shown when it fails.
quietly() {
    "$@" >>"$log" 2>&1 || {
        cat "$log"
        echo "benchmark smoke run: $1 failed; log in $log" >&2
        exit 1
    }
}
smoke=build/ci/bench-smoke
rm -rf "$smoke"
mkdir -p "$smoke"
QUILL_BENCH_TINY=1 quietly build/ci/bench/quill_bench --benchmark_out="$smoke/cur-cpp-1.json" \
    --benchmark_out_format=json

if [ -f build/ci/mex/quillset.mex ]; then
    quietly octave-cli --no-history --norc --quiet --eval \
        "addpath('$QUILL_ROOT/bench'); octave_bench('$QUILL_ROOT/build/ci/mex', '$QUILL_ROOT/$smoke/cur-oct-1.txt', 32, 1)"
    [ "$(wc -l <"$smoke/cur-oct-1.txt")" -eq 4 ] || { echo "benchmark smoke run: octave_bench wrote no 4 rows" >&2; exit 1; }
else
    echo "benchmark smoke run: no Octave plug-ins in build/ci, octave_bench not run"
fi
py=build/venv-test/bin/python
if [ -x "$py" ] && "$py" -c 'import quill' 2>/dev/null; then
    quietly "$py" bench/pybench.py --size 32 --payload 0.5,0.4 --rounds 1 --repeat 1 \
        --workers 1,2 --ternary --quiet --json "$smoke/cur-py-1.json"
    # its self-check: both JPEG writers' files hold the changed coefficients
    quietly "$py" bench/jpeg_bench.py --size 160x120 --rounds 1
else
    echo "benchmark smoke run: no quill package in build/venv-test (the Python step), pybench and jpeg_bench not run"
fi
for cost in s_uniward j_uniward si_uniward; do
    build/ci/bench/quill_first_call "$cost" 2 64 48 >>"$smoke/cur-first-1.jsonl" 2>>"$log" || {
        cat "$log"
        echo "benchmark smoke run: quill_first_call $cost failed" >&2
        exit 1
    }
done
quietly python3 bench/bench_table.py "$smoke"
QUILL_BENCH_TINY=1 quietly build/ci/bench/quill_coding_loss

base=build/ci/baseline-smoke
rm -rf "$base/src"
mkdir -p "$base/src"
git archive HEAD | tar -x -C "$base/src"
quietly cmake -S bench/baseline -B "$base/build" -DCMAKE_BUILD_TYPE=Release \
    -DQUILL_BASELINE_SOURCE="$QUILL_ROOT/$base/src" -DQUILL_BUILD_MEX=OFF -DQUILL_WERROR=ON
quietly cmake --build "$base/build" -j "$QUILL_JOBS" --target quill_call_bench quill_base_first_call
QUILL_BENCH_TINY=1 quietly "$base/build/quill_call_bench"
quietly "$base/build/quill_base_first_call" si_uniward 2 64 48
