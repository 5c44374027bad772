#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it prints nothing and asks no registry.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev
    libusb-dev libudev-dev
    # The release signature of update downloads (libcrypto's Ed25519) and the checksums' SHA-256.
    libssl-dev
    # The checksums' CRC-32 (ISA-L); zlib's CRC-32 is the benchmarks' baseline.
    libisal-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    binutils srecord flashrom
    # The window program: SVG icons, result sounds, the Chinese texts' font, the X11 platform plugin.
    libqt6svg6 libcanberra-dev fonts-wqy-microhei qt6-qpa-plugins
    # Qt's own texts (file dialog, standard buttons) in Chinese.
    qt6-translations-l10n
    # Running the window without a desktop (tests, screenshots, accessibility checks; xdotool
    # types and presses keys in the screenshots).
    xvfb dbus dbus-x11 at-spi2-core python3-pyatspi imagemagick xdotool
    # The manual pages' generator, the shell completion's test, the Debian package and its checks.
    python3 man-db bash-completion dpkg-dev fakeroot file lintian appstream desktop-file-utils debootstrap
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
