#!/usr/bin/env bash
# Builds the two Debian packages (Release, in build-pkg/ or $KQ_PACKAGE_DIR) and checks them:
# kq3857v-cli_VERSION_ARCH.deb, the command line (Qt Core, libusb, libudev; the catalogue, udev
# rule, manual pages, completion), which installs without a desktop, and kq3857v_VERSION_ARCH.deb,
# the window program with its desktop data, which depends on the first. The checks: each package's
# file list against the expected one, their Depends, one version everywhere (packages, changelogs,
# AppStream release, --version), no build-machine path in the programs, lintian (no errors), the
# AppStream data, the desktop entry and the file types.
#
#   scripts/package.sh                  build (Release, with Debian's hardening flags) and check
#   scripts/package.sh --from-build DIR package an existing build tree instead (scripts/test.sh
#                                       does this with the tree it tested: the same checks, no
#                                       second build; the programs find their data relative to
#                                       themselves, whatever prefix the tree was configured with)
#   scripts/package.sh --chroot         also install them with apt into a fresh Debian 12 root
#                                       (debootstrap, kept in build-pkg/root for the next run):
#                                       the command line alone first (no Qt Gui may come with
#                                       it), then the window program; both programs are started
#                                       there (needs root)
# KQ_JOBS sets the build's parallel jobs (default: the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${KQ_PACKAGE_DIR:-$top/build-pkg}
chroot_test=0
from_build=
while (($#)); do
    case $1 in
        --chroot) chroot_test=1 ;;
        --from-build)
            from_build=$(cd "${2:?--from-build needs a build folder}" && pwd)
            shift
            ;;
        *)
            echo "usage: scripts/package.sh [--from-build DIR] [--chroot]" >&2
            exit 2
            ;;
    esac
    shift
done

# The package's build and its checks (lintian, the AppStream and desktop validators, the fresh root).
"$top/scripts/setup.sh" dpkg-dev fakeroot file lintian appstream desktop-file-utils debootstrap
started=$SECONDS

mkdir -p "$out"
if [ -n "$from_build" ]; then
    build=$from_build
else
    # The Debian build flags (hardening: fortify, stack protector, relro, bindnow) as a package
    # build gets them.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    cxxflags=$(dpkg-buildflags --get CXXFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    build=$out/build
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF \
        "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
fi
cmake --build "$build" -j"${KQ_JOBS:-$(nproc)}"
rm -f "$out"/kq3857v_*.deb "$out"/kq3857v-cli_*.deb
(cd "$out" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
cli_deb=$out/kq3857v-cli_${version}_$arch.deb
window_deb=$out/kq3857v_${version}_$arch.deb
failed=0
for deb in "$cli_deb" "$window_deb"; do
    [ -f "$deb" ] || { echo "cpack wrote no $deb"; ls "$out"/*.deb; exit 1; }
    echo "== package: $deb ($(du -k "$deb" | cut -f1) KiB)"
    dpkg-deb --field "$deb" Package Version Architecture Section Depends
done
echo "(built in $((SECONDS - started)) s)"

# check_files DEB: its files are exactly the list on standard input, owned by root, readable by
# everyone, nothing writable by others.
check_files()
{
    local deb=$1 expected actual
    expected=$(sort)
    actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
    if [[ $actual == "$expected" ]]; then
        echo "$(basename "$deb"): $(wc -l <<<"$actual") files, as expected"
    else
        echo "$(basename "$deb"): its files differ from the expected list (< expected, > packaged):"
        diff <(echo "$expected") <(echo "$actual") || true
        failed=1
    fi
    if dpkg-deb --contents "$deb" | awk '$2 != "root/root" || $1 ~ /w.$/ {bad = 1; print} END {exit !bad}'; then
        echo "files with a wrong owner or writable by others (above)"
        failed=1
    fi
}

echo "== files (dpkg-deb --contents)"
check_files "$cli_deb" <<'FILES'
./usr/bin/kq-mkupf
./usr/bin/kq3857v-cli
./usr/lib/udev/rules.d/60-kq3857v.rules
./usr/share/bash-completion/completions/kq3857v-cli
./usr/share/doc/kq3857v-cli/changelog.gz
./usr/share/doc/kq3857v-cli/copyright
./usr/share/kq3857v/device.dat
./usr/share/man/man1/kq-mkupf.1.gz
./usr/share/man/man1/kq3857v-cli.1.gz
FILES
check_files "$window_deb" <<'FILES'
./usr/bin/kq3857v
./usr/share/applications/io.github.kq3857v.kq3857v.desktop
./usr/share/doc/kq3857v/changelog.gz
./usr/share/doc/kq3857v/copyright
./usr/share/icons/hicolor/256x256/apps/io.github.kq3857v.kq3857v.png
./usr/share/icons/hicolor/48x48/apps/io.github.kq3857v.kq3857v.png
./usr/share/icons/hicolor/scalable/apps/io.github.kq3857v.kq3857v.svg
./usr/share/kq3857v/fail.wav
./usr/share/kq3857v/manual.html
./usr/share/kq3857v/success.wav
./usr/share/lintian/overrides/kq3857v
./usr/share/man/man1/kq3857v.1.gz
./usr/share/metainfo/io.github.kq3857v.kq3857v.metainfo.xml
./usr/share/mime/packages/io.github.kq3857v.kq3857v.xml
FILES

echo "== Depends"
# A server installs the command line without a desktop: nothing of Qt Gui, Widgets or the sound
# library comes with it. The window program needs the command line's package of its own version.
cli_depends=$(dpkg-deb --field "$cli_deb" Depends)
for lib in libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6svg6 libcanberra0; do
    if grep -qw "$lib" <<<"$cli_depends"; then
        echo "kq3857v-cli depends on $lib"
        failed=1
    fi
done
grep -qw libqt6core6 <<<"$cli_depends" || { echo "kq3857v-cli does not depend on libqt6core6"; failed=1; }
# The production store's drivers are plugins that dpkg-shlibdeps does not see.
for lib in libqt6sql6-sqlite libqt6sql6-psql; do
    grep -qw -- "$lib" <<<"$cli_depends" || { echo "kq3857v-cli does not depend on $lib"; failed=1; }
done
window_depends=$(dpkg-deb --field "$window_deb" Depends)
grep -qF "kq3857v-cli (= $version)" <<<"$window_depends" || {
    echo "kq3857v does not depend on kq3857v-cli (= $version)"
    failed=1
}
echo "kq3857v-cli: no Qt Gui, Widgets or sound library; kq3857v: kq3857v-cli (= $version)"

extract=$out/contents
rm -rf "$extract"
for deb in "$cli_deb" "$window_deb"; do dpkg-deb --extract "$deb" "$extract"; done

echo "== one version: $version"
# The packages, their changelogs, the AppStream release and the programs' --version all name the
# version of CMakeLists.txt; the changelog entry and the release have one date.
for package in kq3857v-cli kq3857v; do
    entry=$(gzip -dc "$extract/usr/share/doc/$package/changelog.gz" | head -1)
    [[ $entry == "kq3857v ($version) "* ]] || { echo "$package changelog: '$entry'"; failed=1; }
done
release=$(grep -o '<release version="[^"]*" date="[^"]*"' "$extract"/usr/share/metainfo/*.metainfo.xml | head -1)
[[ $release == "<release version=\"$version\" "* ]] || { echo "AppStream release: '$release'"; failed=1; }
release_date=$(sed 's/.*date="\([^"]*\)"/\1/' <<<"$release")
changelog_date=$(gzip -dc "$extract/usr/share/doc/kq3857v/changelog.gz" | sed -n 's/^ -- .*  \(.*\)$/\1/p' | head -1)
if [[ $(date -u -d "$changelog_date" +%F) == "$release_date" ]]; then
    echo "changelogs and AppStream release: $version of $release_date"
else
    echo "changelog date '$changelog_date' is not the AppStream release's $release_date"
    failed=1
fi
for program in kq3857v-cli kq3857v kq-mkupf; do
    said=$(KQ3857V_CONFIG_DIR=$out QT_QPA_PLATFORM=offscreen "$extract/usr/bin/$program" --version) || failed=1
    [[ $said == "$program $version" ]] || { echo "$program --version: '$said'"; failed=1; }
done

echo "== build-machine paths"
# Neither the packaged programs nor the unstripped ones of the build tree name the source or the
# build folder, in 8-bit or UTF-16 strings (Qt's string literals are UTF-16).
paths_found=0
for program in "$extract"/usr/bin/* "$build"/bin/kq3857v "$build"/bin/kq3857v-cli "$build"/bin/kq-mkupf; do
    for encoding in s l; do
        if strings -a -e "$encoding" "$program" | grep -F -e "$top" -e "$build" | sort -u | head -3 |
            sed "s|^|$program: |" | grep .; then
            paths_found=1
        fi
    done
done
if ((paths_found)); then
    echo "the programs name build-machine folders (above)"
    failed=1
else
    echo "no program names $top or $build"
fi

echo "== lintian"
# Overrides (resources/package/lintian-overrides) carry their reasons. Informational tags are
# shown too; a tree from --from-build lacks Debian's hardening flags, which they then name.
for deb in "$cli_deb" "$window_deb"; do
    lintian_out=$(lintian --display-info --show-overrides "$deb" 2>&1) || true
    echo "$(basename "$deb"): ${lintian_out:-(no messages)}"
    if grep -q '^E:' <<<"$lintian_out"; then
        echo "lintian reports errors"
        failed=1
    fi
done

echo "== appstreamcli validate"
appstreamcli validate --no-net "$extract"/usr/share/metainfo/*.metainfo.xml || failed=1

echo "== desktop-file-validate"
desktop-file-validate "$extract"/usr/share/applications/*.desktop && echo "no messages" || failed=1

echo "== icons"
for size in 48 256; do
    icon=$extract/usr/share/icons/hicolor/${size}x$size/apps/io.github.kq3857v.kq3857v.png
    kind=$(file -b "$icon" 2>&1)
    echo "${size}x$size: $kind"
    [[ $kind == "PNG image data, $size x $size,"* ]] || failed=1
done

echo "== file types (update-mime-database)"
mime=$out/mime
rm -rf "$mime"
mkdir -p "$mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$extract"/usr/share/mime/packages/*.xml "$mime/packages/"
if XDG_DATA_DIRS=$out update-mime-database "$mime" 2>&1 | grep .; then failed=1; fi
# Every type the desktop entry names is known, with the globs of the files the programs open, and
# none is a catch-all that would offer the program for any file.
desktop_types=$(sed -n 's/^MimeType=//p' "$extract"/usr/share/applications/*.desktop | tr ';' ' ')
for type in $desktop_types; do
    globs=$(awk -F: -v t="$type" '$2 == t {printf "%s ", $3}' "$mime/globs2")
    echo "$type: ${globs:-(no glob)}"
    [ -n "$globs" ] || failed=1
    case $type in
        application/octet-stream | text/plain)
            echo "$type offers the program for any file"
            failed=1
            ;;
    esac
done
# glob, its type: the names in use (shared-mime-info's, where a newer one has them); each offered.
while read -r glob type; do
    got=$(awk -F: -v g="$glob" '$3 == g {print $2; exit}' "$mime/globs2")
    [[ $got == "$type" ]] || { echo "$glob: type '${got:-none}', not $type"; failed=1; }
    grep -qw "$type" <<<"$desktop_types" || { echo "the desktop entry does not offer $type"; failed=1; }
done <<'TYPES'
*.hex text/x-ihex
*.ihex text/x-ihex
*.srec text/x-srecord
*.s19 text/x-srecord
*.s28 text/x-srecord
*.s37 text/x-srecord
*.mot text/x-srecord
*.upf application/x-kq3857v-firmware
TYPES
# A file another program typed with the other name in use for Intel HEX is offered too.
grep -qx "application/x-ihex text/x-ihex" "$mime/aliases" || {
    echo "application/x-ihex is no alias of text/x-ihex"
    failed=1
}

echo "== programs from the packages' tree"
KQ3857V_CONFIG_DIR=$(mktemp -d)
export KQ3857V_CONFIG_DIR
# The installed catalogue, found relative to the program.
"$extract/usr/bin/kq3857v-cli" list W25Q64JV || failed=1
QT_QPA_PLATFORM=offscreen "$extract/usr/bin/kq3857v" --help | head -1 || failed=1
rm -rf "$KQ3857V_CONFIG_DIR"

if ((chroot_test)); then
    echo "== install into a fresh Debian 12 root"
    if [ "$(id -u)" -ne 0 ]; then
        echo "the chroot test needs root" >&2
        exit 1
    fi
    root=$out/root
    chroot_started=$SECONDS
    if [ ! -x "$root/usr/bin/apt-get" ]; then
        rm -rf "$root"
        debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$out/debootstrap.log" 2>&1 || {
            tail -20 "$out/debootstrap.log"
            exit 1
        }
        echo "debootstrap: $((SECONDS - chroot_started)) s"
    fi
    # A fresh state each run: the packages and everything they pulled in go again.
    cp "$cli_deb" "$window_deb" "$root/tmp/"
    mounted=()
    cleanup()
    {
        for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
    }
    trap cleanup EXIT
    for fs in proc sys dev; do
        mount --rbind "/$fs" "$root/$fs" && mounted+=("$root/$fs")
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    in_root()
    {
        chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    }
    # apt_install LOG DEB: installs DEB and what it needs, as a user would.
    apt_install()
    {
        local log=$1 install_started=$SECONDS
        in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "/tmp/$(basename "$2")" >"$log" 2>&1 || {
            tail -30 "$log"
            exit 1
        }
        echo "apt install $(basename "$2"): $((SECONDS - install_started)) s," \
            "$(grep -c '^Setting up' "$log") packages set up"
    }
    in_root apt-get update -qq

    # The command line alone, as on a server: no Qt Gui, no Widgets, no X.
    apt_install "$out/chroot-install-cli.log" "$cli_deb"
    for lib in libqt6gui6 libqt6widgets6 libx11-6; do
        if in_root dpkg-query -W -f='${Status}\n' "$lib" 2>/dev/null | grep -q "install ok installed"; then
            echo "installing kq3857v-cli brought $lib"
            failed=1
        fi
    done
    in_root kq3857v-cli --version || failed=1
    in_root kq3857v-cli list --type '93 EEPROM' AT93C46 || failed=1
    # An operation on the simulated programmer (its progress lines on stderr left out).
    in_root kq3857v-cli --simulate --sim-speed 0 -c W25Q64JV erase 2>/dev/null || failed=1
    in_root kq-mkupf --firmware-version 1.42 /tmp/update.upf || failed=1

    # Then the window program beside it.
    apt_install "$out/chroot-install-window.log" "$window_deb"
    in_root kq3857v --version || failed=1
    in_root kq3857v --help | head -3 || failed=1
    # The window on the offscreen platform: it starts, reads the catalogue, and is closed after 3 s
    # (status 124 from timeout means it was still running).
    set +e
    in_root env QT_QPA_PLATFORM=offscreen timeout 3 kq3857v --simulate --sim-chip W25Q64JV
    status=$?
    set -e
    if [ "$status" -eq 124 ]; then
        echo "kq3857v ran until stopped (offscreen)"
    else
        echo "kq3857v ended with status $status"
        failed=1
    fi
    in_root ls /usr/share/man/man1/ | grep kq | tr '\n' ' ' && echo
    in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kq3857v kq3857v-cli >/dev/null
    in_root apt-get autoremove -y -qq --purge >/dev/null
    in_root rm -f /tmp/update.upf "/tmp/$(basename "$cli_deb")" "/tmp/$(basename "$window_deb")"
    echo "chroot test: $((SECONDS - chroot_started)) s"
fi

echo "== package check: $((SECONDS - started)) s"
if ((failed)); then
    echo "package check FAILED"
    exit 1
fi
echo "package check passed"
