#!/usr/bin/env bash
# Benchmarks of the window program (Release, in build-bench/ or $KQ_BENCH_BUILD_DIR), offscreen.
# Each row is a ratio against a baseline measured in the same process; see bench/README.md.
#
#   scripts/bench-window.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BENCH_BUILD_DIR:-$top/build-bench}
jobs=${KQ_BENCH_JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target chipselect_bench -j"$jobs" >/dev/null
benchdir=$build/bench
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

rows=()
# row FIGURE OURS BASELINE RATIO GOAL MET
row() { rows+=("$1|$2|$3|$4|$5|$6"); }
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
under() { awk -v s="$1" -v g="$2" 'BEGIN { print (s < g) ? "yes" : "NO" }'; }

# --- chip search: one keystroke over 10,000 records ----------------------------------------------
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Qt's start-up chatter goes to the log, shown only when the program fails.
cs=$("$benchdir/chipselect_bench" 2>"$log") || { cat "$log" >&2; echo "bench: chipselect_bench failed" >&2; exit 1; }
contains=$(field "$cs" contains)
for what in model dialog widen; do
    t=$(field "$cs" "$what")
    case $what in
    model) label="search keystroke \"W25Q6\", model" ;;
    dialog) label="search keystroke \"W25Q6\", dialog+paint" ;;
    widen) label="search keystroke to empty, dialog+paint" ;;
    esac
    row "$label" "$(ms "$t")" "$(ms "$contains")" "$(field "$cs" "${what}_ratio")" "< 16 ms" "$(under "$t" 0.016)"
done

format='%-44s %12s %12s %7s %8s %4s\n'
printf "\n$format" "figure" "ours" "baseline" "ratio" "goal" "met"
printf "$format" "------" "----" "--------" "-----" "----" "---"
for r in "${rows[@]}"; do
    IFS='|' read -r f o b q g m <<<"$r"
    printf "$format" "$f" "$o" "$b" "$q" "$g" "$m"
done
printf '\nBaseline: QString::contains over the same 10,000 names, ignoring case. Ratios are baseline\n'
printf 'time / our time (above 1: ours is faster); medians of 31 keystrokes.\n'
