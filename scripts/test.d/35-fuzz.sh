# libFuzzer harnesses of the core and of quill._jpeg's libjpeg side (the fuzz preset), each
# run for a bounded time on a scratch copy of its seed corpus. A crash, a sanitizer report or a broken invariant fails
# the step; the input that caused it is kept and printed.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$QUILL_ROOT"
quill_need_packages cmake make clang libclang-rt-14-dev libjpeg62-turbo-dev
quill_build_preset fuzz
seconds="${QUILL_FUZZ_SECONDS:-30}"
scratch="$(mktemp -d /tmp/quill-fuzz.XXXXXX)"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for harness in fuzz_extract fuzz_embed fuzz_costs_jpeg fuzz_jpeg; do
    mkdir -p "$scratch/$harness/corpus" "$scratch/$harness/crash"
    cp tests/fuzz/corpus/"$harness"/* "$scratch/$harness/corpus/"
    echo "fuzzing $harness for $seconds s"
    if ! build/fuzz/tests/fuzz/"$harness" "$scratch/$harness/corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$scratch/$harness/crash/" \
        >"$scratch/$harness/log" 2>&1; then
        status=1
        tail -n 60 "$scratch/$harness/log"
        for f in "$scratch/$harness"/crash/*; do
            [ -f "$f" ] || continue
            echo "failing input $f:"
            od -A d -t x1 "$f" | head -n 40
        done
        continue
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$harness/log" || true
done
if [ $status -eq 0 ]; then
    rm -rf "$scratch"
else
    echo "fuzzing failed; logs and inputs kept in $scratch"
fi
exit $status
