#!/usr/bin/env bash
# The manual pages in the repository render without a single warning, and
# the tool's page names every option and every exit status.
# Usage: man_pages_test.sh DOCS_MAN_DIR
set -euo pipefail

dir=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for page in "$dir"/kestrelon-groups.8 "$dir"/kestrelon-dbd.8; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on $page"
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
    if command -v man >/dev/null 2>&1; then
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed on $page"
        [[ -z $warnings ]] || fail "$(basename "$page") (man): $warnings"
    fi
done

text=$(groff -man -Tascii -P-cbou "$dir/kestrelon-groups.8" 2>/dev/null)
for option in -l -c -a -f -s -S -r -i -g -q -j -d -h; do
    grep -qE "^ +$option( |\$)" <<<"$text" || fail "kestrelon-groups.8 does not describe $option"
done
for section in "EXIT STATUS" ENVIRONMENT FILES "JSON OUTPUT" EXAMPLES SIGNALS; do
    grep -q "$section" <<<"$text" || fail "kestrelon-groups.8 lacks $section"
done
for status in 0 1 2; do
    grep -qE "^ +$status  " <<<"$text" || fail "kestrelon-groups.8 does not list exit status $status"
done

text=$(groff -man -Tascii -P-cbou "$dir/kestrelon-dbd.8" 2>/dev/null)
for option in --home --db --seed --help --version; do
    grep -qE "^ +(-h, )?$option( |\$)" <<<"$text" || fail "kestrelon-dbd.8 does not describe $option"
done
for section in PROTOCOL SIGNALS "EXIT STATUS" FILES; do
    grep -q "$section" <<<"$text" || fail "kestrelon-dbd.8 lacks $section"
done

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "manual page checks passed"
