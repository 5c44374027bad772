#!/usr/bin/env bash
# The generated manual pages: every option a program's --help lists is in its page, the commands
# of kq3857v-cli are there, and groff typesets each page without a warning.
#   manpage_test.sh BIN_DIR MAN_DIR
set -uo pipefail
bin=$1
man=$2
export KQ3857V_CONFIG_DIR=$(mktemp -d)
trap 'rm -rf "$KQ3857V_CONFIG_DIR"' EXIT
failures=0
fail()
{
    echo "FAIL: $*"
    ((failures++))
}

for program in kq3857v-cli kq3857v kq-mkupf; do
    page=$man/$program.1
    [[ -s $page && -s $page.gz ]] || { fail "$page(.gz) missing"; continue; }
    cmp -s "$page" <(gzip -dc "$page.gz") || fail "$page.gz is not $page"
    # The page as a reader sees it: roff escapes gone, hyphens plain.
    text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
    [[ -n $text ]] || { fail "$program: man shows nothing"; continue; }
    help=$("$bin/$program" --help 2>&1)
    options=$(grep -oE -- '(^|[ ,])--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z-]+' | sort -u | grep -vx -- '--help-all')
    [[ -n $options ]] || fail "$program --help lists no options"
    for option in $options; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || fail "$program: $option is not in the manual page"
    done
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
        grep -qx "$section" <<<"$text" || fail "$program: no $section section"
    done
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$program: groff says: $warnings"
done

# The commands kq3857v-cli --help names, each a term of the COMMANDS section.
commands=$(MANWIDTH=200 man -l "$man/kq3857v-cli.1" 2>/dev/null | sed -n '/^COMMANDS/,/^OPTIONS/p')
for command in $("$bin/kq3857v-cli" --help | sed -n '/^Commands:/,/^$/p' | grep -oE '^  [a-z]+'); do
    grep -qE "^       $command( |$)" <<<"$commands" || fail "kq3857v-cli: command $command is not in the manual page"
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "manual pages: all checks pass"
