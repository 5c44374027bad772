#!/usr/bin/env bash
# Builds and runs the tests under sanitizers: scripts/sanitize.sh asan|tsan|all
#   asan  the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (preset asan,
#         build-asan/), every test through ctest
#   tsan  the tests of the threaded code (engine, simulator, link, command line) with
#         ThreadSanitizer (preset tsan, build-tsan/), each run three times over
#         (--gtest_repeat=3) so that a race or an order that holds only now and then shows;
#         test programs not written yet are skipped
# Any sanitizer report fails the run. Prints how long building and testing took.
set -euo pipefail
mode=${1:-}
case "$mode" in
asan | tsan | all) ;;
*)
    echo "usage: $0 asan|tsan|all" >&2
    exit 2
    ;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/test.sh" --setup
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Time from $1 to $2 (default: now), as m:ss.
elapsed() {
    local s=$((${2:-$(date +%s)} - $1))
    printf '%d:%02d' $((s / 60)) $((s % 60))
}

run_asan() {
    local start built
    start=$(date +%s)
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j"$jobs"
    built=$(date +%s)
    local status=0
    ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" || status=$?
    echo "asan: build $(elapsed "$start" "$built"), tests $(elapsed "$built")"
    return $status
}

# The executables whose code runs on more than one thread.
tsan_tests=(test_engine test_sim test_link test_cli test_encoder_cli test_gang)

# Qt from the distribution is not built with ThreadSanitizer: its event queue, blocking queued
# calls and thread bookkeeping synchronise through futexes the sanitizer cannot see, so every
# hand-off from a worker to the thread that runs its queued call looks like a race. These rules
# hide exactly those hand-offs: a call delivered by the event queue (QObject::event), the slot
# object of a blocking queued call, and what the uninstrumented Qt library does itself. Our own
# QMutex locking is seen (Qt's inline mutex code carries the sanitizer's annotations), so races
# between our threads outside queued calls are still reported. Every thread with an event loop
# (the device thread too) wakes and closes its loop through file descriptors; QT_NO_GLIB keeps
# that inside Qt's own dispatcher instead of the uninstrumented GLib one. The same hand-off frees a
# queued call's event (and the slot object it carries) on the receiving thread after delivery, in
# QMetaCallEvent's destructor: allocated on the sender, handed over through Qt's queue, freed there.
write_tsan_suppressions() {
    cat >"$1" <<'SUPP'
race:QObject::event
race:QMetaObject::invokeMethodImpl
race:QMetaCallEvent::~QMetaCallEvent
called_from_lib:libQt6Core.so.6
called_from_lib:libglib-2.0.so.0
SUPP
}

run_tsan() {
    local start built
    start=$(date +%s)
    cmake --preset tsan >/dev/null
    local suppressions="$top/build-tsan/tsan.supp"
    write_tsan_suppressions "$suppressions"
    local targets=() skipped=()
    local known
    known=$(cmake --build "$top/build-tsan" --target help)
    for t in "${tsan_tests[@]}"; do
        if grep -q "^$t:" <<<"$known"; then targets+=("$t"); else skipped+=("$t"); fi
    done
    if ((${#skipped[@]})); then echo "tsan: not in the build yet, skipped: ${skipped[*]}"; fi
    if ((${#targets[@]} == 0)); then return 0; fi
    # device.dat: the command-line tests read the catalogue beside the programs.
    cmake --build "$top/build-tsan" --target device_dat "${targets[@]}" -j"$jobs"
    built=$(date +%s)
    local status=0 log counts passed=0 failed=0
    log=$(mktemp)
    for t in "${targets[@]}"; do
        echo "tsan: $t"
        QT_NO_GLIB=1 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions" \
            "$top/build-tsan/bin/$t" --gtest_brief=1 --gtest_repeat=3 2>&1 | tee "$log" || status=$?
        # Every repeat ends with its own "[  PASSED  ] N tests." line; in brief mode each failed
        # test has one "[  FAILED  ] NAME (T ms)" line and there is no closing count of failures.
        counts=$(awk '/^\[  PASSED  \] [0-9]+ test/ {p += $4} /^\[  FAILED  \] .*\([0-9]+ ms\)$/ {f += 1}
                      END {print p + 0, f + 0}' "$log")
        passed=$((passed + ${counts% *}))
        failed=$((failed + ${counts#* }))
    done
    rm -f "$log"
    echo "tsan: build $(elapsed "$start" "$built"), tests $(elapsed "$built")"
    # The tests run, each repeat counted, as one closing line.
    echo "tsan: $passed passed, $failed failed"
    return $status
}

status=0
case "$mode" in
asan) run_asan || status=$? ;;
tsan) run_tsan || status=$? ;;
all)
    run_asan || status=$?
    run_tsan || status=$?
    ;;
esac
exit $status
