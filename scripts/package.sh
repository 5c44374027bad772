#!/usr/bin/env bash
# Builds the Debian package kq3857v_VERSION_ARCH.deb (Release, in build-pkg/ or $KQ_PACKAGE_DIR)
# and checks it: its file list against the expected one, lintian (no errors), the AppStream data
# and the desktop entry.
#
#   scripts/package.sh                  build (Release, with Debian's hardening flags) and check
#   scripts/package.sh --from-build DIR package an existing build tree instead (scripts/test.sh
#                                       does this with the tree it tested: the same checks, no
#                                       second build; the programs find their data relative to
#                                       themselves, whatever prefix the tree was configured with)
#   scripts/package.sh --chroot         also install it with apt into a fresh Debian 12 root
#                                       (debootstrap, kept in build-pkg/root for the next run) and
#                                       start both programs there (needs root)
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
cmake --build "$build" -j"$(nproc)"
rm -f "$out"/kq3857v_*.deb
(cd "$out" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/kq3857v_*.deb)
echo "== package: $deb ($(du -k "$deb" | cut -f1) KiB, built in $((SECONDS - started)) s)"
dpkg-deb --field "$deb" Package Version Architecture Section Depends

failed=0

echo "== files (dpkg-deb --contents)"
expected=$(sort <<'EOF'
./usr/bin/kq-mkupf
./usr/bin/kq3857v
./usr/bin/kq3857v-cli
./usr/lib/udev/rules.d/60-kq3857v.rules
./usr/share/applications/io.github.kq3857v.Kq3857v.desktop
./usr/share/bash-completion/completions/kq3857v-cli
./usr/share/doc/kq3857v/changelog.gz
./usr/share/doc/kq3857v/copyright
./usr/share/icons/hicolor/scalable/apps/io.github.kq3857v.Kq3857v.svg
./usr/share/kq3857v/device.dat
./usr/share/kq3857v/fail.wav
./usr/share/kq3857v/manual.html
./usr/share/kq3857v/success.wav
./usr/share/lintian/overrides/kq3857v
./usr/share/man/man1/kq-mkupf.1.gz
./usr/share/man/man1/kq3857v-cli.1.gz
./usr/share/man/man1/kq3857v.1.gz
./usr/share/metainfo/io.github.kq3857v.Kq3857v.metainfo.xml
./usr/share/mime/packages/io.github.kq3857v.Kq3857v.xml
EOF
)
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [[ $actual == "$expected" ]]; then
    echo "$(wc -l <<<"$actual") files, as expected"
else
    echo "the package's files differ from the expected list (< expected, > packaged):"
    diff <(echo "$expected") <(echo "$actual") || true
    failed=1
fi
# Installed data is readable by everyone, programs executable, nothing writable by others.
if dpkg-deb --contents "$deb" | awk '$2 != "root/root" || $1 ~ /w.$/ {bad = 1; print} END {exit !bad}'; then
    echo "files with a wrong owner or writable by others (above)"
    failed=1
fi

echo "== lintian"
# Overrides (resources/package/lintian-overrides) carry their reasons. Informational tags are
# shown too; a tree from --from-build lacks Debian's hardening flags, which they then name.
lintian_out=$(lintian --display-info --show-overrides "$deb" 2>&1) || true
echo "${lintian_out:-(no messages)}"
if grep -q '^E:' <<<"$lintian_out"; then
    echo "lintian reports errors"
    failed=1
fi

echo "== appstreamcli validate"
extract=$out/contents
rm -rf "$extract"
dpkg-deb --extract "$deb" "$extract"
appstreamcli validate --no-net "$extract"/usr/share/metainfo/*.metainfo.xml || failed=1

echo "== desktop-file-validate"
desktop-file-validate "$extract"/usr/share/applications/*.desktop && echo "no messages" || failed=1

echo "== file types (update-mime-database)"
mime=$out/mime
rm -rf "$mime"
mkdir -p "$mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$extract"/usr/share/mime/packages/*.xml "$mime/packages/"
if XDG_DATA_DIRS=$out update-mime-database "$mime" 2>&1 | grep .; then failed=1; fi
# Every type the desktop entry names is known, with the globs of the files the programs open.
for type in $(sed -n 's/^MimeType=//p' "$extract"/usr/share/applications/*.desktop | tr ';' ' '); do
    globs=$(awk -F: -v t="$type" '$2 == t {printf "%s ", $3}' "$mime/globs2")
    echo "$type: ${globs:-(no glob)}"
    [ -n "$globs" ] || [ "$type" = application/octet-stream ] || failed=1
done
for glob in '*.hex' '*.srec' '*.s19' '*.s28' '*.s37' '*.mot' '*.upf'; do
    grep -qF ":$glob" "$mime/globs2" || { echo "no file type for $glob"; failed=1; }
done

echo "== programs from the package's tree"
KQ3857V_CONFIG_DIR=$(mktemp -d)
export KQ3857V_CONFIG_DIR
"$extract/usr/bin/kq3857v-cli" --version || failed=1
# The installed catalogue, found relative to the program.
"$extract/usr/bin/kq3857v-cli" list W25Q64JV || failed=1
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
    # A fresh state each run: the package and everything it pulled in go again.
    cp "$deb" "$root/tmp/"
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
    in_root apt-get update -qq
    install_started=$SECONDS
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "/tmp/$(basename "$deb")" >"$out/chroot-install.log" 2>&1 || {
        tail -30 "$out/chroot-install.log"
        exit 1
    }
    echo "apt install: $((SECONDS - install_started)) s, $(grep -c '^Setting up' "$out/chroot-install.log") packages set up"
    in_root kq3857v-cli --version || failed=1
    in_root kq3857v-cli list --type '93 EEPROM' AT93C46 || failed=1
    # An operation on the simulated programmer (its progress lines on stderr left out).
    in_root kq3857v-cli --simulate --sim-speed 0 -c W25Q64JV erase 2>/dev/null || failed=1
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
    in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kq3857v >/dev/null
    in_root apt-get autoremove -y -qq --purge >/dev/null
    echo "chroot test: $((SECONDS - chroot_started)) s"
fi

echo "== package check: $((SECONDS - started)) s"
if ((failed)); then
    echo "package check FAILED"
    exit 1
fi
echo "package check passed"
