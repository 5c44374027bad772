#!/usr/bin/env bash
# The hex editor's figures at scale: the editor group of scripts/bench.sh alone (its rows are in
# that script's one table).
KQ_BENCH_ONLY=editor exec "$(dirname "$0")/bench.sh" "$@"
