#!/usr/bin/env bash
# Installs the Debian packages that building and running the two programs need, and the packages
# named as arguments (the scripts that need more pass their own list: scripts/test.sh the tests',
# scripts/package.sh the package checks'):
#
#   scripts/setup.sh [PACKAGE...]
#
# Idempotent: when everything is present it prints nothing and asks no registry.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev
    libusb-dev libudev-dev
    # The release signature of update downloads (libcrypto's Ed25519) and the checksums' SHA-256.
    libssl-dev
    # The checksums' CRC-32 (ISA-L).
    libisal-dev
    # The production store's database drivers: SQLite (the default) and PostgreSQL (a line of
    # stations).
    libqt6sql6-sqlite libqt6sql6-psql
    # The manual pages' generator, run by the build.
    python3
    # The window program: SVG icons, result sounds, the Chinese texts' font, the X11 platform plugin.
    libqt6svg6 libcanberra-dev fonts-wqy-microhei qt6-qpa-plugins
    # Qt's own texts (file dialog, standard buttons) in Chinese.
    qt6-translations-l10n
)

missing=()
for p in "${PACKAGES[@]}" "$@"; do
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
