#!/usr/bin/env bash
# Sets up, builds and starts the window program: scripts/run.sh [OPTIONS...]
# (for example scripts/run.sh --simulate). scripts/run.sh --cli ARGS... runs the command-line
# programmer instead (the same as scripts/cli.sh ARGS...).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BUILD_DIR:-$top/build}
"$top/scripts/build.sh" >&2
if [ "${1:-}" = "--cli" ]; then
    shift
    exec "$build/bin/kq3857v-cli" "$@"
fi
exec "$build/bin/kq3857v" "$@"
