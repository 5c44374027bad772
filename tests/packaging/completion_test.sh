#!/usr/bin/env bash
# The bash completion of kq3857v-cli, driven as bash drives it: COMP_WORDS and COMP_CWORD set,
# the function called, COMPREPLY checked.
#   completion_test.sh BIN_DIR COMPLETION_FILE [full]
# The cases run twice: on plain bash, and with the bash-completion package's helpers loaded (as
# on a desktop) when it is installed ("full").
set -uo pipefail
bin=$1
completion=$2
mode=${3:-plain}
full=/usr/share/bash-completion/bash_completion
if [[ $mode == full ]]; then
    set +u # the package's helpers use unset variables
    # shellcheck source=/dev/null
    source "$full"
fi
export PATH="$bin:$PATH"
export KQ3857V_CONFIG_DIR=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$KQ3857V_CONFIG_DIR" "$work"' EXIT
# shellcheck source=/dev/null
source "$completion"
failures=0

# complete_line LINE: the completions offered for LINE's last word (empty when LINE ends in a blank).
complete_line()
{
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _kq3857v_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect LINE EXPECTED: the completions of LINE (words split on blanks) are exactly EXPECTED
# (one a line, sorted).
expect()
{
    local got
    got=$(complete_line "$1")
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1'"
        echo "  expected: $(echo "$2" | tr '\n' ' ')"
        echo "  got:      $(echo "$got" | tr '\n' ' ')"
        ((failures++))
    fi
}

# contains LINE WORD...: the completions of LINE include every WORD.
contains()
{
    local line=$1 got word
    shift
    got=$(complete_line "$line")
    for word in "$@"; do
        if ! grep -qxF -- "$word" <<<"$got"; then
            echo "FAIL: '$line' does not offer '$word' (got: $(echo "$got" | tr '\n' ' '))"
            ((failures++))
        fi
    done
}

names=$(kq3857v-cli list --names)
w25q64=$(grep '^W25Q64' <<<"$names" | sort)
[[ -n $w25q64 ]] || { echo "FAIL: the catalogue has no W25Q64 part"; exit 1; }

# Chip names from the catalogue, for -c, --sim-chip and list; letter case does not count.
expect "kq3857v-cli -c W25Q64" "$w25q64"
expect "kq3857v-cli --simulate --sim-chip w25q64" "$w25q64"
expect "kq3857v-cli list W25Q64" "$w25q64"
expect "kq3857v-cli --catalogue $work/missing.dat -c W25Q64" ""
# Commands after options and their values; values of the options that take a fixed set.
expect "kq3857v-cli -c AT24C02 --fill ff --sim-speed 0 ver" "verify"
expect "kq3857v-cli co" $'compare'
expect "kq3857v-cli -c AT24C02 --fill " $'00\nff\nnone'
expect "kq3857v-cli -c AT24C02 --format " $'bin\nihex\nsrec'
expect "kq3857v-cli --auto-shutdown o" $'off\non'
expect "kq3857v-cli --type S" "SPI FLASH"
expect "kq3857v-cli --fi" $'--file-offset\n--fill'
expect "kq3857v-cli -c AT24C02 --serial " ""
# Auto steps, joined by '|': every step the program knows, the last one completed, none twice.
steps=$(sed -n 's/.*kAutoStepNames\[\] = {\(.*\)};.*/\1/p' "$(dirname "$completion")/../../settings/OptionSettings.h" | grep -oE '[A-Z]+')
[[ $(wc -l <<<"$steps") -ge 5 ]] || { echo "FAIL: no Auto step names in settings/OptionSettings.h"; exit 1; }
expect "kq3857v-cli -c AT24C02 auto f.bin --steps " "$(sort <<<"$steps")"
expect "kq3857v-cli -c AT24C02 auto f.bin --steps B" "BLANK"
expect "kq3857v-cli --steps ERASE|BLANK|W" "ERASE|BLANK|WRITE"
expect "kq3857v-cli --steps ERASE|" "$(grep -vx ERASE <<<"$steps" | sed 's/^/ERASE|/' | sort)"
# Files: any for the image commands, update files and folders for firmware.
mkdir "$work/sub"
touch "$work/a.hex" "$work/b.upf" "$work/c.UPF"
expect "kq3857v-cli -c AT24C02 write $work/" "$(printf '%s\n' "$work/a.hex" "$work/b.upf" "$work/c.UPF" "$work/sub" | sort)"
expect "kq3857v-cli -c AT24C02 firmware $work/" "$(printf '%s\n' "$work/b.upf" "$work/c.UPF" "$work/sub" | sort)"

# Every command and option of --help is offered.
help=$(kq3857v-cli --help)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z]+' | tr -d ' ')
options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$(sed -n '/^Options:/,$p' <<<"$help")" | sort -u)
[[ -n $commands && -n $options ]] || { echo "FAIL: --help lists no commands or options"; exit 1; }
# shellcheck disable=SC2086
contains "kq3857v-cli " $commands
# shellcheck disable=SC2086
contains "kq3857v-cli --" $options

if ((failures)); then
    echo "$failures failure(s) ($mode)"
    exit 1
fi
echo "completion ($mode): all cases pass"
if [[ $mode == plain && -f $full ]]; then
    exec bash "$0" "$bin" "$completion" full
fi
