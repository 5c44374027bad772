#!/bin/sh
# Fails when a source file includes a header from a folder above its own. The layers, from the
# bottom up:
#   - the core folders (settings, catalogue, buffer, files, encoder, production, link, sim,
#     update, app) sit below every ui/ folder: a core file includes no "*/ui/..." header;
#   - app/ (operations and the session) stands on the other core folders, and only the front ends
#     stand on it: nothing but app/, app/ui/ and cli/ includes "app/...";
#   - the core of link/ sits below sim/ and settings/ too (the simulated programmer plugs in
#     through UsbBackend from outside; the front ends choose the words);
#   - cli/ is a front end: no program folder but cli/ itself includes "cli/...".
# Tests, benchmarks, fuzz targets and tools stand above everything and are not checked.
# Usage: check-includes.sh [SOURCE_DIR]; prints one line per upward include, exits 1 if any.
set -eu
root=${1:-$(dirname "$0")/../..}
cd "$root"

folders="settings catalogue buffer files encoder production link sim update app cli"
existing=""
for dir in $folders; do
    [ -d "$dir" ] && existing="$existing $dir"
done
[ -n "$existing" ] || { echo "check-includes.sh: no source folders in $root" >&2; exit 2; }

# shellcheck disable=SC2086
find $existing -type f \( -name '*.h' -o -name '*.cpp' \) -print | sort |
    xargs grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
    awk '
    {
        file = $0; sub(/:.*/, "", file)
        header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
        split(file, f, "/"); split(header, h, "/")
        inUi = file ~ /\/ui\//
        rule = ""
        if (!inUi && header ~ /^[^\/]+\/ui\//)
            rule = "a core file includes a window class"
        else if (h[1] == "app" && f[1] != "app" && f[1] != "cli")
            rule = "only app/ and the front ends include app/"
        else if (f[1] == "link" && !inUi && (h[1] == "sim" || h[1] == "settings"))
            rule = "link/ includes a folder above it"
        else if (f[1] != "cli" && h[1] == "cli")
            rule = "only cli/ includes cli/"
        if (rule != "") {
            printf "%s includes %s: %s\n", file, header, rule
            bad = 1
        }
    }
    END { exit bad }'
