#!/usr/bin/env bash
# Builds the host-path test program and the plug-in module with clang's RealtimeSanitizer
# (build/rtsan) and runs the real-time drive through the VST3 interfaces: every process call is a
# real-time context, and any allocation, lock or other blocking call inside one fails the run,
# unless it is one of JUCE's own listed in tests/host/rtsan-suppressions.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset rtsan
cmake --build --preset rtsan --parallel "$(nproc)"

allowed="tests/host/rtsan-suppressions.txt"
log="build/rtsan/rtsan-drive.log"

# The reports name functions, so they must be symbolized (llvm-symbolizer-22, package llvm-22).
symbolizer="$(command -v llvm-symbolizer-22 || command -v llvm-symbolizer || true)"
if [ -z "$symbolizer" ]; then
    echo "rtsan.sh: llvm-symbolizer-22 not found (Debian package llvm-22)" >&2
    exit 1
fi

run=(build/rtsan/tests/quorel_host_tests --gtest_filter='*RealtimeDrive*')
if command -v xvfb-run > /dev/null; then
    run=(xvfb-run -a "${run[@]}")
fi

# Report every distinct stack once and carry on (the allowed ones recur in every process call);
# the code is built with frame pointers, so the fast unwinder gives whole stacks.
export RTSAN_OPTIONS="halt_on_error=false:suppress_equal_stacks=true:fast_unwind_on_fatal=true:print_stats_on_exit=true:external_symbolizer_path=$symbolizer"

status=0
"${run[@]}" > "$log" 2>&1 || status=$?

# Check every report against the allowed list: intercepted call, frame #1 and frame #2 must all
# match one entry.
verdict="$(awk -F'\t' '
    function matches(pattern, text) {
        if (substr(pattern, length(pattern)) == "*")
            return index(text, substr(pattern, 1, length(pattern) - 1)) == 1
        return pattern == text
    }
    function frame(line) {
        sub(/^ *#[0-9]+ 0x[0-9a-f]+ in /, "", line)
        sub(/ (\/|\().*$/, "", line)
        return line
    }
    FILENAME == ARGV[1] {
        if ($0 !~ /^#/ && NF == 3) { call[++n] = $1; first[n] = $2; second[n] = $3 }
        next
    }
    /ERROR: RealtimeSanitizer/ { reports++; want = 1; f1 = ""; f2 = ""; intercepted = ""; next }
    want && /Intercepted call to real-time unsafe function/ {
        intercepted = $0; sub(/^[^`]*`/, "", intercepted); sub(/`.*$/, "", intercepted); next
    }
    want && /^ *#1 / { f1 = frame($0); next }
    want && /^ *#2 / {
        f2 = frame($0); want = 0; ok = 0
        for (i = 1; i <= n; ++i)
            if (matches(call[i], intercepted) && matches(first[i], f1) && matches(second[i], f2))
                ok = 1
        if (ok) allowedReports++
        else { bad++; print "not allowed: " (intercepted == "" ? "(no intercepted call)" : intercepted) " in " f1 " in " f2 }
    }
    want && /^SUMMARY/ { bad++; want = 0; print "not allowed (short stack): " $0 }
    END { printf "reports: %d distinct, %d allowed, %d not allowed\n", reports, allowedReports, bad + 0 }
' "$allowed" "$log")"

grep -v "^    #\|^SUMMARY\|ERROR: RealtimeSanitizer\|Intercepted call to real-time\|^$" "$log" || true
echo "$verdict"

if echo "$verdict" | grep -q "^not allowed"; then
    echo "rtsan.sh: real-time violations in process calls (full reports in $log)" >&2
    exit 1
fi

if [ "$status" -ne 0 ]; then
    echo "rtsan.sh: the sanitized drive failed (exit status $status; see $log)" >&2
    exit "$status"
fi

if ! grep -q "\[  PASSED  \] 2 tests" "$log"; then
    echo "rtsan.sh: the sanitized drive did not run both of its tests (see $log)" >&2
    exit 1
fi
