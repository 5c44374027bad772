#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and the address and undefined-behaviour
# sanitizers into build-fuzz/ (or $KQ_FUZZ_BUILD_DIR), runs each for SECONDS (default 60) and
# prints per target the inputs executed and the crashes found: scripts/fuzz.sh [SECONDS]
#
# A crashing input is kept in fuzz/crashes/<target>/ (not under version control); reproduce it
# with: build-fuzz/bin/<target> fuzz/crashes/<target>/<file>
# The corpus each run grows is kept in build-fuzz/corpus/<target>/ and reused by the next run;
# the seeds in fuzz/corpus/<target>/ are only read.
set -euo pipefail
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_FUZZ_BUILD_DIR:-$top/build-fuzz}

"$top/scripts/setup.sh"
# Fuzzing alone needs clang and its sanitizer and libFuzzer runtime (Debian 12: clang 14).
fuzz_packages=(clang libclang-rt-14-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKQ_SANITIZE=address,undefined -DKQ_BUILD_FUZZERS=ON \
    -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"

# A quarantine of 16 MB rather than 256 MB: the targets free thousands of small blocks per input, and
# cycling through 256 MB of fresh pages doubled the time of the settings targets. 16 MB still holds
# every block freed within one input, where a use after free would be.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:quarantine_size_mb=16
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/logs"
failed=0
printf '%-20s %12s %8s\n' target executions crashes
for source in "$top"/fuzz/fuzz_*.cpp; do
    target=$(basename "$source" .cpp)
    corpus="$build/corpus/$target"
    crashes="$top/fuzz/crashes/$target"
    log="$build/logs/$target.log"
    mkdir -p "$corpus" "$crashes"
    before=$(find "$crashes" -type f | wc -l)
    # A hang of 25 s or 2 GB of memory counts as a crash too.
    "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$crashes/" "$corpus" "$top/fuzz/corpus/$target" >"$log" 2>&1 || true
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(($(find "$crashes" -type f | wc -l) - before))
    printf '%-20s %12s %8d\n' "$target" "${executions:-?}" "$found"
    if ((found > 0)) || [ -z "$executions" ]; then
        failed=1
        grep -E '^(==[0-9]+==ERROR|SUMMARY|invariant broken|.*runtime error)' "$log" | head -n 5 | sed 's/^/    /'
        echo "    log: $log"
    fi
done
exit $failed
