#!/usr/bin/env bash
# The chip search keystroke rows alone: scripts/bench.sh's chipselect group.
exec env KQ_BENCH_ONLY=chipselect "$(dirname "$0")/bench.sh" "$@"
