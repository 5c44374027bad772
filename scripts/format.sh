#!/usr/bin/env bash
# Applies the C++ style of .clang-format to every source file of the repository, or checks it:
#
#   scripts/format.sh           format the files in place
#   scripts/format.sh --check   list the files that differ and fail if there is one (scripts/test.sh)
#
# The style is the one Debian 12's clang-format (version 14) writes; other versions may break
# lines differently.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
    echo "clang-format is not installed (scripts/test.sh --setup installs it)" >&2
    exit 2
fi
# The include-layer check's fixture holds stubs made to fail that check, not program sources.
list_sources()
{
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- '*.cpp' '*.h'
    else
        find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'
    fi
}
mapfile -t files < <(list_sources | grep -v '^tests/layers/fixture/' | sort)
if [ "${1:-}" = "--check" ]; then
    # One run over every file; each difference is reported as FILE:LINE:COLUMN: error: ...
    mapfile -t differ < <("$tool" --dry-run --Werror "${files[@]}" 2>&1 |
        sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u)
    if ((${#differ[@]})); then
        echo "Not formatted as .clang-format says (scripts/format.sh formats them):" >&2
        printf '  %s\n' "${differ[@]}" >&2
        exit 1
    fi
    exit 0
fi
"$tool" -i "${files[@]}"
