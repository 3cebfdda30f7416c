# Benchmark smoke run: builds the benchmarks (ci preset, warnings as errors) and runs each
# one once on a small input, so that none can rot. It times nothing; it fails when a
# benchmark's self-check (its result against the plain form or the plain syndrome) fails.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake g++ make libbenchmark-dev
quill_build_preset ci
QUILL_BENCH_TINY=1 build/ci/bench/quill_bench --benchmark_out=build/ci/bench-smoke.json \
    --benchmark_out_format=json >/dev/null
echo "benchmark smoke run: every self-check passed"
