#!/usr/bin/env bash
# Counts, per header of the repository, the translation units that include it (directly or
# through other headers): every source of a configured build (its compile_commands.json), unity
# batches counted as the sources they hold, tests and benchmarks included. The preprocessor
# lists each source's headers (-MM); nothing is compiled. A measure, not a check: exit 0.
# Usage: scripts/header-reach.sh BUILD_DIR [JOBS] [TOP] [HEADER...]
#   prints the number of sources, then the TOP (default 10) headers with the most including
#   sources and the TOP with the most sources x lines, then each HEADER named (repository-relative).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [JOBS] [TOP] [HEADER...]}
jobs=${2:-2}
top=${3:-10}
shift $(($# < 3 ? $# : 3))
root=$(cd "$(dirname "$0")/.." && pwd)
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "no $commands: configure the build first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One command line per source; the precompiled header's own build is left out, and sources are
# preprocessed without it.
. "$(dirname "$0")/compile-commands.sh"
source_commands "$commands" |
  grep -v -e 'cmake_pch\.hxx\.cxx' |
  sed -e 's/ -o [^ ]*//' -e 's/ -c / /' -e 's# -include [^ ]*cmake_pch\.hxx##' -e 's/ -Winvalid-pch//' |
  awk -v dir="$out" '{ printf "%s -MM -MF %s/%d.d\n", $0, dir, NR }' |
  (cd "$build" && xargs -d '\n' -P "$jobs" -I{} sh -c '{}')

# A depfile names the object, the source, then its headers; count each repository header once
# per source.
for d in "$out"/*.d; do
  sed -e 's/\\$//' "$d" | tr ' ' '\n' | grep . | sed -n '3,$p' | sort -u
done |
  sed -n "s#^$root/##p" | grep -v '^build' | grep -E '\.(h|hpp|hxx)$' | sort | uniq -c | sort -k1,1nr -k2 >"$out/counts"

while read -r n h; do
  printf '%s %s %s\n' "$h" "$n" "$(wc -l <"$root/$h")"
done <"$out/counts" | awk '{ print $1, $2, $3, $2 * $3 }' >"$out/table"
row() { printf '%-44s %8s %6s %10s\n' "$@"; }
echo "sources: $(ls "$out"/*.d | wc -l)"
echo "by including sources:"
row header sources lines product
sort -k2,2nr -k1,1 "$out/table" | awk -v n="$top" 'NR <= n' | while read -r a b c d; do row "$a" "$b" "$c" "$d"; done
echo "by including sources x lines:"
row header sources lines product
sort -k4,4nr -k1,1 "$out/table" | awk -v n="$top" 'NR <= n' | while read -r a b c d; do row "$a" "$b" "$c" "$d"; done
if [ $# -gt 0 ]; then
  echo "named:"
  for h in "$@"; do
    line=$(awk -v h="$h" '$1 == h' "$out/table")
    if [ -n "$line" ]; then row $line; else row "$h" 0 "$( [ -f "$root/$h" ] && wc -l <"$root/$h" || echo -)" 0; fi
  done
fi
