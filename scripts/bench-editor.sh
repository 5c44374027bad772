#!/usr/bin/env bash
# The hex editor's figures at scale, each a ratio against a baseline measured in the same run (the
# machine may be shared and noisy): builds editor_bench (Release, in build-bench/ or
# $KQ_BENCH_BUILD_DIR) and prints one table in the style of scripts/bench.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BENCH_BUILD_DIR:-$top/build-bench}
jobs=${KQ_BENCH_JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target editor_bench -j"$jobs" >/dev/null
out=$(QT_QPA_PLATFORM=offscreen "$build/bench/editor_bench")

field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$out"; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$1" -v g="$2" -v op="$3" 'BEGIN { print ((op == "le" ? r <= g : r >= g) ? "yes" : "NO") }'; }

rows=()
row() { rows+=("$1|$2|$3|$4|$5|$6"); }

r=$(ratio "$(field repaint_big)" "$(field repaint_small)")
row "full repaint, 32 MiB / 256 bytes" "$(ms "$(field repaint_big)")" "$(ms "$(field repaint_small)")" \
    "$r" "<= 1.2" "$(met "$r" 1.2 le)"
r=$(ratio "$(field page_end)" "$(field page_start)")
row "one page at the end / start of 64 MiB" "$(ms "$(field page_end)")" "$(ms "$(field page_start)")" \
    "$r" "<= 1.2" "$(met "$r" 1.2 le)"
r=$(ratio "$(field copy_all)" "$(field memcpy)")
row "Select All + Copy 64 MiB / new copy" "$(ms "$(field copy_all)")" "$(ms "$(field memcpy)")" "$r" "-" "-"
r=$(ratio "$(field memmem)" "$(field find_forward)")
row "Find 16 bytes in 64 MiB, memmem / ours" "$(ms "$(field find_forward)")" "$(ms "$(field memmem)")" \
    "$r" ">= 0.9" "$(met "$r" 0.9 ge)"
r=$(ratio "$(field memmem)" "$(field find_backward)")
row "  backward, memmem forward / ours" "$(ms "$(field find_backward)")" "$(ms "$(field memmem)")" \
    "$r" ">= 0.5" "$(met "$r" 0.5 ge)"

format='%-44s %12s %12s %7s %8s %4s\n'
printf "\n$format" "figure" "ours" "baseline" "ratio" "goal" "met"
printf "$format" "------" "----" "--------" "-----" "----" "---"
for x in "${rows[@]}"; do
    IFS='|' read -r f o b q g m <<<"$x"
    printf "$format" "$f" "$o" "$b" "$q" "$g" "$m"
done
printf '\nRepaint and paging ratios are our time over the baseline (at most 1.2: the buffer size does\n'
printf 'not matter); Find ratios are memmem time over ours (1: as fast as memmem). Medians of 15 rounds\n'
printf '(5 for the copies). Repaints fill a window of 12 rows in both cases. Select All + Copy (the\n'
printf 'private clipboard block; the hex text is made when a program asks for it) is set against a\n'
printf 'new 64 MiB array and one memcpy into it, the least any copy costs.\n'
