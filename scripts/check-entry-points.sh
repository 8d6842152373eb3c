#!/usr/bin/env bash
# Keeps server/ENTRY_POINTS.md true: every symbol named in a table row's "reaches" column must
# still be defined or called somewhere in the sources outside tests/, and every test named in its
# "test" column must still exist as an enabled GoogleTest case under tests/. Prints each row
# that went stale and exits non-zero when there is one.
#   scripts/check-entry-points.sh [PROJECT_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table="$root/server/ENTRY_POINTS.md"
[ -f "$table" ] || { echo "missing $table"; exit 1; }

# The sources that count for symbols, and the test sources, each listed once.
mapfile -t sources < <(cd "$root" && find . \( -path ./tests -o -path './build*' -o -path ./.git \) -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -type f -print)
mapfile -t testSources < <(cd "$root" && find ./tests -name '*.cpp' -type f)

stale=0
rows=0
tests_seen=0
while IFS= read -r line; do
    # Table rows of three or more cells; the header and its rule are skipped.
    [[ $line == '|'* ]] || continue
    [[ $line == *'---'* ]] && continue
    IFS='|' read -r _ entry reaches test _ <<<"$line"
    [[ $entry == *entry* && $reaches == *reaches* ]] && continue
    rows=$((rows + 1))
    # Symbols: each `Name` or `Class::Name` of the reaches column; the last component must occur
    # as a word in the sources.
    while read -r symbol; do
        [ -n "$symbol" ] || continue
        name=${symbol##*::}
        name=${name%%(*}
        if ! (cd "$root" && grep -q -w -F -- "$name" "${sources[@]}"); then
            echo "stale symbol \`$symbol\` in row:$entry"
            stale=$((stale + 1))
        fi
    done < <(grep -o '`[^`]*`' <<<"$reaches" | tr -d '`')
    # Tests: each `Suite.Name` of the test column must be a TEST, TEST_F or TEST_P case.
    while read -r testName; do
        [ -n "$testName" ] || continue
        tests_seen=$((tests_seen + 1))
        suite=${testName%%.*}
        case=${testName#*.}
        if [[ $case == DISABLED_* ]] ||
           ! (cd "$root" && grep -q -E "^(TEST|TEST_F|TEST_P)\(\s*${suite}\s*,\s*${case}\s*\)" "${testSources[@]}"); then
            echo "stale test \`$testName\` in row:$entry"
            stale=$((stale + 1))
        fi
    done < <(grep -o '`[A-Za-z0-9_]*\.[A-Za-z0-9_]*`' <<<"$test" | tr -d '`')
done <"$table"

echo "entry points: $rows rows, $tests_seen tests named, $stale stale"
[ "$rows" -gt 0 ] && [ "$stale" -eq 0 ]
