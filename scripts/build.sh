#!/usr/bin/env bash
# Configures and builds the project into build/ (or $KQ_BUILD_DIR):
#
#   scripts/build.sh [-DOPTION=VALUE...] [TARGET...]
#
# The -D options configure a new build folder, and an existing one whose cache holds other values;
# the targets are built (every target when none is named) with KQ_JOBS jobs (default: one a core).
# scripts/run.sh builds the target `programs`, scripts/test.sh everything with the tests turned on.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BUILD_DIR:-$top/build}
options=()
targets=()
for a in "$@"; do
    case $a in
    -D*=*) options+=("$a") ;;
    -*)
        echo "usage: scripts/build.sh [-DOPTION=VALUE...] [TARGET...]" >&2
        exit 2
        ;;
    *) targets+=(--target "$a") ;;
    esac
done
"$top/scripts/setup.sh"
configure=0
if [ ! -f "$build/CMakeCache.txt" ]; then
    configure=1
    options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}")
else
    for o in "${options[@]}"; do
        name=${o#-D}
        name=${name%%=*}
        name=${name%%:*}
        # The cache line is NAME:TYPE=VALUE (the type is left out when it was given without one).
        if ! grep -qxF -e "$name:BOOL=${o#*=}" -e "$name:STRING=${o#*=}" -e "$name:UNINITIALIZED=${o#*=}" \
            "$build/CMakeCache.txt"; then
            configure=1
        fi
    done
fi
if ((configure)); then
    cmake -S "$top" -B "$build" "${options[@]}" >/dev/null
fi
cmake --build "$build" -j"${KQ_JOBS:-$(nproc)}" "${targets[@]}"
