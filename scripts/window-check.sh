#!/usr/bin/env bash
# End-to-end check of the window program as a user meets it, on a simulated programmer: toolbar
# Write (the window answering while it runs), the switch to 简体中文, the Checksums dialog, and the
# editor's Find, Replace All, Undo/Redo and Select Range. Run by scripts/test.sh after the unit
# tests; the checks are tests/window/window_check.py, driven by tests/window/kqwin.py on a private
# virtual display through the accessibility bus (the packages are scripts/test.sh's).
#
#   scripts/window-check.sh [BUILD_DIR] [CHECK...]     every check, or only the named ones
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${KQ_BUILD_DIR:-$top/build}}
shift || true
program=$build/bin/kq3857v
if [ ! -x "$program" ]; then
    echo "window-check: $program is not built" >&2
    exit 1
fi
# Debian's python3-pyatspi is a package of the system's Python, whatever python3 comes first in PATH.
exec timeout 600 /usr/bin/python3 "$top/tests/window/window_check.py" "$program" "$@"
