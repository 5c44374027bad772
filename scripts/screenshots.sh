#!/usr/bin/env bash
# Takes the README's tour screenshots (docs/images/*.png) of the window program on a simulated
# programmer, on a private virtual display through the window driver tests/window/kqwin.py (as
# scripts/window-check.sh), each trimmed to the windows shown. Run it again after the window changes and commit the images.
#
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${KQ_BUILD_DIR:-$top/build}}
program=$build/bin/kq3857v
images=$top/docs/images

# The driver's packages and imagemagick are the tests' (scripts/test.sh installs them).
"$top/scripts/test.sh" --setup
[ -x "$program" ] || "$top/scripts/build.sh"
# Debian's python3-pyatspi is a package of the system's Python, whatever python3 comes first in PATH.
probe=(/usr/bin/python3 "$top/tests/window/kqwin.py")

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-screenshots.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$images"

# The simulated EEPROM holds some text, so that the editor shows both columns at work.
chip_image=$work/eeprom.bin
{
    printf 'KQ3857V demo image\0\1\2\3\4\5\6\7'
    head -c 12000 /usr/share/common-licenses/GPL-3
} >"$chip_image"
truncate -s 32K "$chip_image"

# shot NAME RECENT_CHIP DRIVER_ARGS...: one screenshot, the window started with RECENT_CHIP as
# the remembered chip and fresh settings; an EEPROM in the socket holds the text image.
shot() {
    local name=$1 recent=$2
    shift 2
    local sim=()
    [[ $recent == *EEPROM* ]] && sim=(--sim-image "$chip_image")
    local config=$work/config-$name
    mkdir -p "$config"
    printf '[Setting]\nRecent=%s\nSound=0\n' "$recent" >"$config/Setting.ini"
    if ! timeout 180 "${probe[@]}" --wait 3 "$@" --shot "$work/$name.png" -- "$program" --simulate --sim-speed 0 \
        "${sim[@]}" --config "$config" >"$work/$name.log" 2>&1; then
        echo "screenshots: $name failed" >&2
        cat "$work/$name.log" >&2
        return 1
    fi
    # The virtual screen is black around the windows: keep the windows, with a small margin.
    convert "$work/$name.png" -trim +repage -bordercolor black -border 0 -strip "$images/$name.png"
    echo "screenshots: docs/images/$name.png ($(identify -format '%wx%h' "$images/$name.png"))"
}

eeprom='24 EEPROM|Atmel|AT24C256'
only=${KQ_SHOTS:-} # names to take, separated by blanks; all when empty
want() { [[ -z $only || " $only " == *" $1 "* ]]; }
want main-window && shot main-window "$eeprom" --do 'push button:Read' --expect 'label:Read successful!*'
want chip-select && shot chip-select "$eeprom" --do 'push button:Search'
want replace && shot replace "$eeprom" --do 'push button:Read' --do 'menu item:Replace*' --do 'type:GNU' \
    --do 'key:Tab' --do 'type:gnu' --do 'radio button:Text' --do 'push button:Replace All' \
    --expect 'label:Replaced *'
want pinout && shot pinout "$eeprom" --do 'push button:Pinout'
want encoder && shot encoder 'HOPPING CODE|Microchip|HCS301'
want options && shot options "$eeprom" --do 'menu item:Option(O)'
want chinese && shot chinese "$eeprom" --do 'push button:Read' --do 'menu item:简体中文' --expect 'push button:读取'
