# Benchmark smoke run: builds the benchmarks (ci preset, warnings as errors) and runs each
# one once on a small input, so that none can rot, and the coding-loss table of the +-1
# embedder on one small picture. It times nothing; it fails when a benchmark's self-check
# (its result against the plain form or the plain syndrome) fails, or when the coding-loss
# program does not read a message back.
# It prints nothing unless it fails: Google Benchmark's own notes (its context, Debian's
# "Library was built as DEBUG") are kept in the log.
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
if ! QUILL_BENCH_TINY=1 build/ci/bench/quill_bench --benchmark_out=build/ci/bench-smoke.json \
    --benchmark_out_format=json >>"$log" 2>&1; then
    cat "$log"
    echo "benchmark smoke run: a benchmark failed; log in $log" >&2
    exit 1
fi
if ! QUILL_BENCH_TINY=1 build/ci/bench/quill_coding_loss >>"$log" 2>&1; then
    cat "$log"
    echo "benchmark smoke run: the coding-loss program failed; log in $log" >&2
    exit 1
fi
