# Benchmark smoke run: builds the benchmarks (ci preset, warnings as errors) and runs each
# one once on a small input, so that none can rot, and the coding-loss table on one small
# picture. It times nothing; it fails when a benchmark's self-check (its result against the
# plain form or the plain syndrome) fails, or when a message is not read back.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make libbenchmark-dev
quill_build_preset ci
QUILL_BENCH_TINY=1 build/ci/bench/quill_bench --benchmark_out=build/ci/bench-smoke.json \
    --benchmark_out_format=json >/dev/null
QUILL_BENCH_TINY=1 build/ci/bench/quill_coding_loss >/dev/null 2>&1 ||
    { echo "coding-loss smoke run: a message was not read back" >&2; exit 1; }
echo "benchmark smoke run: every self-check passed"
