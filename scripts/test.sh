#!/usr/bin/env bash
# Sets up, builds and runs every test, then the end-to-end check of the window program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
# The window program end to end, as a user and a screen reader meet it.
"$top/scripts/window-check.sh" "$build"
# The Debian package of the tested tree: its files, lintian, the AppStream and desktop data. The
# install into a fresh Debian root is `scripts/package.sh --chroot` (a few minutes more).
"$top/scripts/package.sh" --from-build "$build"
