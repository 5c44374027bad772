#!/usr/bin/env bash
# Sets up, builds and runs the command-line programmer: scripts/cli.sh [ARGS...]
exec "$(dirname "$0")/run.sh" --cli "$@"
