#!/usr/bin/env bash
# Sets up, builds and runs the command-line programmer: scripts/run.sh [ARGS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BUILD_DIR:-$top/build}
"$top/scripts/build.sh" >&2
exec "$build/bin/kq3857v-cli" "$@"
