#!/usr/bin/env bash
# Sets up, builds and runs every test, then the end-to-end check of the window program and the
# checks of the Debian package.
#
#   scripts/test.sh            everything
#   scripts/test.sh --chroot   everything, and the package's install into a fresh Debian root
#                              (scripts/package.sh --chroot: the package is checked once, with it)
#   scripts/test.sh --setup    only install the packages the tests need (scripts/sanitize.sh,
#                              scripts/screenshots.sh)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BUILD_DIR:-$top/build}

# What the tests need beyond building and running the programs (scripts/setup.sh's list).
TEST_PACKAGES=(
    libgtest-dev libgmock-dev
    # The file tests' interoperability checks: objcopy (Intel HEX) and srec_cat (S-records).
    binutils srecord
    # The manual pages' and the shell completion's tests.
    man-db bash-completion
    # The window check's driver (tests/window/kqwin.py): a virtual display, a private D-Bus session
    # with the accessibility bus, and xdotool for keys; imagemagick for its screenshots.
    xvfb dbus at-spi2-core python3-pyatspi xdotool imagemagick
    # The production store's tests start a PostgreSQL server of their own (initdb, pg_ctl).
    postgresql
    # The style check (scripts/format.sh --check).
    clang-format
)
"$top/scripts/setup.sh" "${TEST_PACKAGES[@]}"
package_options=()
case "${1:-}" in
"") ;;
--setup) exit 0 ;;
--chroot) package_options=(--chroot) ;;
*)
    echo "usage: scripts/test.sh [--setup | --chroot]" >&2
    exit 2
    ;;
esac

# The sources as .clang-format says, before anything is built.
"$top/scripts/format.sh" --check
# A build folder that scripts/run.sh configured holds only the programs: turn the tests back on.
# The libraries' precompiled headers (cmake/BuildSpeed.cmake) as the sanitizer builds have them.
"$top/scripts/build.sh" -DKQ_BUILD_TESTS=ON -DKQ_PRECOMPILE_HEADERS=ON
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${KQ_JOBS:-$(nproc)}"
# The window program end to end, as a user and a screen reader meet it.
"$top/scripts/window-check.sh" "$build"
# The Debian package of the tested tree: its files, lintian, the AppStream and desktop data; with
# --chroot also its install into a fresh Debian root (a few minutes more).
"$top/scripts/package.sh" --from-build "$build" "${package_options[@]}"
