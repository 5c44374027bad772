#!/usr/bin/env bash
# Sets up, builds and starts the window program: scripts/run.sh [OPTIONS...]
# (for example scripts/run.sh --simulate). scripts/run.sh --cli ARGS... runs the command-line
# programmer instead (the same as scripts/cli.sh ARGS...).
#
# Builds only the two programs and the data they run with (the target `programs`); a new build
# folder is configured without the tests and benchmarks (scripts/test.sh turns the tests on).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BUILD_DIR:-$top/build}
options=()
if [ ! -f "$build/CMakeCache.txt" ]; then
    options=(-DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF)
fi
"$top/scripts/build.sh" "${options[@]}" programs >&2
if [ "${1:-}" = "--cli" ]; then
    shift
    exec "$build/bin/kq3857v-cli" "$@"
fi
exec "$build/bin/kq3857v" "$@"
