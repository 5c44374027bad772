#!/usr/bin/env bash
# What `cmake --install` puts under a prefix: each install component's files (the command line's
# alone installs no window program, nothing falls outside the two), no file that only a Debian
# package carries, the icons in their sizes, the AppStream release of this version; and the built
# programs hold no path of the build machine.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION [SANITIZERS]
# A sanitizer build (SANITIZERS not empty) is not checked for paths: the instrumentation names its
# source files as the compiler was given them, and such programs are never shipped.
set -uo pipefail
build=$1
source=$2
version=$3
sanitizers=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail()
{
    echo "FAIL: $*"
    ((failures++))
}

# install [COMPONENT]: the files (relative to the prefix) that component, or a plain install, puts
# under a fresh prefix.
install()
{
    local prefix=$work/${1:-all}
    cmake --install "$build" --prefix "$prefix" ${1:+--component "$1"} >/dev/null 2>"$work/err" ||
        fail "cmake --install ${1:-}: $(cat "$work/err")"
    (cd "$prefix" 2>/dev/null && find . -type f | sort)
}

all=$(install)
cli=$(install cli)
window=$(install window)
[[ -n $all ]] || { echo "FAIL: cmake --install put nothing under the prefix (is everything built?)"; exit 1; }

# file, where it must be: cli, window, or none (no plain install carries it).
while read -r file where; do
    grep -qxF "./$file" <<<"$cli" && in_cli=1 || in_cli=0
    grep -qxF "./$file" <<<"$window" && in_window=1 || in_window=0
    grep -qxF "./$file" <<<"$all" && in_all=1 || in_all=0
    case $where in
        cli) ((in_cli && !in_window && in_all)) || fail "$file: not in the cli component alone" ;;
        window) ((in_window && !in_cli && in_all)) || fail "$file: not in the window component alone" ;;
        none) ((!in_all && !in_cli && !in_window)) || fail "$file: installed under a prefix" ;;
    esac
done <<'CASES'
bin/kq3857v-cli cli
bin/kq-mkupf cli
share/kq3857v/device.dat cli
lib/udev/rules.d/60-kq3857v.rules cli
share/bash-completion/completions/kq3857v-cli cli
share/man/man1/kq3857v-cli.1.gz cli
share/doc/kq3857v-cli/copyright cli
bin/kq3857v window
share/kq3857v/manual.html window
share/kq3857v/success.wav window
share/man/man1/kq3857v.1.gz window
share/applications/io.github.kq3857v.kq3857v.desktop window
share/metainfo/io.github.kq3857v.kq3857v.metainfo.xml window
share/mime/packages/io.github.kq3857v.kq3857v.xml window
share/icons/hicolor/scalable/apps/io.github.kq3857v.kq3857v.svg window
share/icons/hicolor/48x48/apps/io.github.kq3857v.kq3857v.png window
share/icons/hicolor/256x256/apps/io.github.kq3857v.kq3857v.png window
share/doc/kq3857v/changelog.gz none
share/doc/kq3857v-cli/changelog.gz none
share/lintian/overrides/kq3857v none
CASES
# A plain install is the two components, nothing beside them.
extra=$(comm -23 <(echo "$all") <(sort -u <(echo "$cli") <(echo "$window")))
[[ -z $extra ]] || fail "installed outside the cli and window components: $(echo "$extra" | tr '\n' ' ')"
grep -q lintian <<<"$all" && fail "a plain install carries lintian overrides"

for size in 48 256; do
    kind=$(file -b "$work/all/share/icons/hicolor/${size}x$size/apps/io.github.kq3857v.kq3857v.png")
    [[ $kind == "PNG image data, $size x $size,"* ]] || fail "the ${size}x$size icon is: $kind"
done
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$work/all/share/metainfo/io.github.kq3857v.kq3857v.metainfo.xml" ||
    fail "the AppStream data has no release $version"
# The id is lower case, the same in the AppStream data and the desktop entry's name.
grep -q "<id>io.github.kq3857v.kq3857v</id>" "$work/all/share/metainfo/io.github.kq3857v.kq3857v.metainfo.xml" ||
    fail "the AppStream id is not io.github.kq3857v.kq3857v"

# No build-machine folder in the programs, in 8-bit or UTF-16 strings (Qt's literals are UTF-16).
for program in kq3857v kq3857v-cli kq-mkupf; do
    [[ -z $sanitizers ]] || break
    for encoding in s l; do
        found=$(strings -a -e "$encoding" "$build/bin/$program" | grep -F -e "$source" -e "$build" | sort -u | head -3)
        [[ -z $found ]] || fail "$program names a build-machine folder: $found"
    done
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
if [[ -n $sanitizers ]]; then
    echo "install: both components as expected, no Debian-only file (paths not checked in a $sanitizers build)"
else
    echo "install: both components as expected, no Debian-only file, no build-machine path"
fi
