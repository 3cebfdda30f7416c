# The Octave plug-ins under valgrind memcheck: octave-cli runs the integration tests (every
# reachable error of the plug-ins, the warning, normal calls; not the 2 GiB cases, the
# resident-peak test, which takes minutes under valgrind, the capped address space nor the
# interrupts, whose calls last seconds by construction). Fails on any memcheck error and on
# any leaked block whose allocation stack has a quill frame.
# Octave's own leaks are counted but not errors here (--errors-for-leak-kinds=none).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
quill_need_packages octave-dev valgrind
cd "$QUILL_ROOT"

build=build/memcheck
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$QUILL_JOBS" --target quill_plugins >/dev/null

log="$build/valgrind.log"
rm -f "$log"
status=0
# --keep-debuginfo: Octave unloads the plug-ins before the leak check; their frames must
# still be named in the leak records.
(cd tests/octave && QUILL_OCTAVE_SKIP="big_test memory_test allocation_test interrupt_test ternary_interrupt_test" valgrind --tool=memcheck --log-file="$QUILL_ROOT/$log" \
    --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=none \
    --keep-debuginfo=yes --num-callers=50 \
    octave-cli --no-history --norc --quiet --eval "run_tests('$QUILL_ROOT/$build/mex')") ||
    status=$?

grep -E 'ERROR SUMMARY|definitely lost:|indirectly lost:|possibly lost:' "$log" | sed 's/^==[0-9]*== */memcheck: /'
if [ $status -ne 0 ]; then
    echo "memcheck: the tests failed under valgrind (exit $status); log in $log"
    exit 1
fi
if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    echo "memcheck: errors reported; log in $log"
    exit 1
fi
# Leak records run from their "are definitely/indirectly lost" line to the next blank one.
quill_leaks="$(awk '/are (definitely|indirectly) lost/ { rec = $0; inrec = 1; next }
    inrec && /^==[0-9]+== *$/ { if (rec ~ /quill/) print rec; inrec = 0; next }
    inrec { rec = rec "\n" $0 }' "$log")"
if [ -n "$quill_leaks" ]; then
    echo "memcheck: leaks from the plug-ins:"
    echo "$quill_leaks"
    exit 1
fi
echo "memcheck: no errors, no leak from quill frames"
