#!/usr/bin/env bash
# Keeps the READMEs true to the tree: every backticked `Class::Function` (or `Namespace::Name`)
# a README.md names must still occur in the sources, and every backticked file name must still
# exist in the tree. A qualified name counts when it is written out somewhere in the sources, or when a file
# that declares the class also holds the member's name. A file name counts when it exists beside
# the README, under the project root, as the tail of a path in the tree or, without a folder, as a
# file name anywhere in the tree. Prints each stale name with its README and line and exits
# non-zero when there is one.
#   scripts/check-readme-names.sh [PROJECT_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prune=(\( -path './build*' -o -path ./.git -o -path ./third_party \) -prune -o)
find . "${prune[@]}" -name README.md -type f -print | sort >"$work/readmes"
find . "${prune[@]}" \( -name '*.cpp' -o -name '*.h' \) -type f -print >"$work/sources"
find . "${prune[@]}" -type f -print | sed 's|^\./||' >"$work/files"
sed 's|.*/||' "$work/files" | sort -u >"$work/basenames"

qualified='^[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)+(\(.*\))?$'
# Files of the tree (code, scripts, documents); the server's run-time files (logs, settings,
# game data) are not.
fileName='^[A-Za-z0-9_.][A-Za-z0-9_./-]*\.(h|cpp|md|sh|cmake|py)$'

# Every backticked name with where it stands: README, line, name.
: >"$work/names"
while IFS= read -r readme; do
    grep -n -o '`[^`]*`' "$readme" | tr -d '`' | sed "s|^|${readme#./}:|" >>"$work/names" || true
done <"$work/readmes"

# The qualified names written out somewhere in the sources, found in one pass.
grep -E -o ':[0-9]+:.*' "$work/names" | sed -E 's/^:[0-9]+://' | grep -E "$qualified" |
    sed -E 's/\(.*$//' | sort -u >"$work/symbols" || true
if [ -s "$work/symbols" ]; then
    xargs -d '\n' grep -h -o -w -F -f "$work/symbols" <"$work/sources" | sort -u >"$work/found" || true
else
    : >"$work/found"
fi

stale=0
checked=0
while IFS= read -r entry; do
    readme=${entry%%:*}
    rest=${entry#*:}
    line=${rest%%:*}
    name=${rest#*:}
    dir=$(dirname "$readme")
    if [[ $name =~ $qualified ]]; then
        checked=$((checked + 1))
        symbol=${name%%(*}
        grep -q -x -F -- "$symbol" "$work/found" && continue
        owner=${symbol%::*}
        owner=${owner##*::}
        member=${symbol##*::}
        member=${member#\~}
        declaring=$(xargs -d '\n' grep -l -E "(class|struct|namespace)[[:space:]]+$owner\b" <"$work/sources" || true)
        if [ -n "$declaring" ] && xargs -d '\n' grep -q -w -F -- "$member" <<<"$declaring"; then
            continue
        fi
        echo "$readme:$line: \`$name\` is not in the sources"
        stale=$((stale + 1))
    elif [[ $name =~ $fileName ]]; then
        checked=$((checked + 1))
        [ -e "$dir/$name" ] || [ -e "$name" ] && continue
        if [[ $name == */* ]]; then
            grep -q -E -- "(^|/)${name//./\\.}\$" "$work/files" && continue
        else
            grep -q -x -F -- "$name" "$work/basenames" && continue
        fi
        echo "$readme:$line: \`$name\` does not exist"
        stale=$((stale + 1))
    fi
done <"$work/names"

echo "READMEs: $(wc -l <"$work/readmes") files, $checked names checked, $stale stale"
[ "$checked" -gt 0 ] && [ "$stale" -eq 0 ]
