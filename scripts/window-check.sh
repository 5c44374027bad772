#!/usr/bin/env bash
# End-to-end check of the window program as a user meets it: starts kq3857v with the simulated
# programmer on a private virtual display with the accessibility bus (winprobe), presses Write on
# the toolbar and expects the success text in the status bar, then switches to 简体中文 and expects
# the Chinese Write button, then opens the Checksums dialog. Run by scripts/test.sh after the unit tests.
#
#   scripts/window-check.sh [BUILD_DIR]
#
# winprobe is the accessibility driver kept beside this project (../shared/tools/winprobe from the
# checkout's parent, /work/shared/tools/winprobe, or $KQ_WINPROBE). Without it the check cannot run
# and says so; it never passes silently.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${KQ_BUILD_DIR:-$top/build}}
program=$build/bin/kq3857v

probe=${KQ_WINPROBE:-}
if [ -z "$probe" ]; then
    for candidate in "$top/../shared/tools/winprobe" /work/shared/tools/winprobe; do
        if [ -x "$candidate" ]; then
            probe=$candidate
            break
        fi
    done
fi
if [ -z "$probe" ] || [ ! -x "$probe" ]; then
    echo "window-check: winprobe not found (set KQ_WINPROBE); the window check did not run" >&2
    exit 1
fi
if [ ! -x "$program" ]; then
    echo "window-check: $program is not built" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-window-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
run() {
    local name=$1
    shift
    # Each check starts from the same settings (a language chosen in one is remembered): the
    # remembered chip is the one the user picked last time, so the window starts with it selected.
    printf '[Setting]\nRecent=SPI FLASH|Winbond|W25Q64JV\nSound=0\n' >"$work/Setting.ini"
    if ! timeout 180 "$probe" --wait 3 "$@" -- "$program" --simulate --sim-speed 0 --config "$work" \
        >"$work/$name.log" 2>&1; then
        echo "window-check: $name failed" >&2
        cat "$work/$name.log" >&2
        return 1
    fi
    echo "window-check: $name passed"
}

run "write" --do 'push button:Write' --expect 'label:Write successful!*' \
    --expect-enabled 'push button:Read' --responsive 250
run "chinese" --do 'menu item:简体中文' --expect 'push button:编程' --expect 'menu item:文件(F)'
# Edit > Checksums... over the 8 MiB buffer: worked out off the window's thread, shown in the dialog.
run "checksums" --do 'menu item:Checksums...' --expect 'dialog:Checksums' --expect 'text:CRC-32:' \
    --expect 'push button:Copy' --responsive 250
