#!/usr/bin/env bash
# Every program answers --version with its name and the project's version, on standard output
# with status 0 and before it needs a display or a device; kq-mkupf's firmware version is
# --firmware-version.
#   version_test.sh BIN_DIR VERSION
set -uo pipefail
bin=$1
version=$2
export KQ3857V_CONFIG_DIR=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$KQ3857V_CONFIG_DIR" "$work"' EXIT
failures=0
fail()
{
    echo "FAIL: $*"
    ((failures++))
}

# program, arguments: the line each prints
while read -r program args; do
    # shellcheck disable=SC2086
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none "$bin/$program" $args 2>"$work/err")
    status=$?
    [[ $status -eq 0 ]] || fail "$program $args: status $status ($(cat "$work/err"))"
    [[ $out == "$program $version" ]] || fail "$program $args: printed '$out', not '$program $version'"
done <<'CASES'
kq3857v-cli --version
kq3857v-cli --version --simulate
kq3857v --version
kq3857v --simulate --version
kq-mkupf --version
CASES

# kq-mkupf's own option names the firmware version of the file it writes.
if "$bin/kq-mkupf" --firmware-version 1.42 "$work/a.upf" 2>"$work/err"; then
    grep -q "firmware version 1.42" "$work/err" || fail "kq-mkupf: $(cat "$work/err")"
else
    fail "kq-mkupf --firmware-version 1.42: $(cat "$work/err")"
fi
"$bin/kq-mkupf" "$work/b.upf" 2>/dev/null && fail "kq-mkupf wrote a file without --firmware-version"
[[ -e $work/b.upf ]] && fail "kq-mkupf left b.upf behind"
# The old spelling of the firmware version is refused, not answered with the program's version.
if "$bin/kq-mkupf" --version 1.42 "$work/c.upf" >/dev/null 2>"$work/err"; then
    fail "kq-mkupf --version 1.42 OUT succeeded"
fi
grep -q -- "--firmware-version" "$work/err" || fail "kq-mkupf --version 1.42 OUT: $(cat "$work/err")"
[[ -e $work/c.upf ]] && fail "kq-mkupf --version 1.42 wrote c.upf"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "versions: all programs answer $version"
